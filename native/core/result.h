// A value or an error text. Failures cross every command boundary as values;
// the text is what the caller shows or passes on unchanged.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace qv::core {

struct Err {
  std::string text;
};

inline Err err(std::string text) { return Err{std::move(text)}; }

template <class T>
class Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit on purpose
  Result(Err e) : v_(std::in_place_index<1>, std::move(e.text)) {}   // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const std::string& error() const& { return std::get<1>(v_); }
  std::string&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, std::string> v_;
};

// Result of an operation that yields nothing on success.
struct Unit {};
using Status = Result<Unit>;
inline Status ok_status() { return Unit{}; }

}  // namespace qv::core
