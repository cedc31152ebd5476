/*
 * Parses JSON text into a value plus a list of repeated object keys, and writes values back as
 * compact text. During a parse, Boost's basic_parser sends events to a handler that feeds a value
 * stack and keeps its own stack of open containers, which is how a repeated key gets the JSON
 * pointer of its object. Writing walks the value recursively and appends to a single string,
 * laying doubles out without an exponent.
 */
#include "core/json.h"

#include <boost/json/basic_parser_impl.hpp>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <unordered_set>

namespace qv::core {
namespace {

// A basic_parser handler that builds values through json::value_stack (the
// same way json::parser does) and tracks where each object sits, so keys that
// repeat can be reported with the object's pointer.
class TrackingHandler {
 public:
  // basic_parser reads these four limits from its handler. The largest size_t means no practical
  // limit.
  static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);

  json::value_stack st;
  // In the order met. A key that occurs three times in one object is listed twice.
  std::vector<DuplicateKey> duplicates;

  bool on_document_begin(boost::system::error_code&) {
    frames_.clear();
    return true;
  }
  bool on_document_end(boost::system::error_code&) { return true; }

  bool on_object_begin(boost::system::error_code&) {
    // Must be computed before the push, while the back frame is still the parent.
    std::string ptr = child_pointer();
    frames_.push_back(Frame{true, std::move(ptr), {}, {}, 0});
    return true;
  }
  bool on_object_end(std::size_t n, boost::system::error_code&) {
    // Replaces the top n key and value pairs with one object; for a repeated key the last value
    // wins.
    st.push_object(n);
    // The closed frame goes first, so that child_done counts this value in the parent.
    frames_.pop_back();
    child_done();
    return true;
  }
  bool on_array_begin(boost::system::error_code&) {
    std::string ptr = child_pointer();
    frames_.push_back(Frame{false, std::move(ptr), {}, {}, 0});
    return true;
  }
  bool on_array_end(std::size_t n, boost::system::error_code&) {
    st.push_array(n);
    frames_.pop_back();
    child_done();
    return true;
  }
  // A key may arrive in pieces, for example around an escape. key_buf_ collects them until on_key
  // brings the last one.
  bool on_key_part(json::string_view s, std::size_t, boost::system::error_code&) {
    st.push_chars(s);
    key_buf_.append(s.data(), s.size());
    return true;
  }
  bool on_key(json::string_view s, std::size_t, boost::system::error_code&) {
    st.push_key(s);
    key_buf_.append(s.data(), s.size());
    Frame& f = frames_.back();
    if (!f.keys.insert(key_buf_).second) {
      duplicates.push_back(DuplicateKey{f.pointer, key_buf_});
    }
    // Set for a repeated key too, since its value may hold containers that need a pointer. The
    // clear is needed because a moved-from string has unspecified content.
    f.current_key = std::move(key_buf_);
    key_buf_.clear();
    return true;
  }
  bool on_string_part(json::string_view s, std::size_t, boost::system::error_code&) {
    st.push_chars(s);
    return true;
  }
  bool on_string(json::string_view s, std::size_t, boost::system::error_code&) {
    st.push_string(s);
    child_done();
    return true;
  }
  // Pieces of a number can be ignored: the finished value comes through on_int64, on_uint64 or
  // on_double.
  bool on_number_part(json::string_view, boost::system::error_code&) { return true; }
  bool on_int64(std::int64_t i, json::string_view, boost::system::error_code&) {
    st.push_int64(i);
    child_done();
    return true;
  }
  bool on_uint64(std::uint64_t u, json::string_view, boost::system::error_code&) {
    st.push_uint64(u);
    child_done();
    return true;
  }
  bool on_double(double d, json::string_view, boost::system::error_code&) {
    st.push_double(d);
    child_done();
    return true;
  }
  bool on_bool(bool b, boost::system::error_code&) {
    st.push_bool(b);
    child_done();
    return true;
  }
  bool on_null(boost::system::error_code&) {
    st.push_null();
    child_done();
    return true;
  }
  bool on_comment_part(json::string_view, boost::system::error_code&) { return true; }
  bool on_comment(json::string_view, boost::system::error_code&) { return true; }

 private:
  // One open object or array. Objects use keys and current_key, arrays use index.
  struct Frame {
    bool is_object;
    std::string pointer;
    std::unordered_set<std::string> keys;
    std::string current_key;
    std::size_t index;  // arrays: values completed so far
  };

  // Pointer of the value about to start; empty for the root. In {"a":[1,{"b":2}]} the inner object
  // gets "/a/1": the array is at "/a" and has completed one value.
  std::string child_pointer() const {
    if (frames_.empty()) return std::string();
    const Frame& f = frames_.back();
    return f.is_object ? json_pointer_child(f.pointer, f.current_key)
                       : json_pointer_child(f.pointer, f.index);
  }
  // Every completed value must pass through here, or later array elements would get a wrong index.
  // Object members are told apart by current_key instead.
  void child_done() {
    if (!frames_.empty() && !frames_.back().is_object) ++frames_.back().index;
  }

  std::vector<Frame> frames_;
  std::string key_buf_;
};

}  // namespace

