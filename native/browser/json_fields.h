// Lenient reading of CDP messages: a missing or mistyped member reads as its
// default instead of failing.
#pragma once

#include <boost/json.hpp>

#include <string>
#include <string_view>

namespace qv::browser {

inline const boost::json::object& empty_json_object() {
  static const boost::json::object o;
  return o;
}

// The value as an object, or an empty one.
inline const boost::json::object& object_at(const boost::json::value& v) {
  return v.is_object() ? v.get_object() : empty_json_object();
}

inline const boost::json::object& object_at(const boost::json::object& o, std::string_view key) {
  const boost::json::value* v = o.if_contains(key);
  return v ? object_at(*v) : empty_json_object();
}

// The member's text, or `fallback` when it is missing or not text.
inline std::string text_at(const boost::json::object& o, std::string_view key, std::string_view fallback = {}) {
  const boost::json::value* v = o.if_contains(key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string(fallback);
}

}  // namespace qv::browser