// object_pointer must be in the escaped form built by json_pointer_child; the root object is the
// empty string.
bool ParsedJson::has_duplicate(std::string_view object_pointer, std::string_view key) const {
  for (const auto& d : duplicates) {
    if (d.object_pointer == object_pointer && d.key == key) return true;
  }
  return false;
}

Result<ParsedJson> parse_json(std::string_view text) {
  // The default options mean strict JSON: comments and trailing commas are refused, and nesting is
  // limited to 32 levels.
  json::basic_parser<TrackingHandler> p(json::parse_options{});
  p.handler().st.reset();
  boost::system::error_code ec;
  // false says that no more input follows, so text that breaks off early is an error here and does
  // not wait for more.
  std::size_t n = p.write_some(false, text.data(), text.size(), ec);
  // The parser stops after one complete value; anything it left over makes the text invalid.
  if (!ec && n < text.size()) ec = json::error::extra_data;
  if (ec) return err("invalid JSON: " + ec.message());
  ParsedJson out;
  // release needs exactly one finished value on the stack, so it has to come after the error
  // return.
  out.value = p.handler().st.release();
  out.duplicates = std::move(p.handler().duplicates);
  return out;
}

// Escapes as JSON Pointer requires: the key "a/b~c" below "/x" gives "/x/a~1b~0c". Going character
// by character keeps the tilde of an inserted escape from being escaped again.
std::string json_pointer_child(std::string_view parent, std::string_view key) {
  std::string out(parent);
  out.push_back('/');
  for (char c : key) {
    if (c == '~') out += "~0";
    else if (c == '/') out += "~1";
    else out.push_back(c);
  }
  return out;
}

std::string json_pointer_child(std::string_view parent, std::size_t index) {
  std::string out(parent);
  out.push_back('/');
  out += std::to_string(index);
  return out;
}

// The result has a decimal point for every finite number, so a whole double does not read back as
// an integer. Zero gives "0.0" and negative zero "-0.0".
std::string format_double(double d) {
  if (std::isnan(d) || std::isinf(d)) return "null";  // JSON has no such numbers
  // Shortest round-trip digits in scientific form, then laid out in full.
  std::array<char, 64> buf{};
  // The longest shortest form takes 24 characters (sign, 17 digits, point, "e-308"), so the buffer
  // is large enough.
  auto res = std::to_chars(buf.data(), buf.data() + buf.size(), d, std::chars_format::scientific);
  std::string_view sci(buf.data(), static_cast<std::size_t>(res.ptr - buf.data()));
  bool neg = false;
  if (!sci.empty() && sci.front() == '-') {
    neg = true;
    sci.remove_prefix(1);
  }
  std::size_t epos = sci.find('e');
  std::string_view mant = sci.substr(0, epos);
  // stoi takes the sign and leading zeros as they come: "+03" gives 3.
  int exp = std::stoi(std::string(sci.substr(epos + 1)));
  std::string digits;
  for (char c : mant)
    if (c != '.') digits.push_back(c);
  // Value is 0.d1d2d3... * 10^(exp+1)
  int point = exp + 1;
  std::string out;
  if (neg) out.push_back('-');
  // 0.00025 is "2.5e-04": digits "25", point -3, so three zeros go between "0." and the digits.
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    // 1500 is "1.5e+03": digits "15", point 4, so two zeros are added, then ".0".
    out += digits;
    out.append(static_cast<std::size_t>(point) - digits.size(), '0');
    out += ".0";
  } else {
    // 12.5 is "1.25e+01": digits "125", point 2, split into "12" and "5".
    out.append(digits, 0, static_cast<std::size_t>(point));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(point));
  }
  return out;
}

void append_json_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  // The unsigned type matters: as signed char, UTF-8 bytes from 0x80 up would be negative and fall
  // into the control character branch below.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

// Appends without any white space and recurses once per nesting level. Members come out in the
// object's own iteration order.
void append_json(std::string& out, const json::value& v) {
  switch (v.kind()) {
    case json::kind::null: out += "null"; break;
    case json::kind::bool_: out += v.get_bool() ? "true" : "false"; break;
    case json::kind::int64: out += std::to_string(v.get_int64()); break;
    case json::kind::uint64: out += std::to_string(v.get_uint64()); break;
    case json::kind::double_: out += format_double(v.get_double()); break;
    case json::kind::string: {
      const auto& s = v.get_string();
      // Passing the size keeps NUL characters inside the string, which are then escaped.
      append_json_string(out, std::string_view(s.data(), s.size()));
      break;
    }
    case json::kind::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v.get_array()) {
        if (!first) out.push_back(',');
        first = false;
        append_json(out, e);
      }
      out.push_back(']');
      break;
    }
    case json::kind::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& kv : v.get_object()) {
        if (!first) out.push_back(',');
        first = false;
        append_json_string(out, std::string_view(kv.key().data(), kv.key().size()));
        out.push_back(':');
        append_json(out, kv.value());
      }
      out.push_back('}');
      break;
    }
  }
}

std::string to_json(const json::value& v) {
  std::string out;
  append_json(out, v);
  return out;
}

}  // namespace qv::core
