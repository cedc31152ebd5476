/*
 * Turns the JSON arguments of a command call into typed C++ values and words the rejections. Each
 * arg_* reader passes a decoder to read_arg or read_optional_arg, which find the value through
 * detail::locate_arg, run the decoder on it and frame a failed decoder's reason with
 * invalid_args_text. The decode_* functions return the bare reason, so one decoder can serve a
 * whole argument, a list element or a record field, and the frame is added once at the top.
 * decode_record walks a list of FieldSpec over an object or an array and stops at the first
 * reason. Nothing is kept between calls.
 */
#include "core/args.h"

#include <limits>

namespace qv::core {
namespace {

// The reader's quoting of a text: Debug-style escapes inside double quotes.
std::string quote_text(std::string_view s) {
  std::string out = "\"";
  // The bytes are read as unsigned so that those from 0x80 up, as in UTF-8 text, don't turn
  // negative and match the control-character test below. They are copied unchanged.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          static constexpr char kHex[] = "0123456789abcdef";
          out += "\\u{";
          if (c >= 0x10) out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
          out += "}";
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out += "\"";
  return out;
}

// The value must already be known to be an integer, since whatever isn't int64 is read as uint64.
std::string integer_text(const json::value& v) {
  return v.is_int64() ? std::to_string(v.get_int64()) : std::to_string(v.get_uint64());
}

std::string invalid_value(const json::value& v, std::string_view expected) {
  return "invalid value: integer `" + integer_text(v) + "`, expected " + std::string(expected);
}

// Integers of a given range: a float is a type error, an integer out of
// range a value error (as -1 for an unsigned number).
template <class T>
Result<T> decode_integer(const json::value& v, std::string_view name) {
  // The JSON value holds an integer as either int64 or uint64, so both forms are checked against
  // the range of T.
  if (v.is_int64()) {
    std::int64_t i = v.get_int64();
    if constexpr (std::is_unsigned_v<T>) {
      // The sign is tested before the cast. Cast first, -1 would become 18446744073709551615 and
      // pass as a u64.
      if (i < 0 || static_cast<std::uint64_t>(i) > std::numeric_limits<T>::max())
        return err(invalid_value(v, name));
    } else {
      if (i < std::numeric_limits<T>::min() || i > std::numeric_limits<T>::max())
        return err(invalid_value(v, name));
    }
    return static_cast<T>(i);
  }
  if (v.is_uint64()) {
    std::uint64_t u = v.get_uint64();
    // Only the upper bound matters for an unsigned source. The maximum of a signed T isn't
    // negative, so its cast is exact: 9223372036854775808 is refused for i64, as one above the
    // maximum.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return err(invalid_value(v, name));
    return static_cast<T>(u);
  }
  // Doubles end here even when they have no fraction, as nothing is rounded or converted to an
  // integer.
  return err(invalid_type(v, name));
}

}  // namespace

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
  std::string out = "invalid args `";
  out.append(key).append("` for command `").append(command).append("`: ").append(reason);
  return out;
}

std::string describe_unexpected(const json::value& v) {
  switch (v.kind()) {
    case json::kind::null: return "null";
    case json::kind::bool_: return v.get_bool() ? "boolean `true`" : "boolean `false`";
    case json::kind::int64:
    case json::kind::uint64: return "integer `" + integer_text(v) + "`";
    case json::kind::double_: return "floating point `" + format_double(v.get_double()) + "`";
    case json::kind::string: {
      const auto& s = v.get_string();
      return "string " + quote_text(std::string_view(s.data(), s.size()));
    }
    case json::kind::array: return "sequence";
    case json::kind::object: return "map";
  }
  return "unknown";
}

std::string invalid_type(const json::value& v, std::string_view expected) {
  return "invalid type: " + describe_unexpected(v) + ", expected " + std::string(expected);
}

Result<std::string> decode_string(const json::value& v) {
  if (!v.is_string()) return err(invalid_type(v, "a string"));
  const auto& s = v.get_string();
  // The explicit length keeps zero bytes inside the text, where a plain C string would end.
  return std::string(s.data(), s.size());
}
Result<std::uint64_t> decode_u64(const json::value& v) { return decode_integer<std::uint64_t>(v, "u64"); }
Result<std::uint32_t> decode_u32(const json::value& v) { return decode_integer<std::uint32_t>(v, "u32"); }
Result<std::uint16_t> decode_u16(const json::value& v) { return decode_integer<std::uint16_t>(v, "u16"); }
Result<std::int64_t> decode_i64(const json::value& v) { return decode_integer<std::int64_t>(v, "i64"); }
Result<std::int32_t> decode_i32(const json::value& v) { return decode_integer<std::int32_t>(v, "i32"); }
Result<double> decode_f64(const json::value& v) {
  if (v.is_double()) return v.get_double();
  // Integers are accepted as doubles. Above 2^53 the conversion can round: 9007199254740993 has no
  // exact double.
  if (v.is_int64()) return static_cast<double>(v.get_int64());
  if (v.is_uint64()) return static_cast<double>(v.get_uint64());
  return err(invalid_type(v, "f64"));
}
Result<bool> decode_bool(const json::value& v) {
  if (!v.is_bool()) return err(invalid_type(v, "a boolean"));
  return v.get_bool();
}
// Checks only that the value is an array. The elements are returned as they are, for the caller to
// decode.
Result<json::array> decode_json_array(const json::value& v) {
  if (!v.is_array()) return err(invalid_type(v, "a sequence"));
  return v.get_array();
}
Result<std::vector<std::string>> decode_string_list(const json::value& v) {
  if (!v.is_array()) return err(invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  for (const auto& e : v.get_array()) {
    auto s = decode_string(e);
    // The first element that isn't a string ends the read, and its reason doesn't say which
    // position it had.
    if (!s) return err(std::move(s).error());
    out.push_back(std::move(s).value());
  }
  return out;
}

// The result is a string used as a byte buffer, so it may hold zero bytes and need not be valid
// UTF-8. An empty array gives an empty string.
Result<std::string> decode_byte_list(const json::value& v) {
  if (!v.is_array()) return err(invalid_type(v, "a sequence"));
  const auto& arr = v.get_array();
  std::string out;
  out.reserve(arr.size());
  for (const json::value& el : arr) {
    // The kind is checked before the range, which gives two different reasons: 1.5 is an invalid
    // type, 256 an invalid value.
    if (!el.is_int64() && !el.is_uint64()) return err(invalid_type(el, "u8"));
    const bool in_range = el.is_uint64() ? el.get_uint64() <= 255 : el.get_int64() >= 0 && el.get_int64() <= 255;
    if (!in_range) {
      const std::string n = el.is_uint64() ? std::to_string(el.get_uint64()) : std::to_string(el.get_int64());
      return err("invalid value: integer `" + n + "`, expected u8");
    }
    out.push_back(static_cast<char>(el.is_uint64() ? el.get_uint64() : static_cast<std::uint64_t>(el.get_int64())));
  }
  return out;
}

namespace detail {

// Yields null only for an absent key with optional set. read_arg dereferences the pointer without
// a null test and relies on this.
Result<const json::value*> locate_arg(const CommandCall& call, std::string_view key, bool optional) {
  // A bytes payload has no keys to look up, so it is refused for optional keys too and isn't taken
  // as an absent argument.
  if (call.args.is_bytes()) {
    return err(invalid_args_text(key, call.name,
                                 "command " + call.name + " expected a value for key " +
                                     std::string(key) + " but the IPC call used a bytes payload"));
  }
  // Repetition is tested before the lookup, since find yields a single value and would hide that
  // the key came twice.
  if (call.args.key_repeated(key)) {
    return err(invalid_args_text(key, call.name, "duplicate field `" + std::string(key) + "`"));
  }
  const json::value* v = call.args.find(key);
  if (!v && !optional) {
    return err(invalid_args_text(key, call.name,
                                 "command " + call.name + " missing required key " + std::string(key)));
  }
  return v;
}

// Pairs the document with the argument's own position in it, the starting point from which
// decoders derive child positions to detect repeated keys.
RecordContext arg_context(const CommandCall& call, std::string_view key) {
  return RecordContext{call.args.document(), call.args.pointer_of(key)};
}

}  // namespace detail

namespace {
template <class T, class F>
Decoder<T> plain(F f) {
  // Adapts a decoder that takes only the value to the Decoder signature. The context is dropped,
  // as the decoders passed here never look for keys inside an object.
  return [f](const json::value& v, const RecordContext&) { return f(v); };
}
}  // namespace

// In this and the other required readers a null reaches the decoder, so it fails as a wrong type
// and not as a missing key.
Result<std::string> arg_string(const CommandCall& c, std::string_view k) {
  return read_arg<std::string>(c, k, plain<std::string>(decode_string));
}
Result<std::optional<std::string>> arg_optional_string(const CommandCall& c, std::string_view k) {
  return read_optional_arg<std::string>(c, k, plain<std::string>(decode_string));
}
Result<std::uint64_t> arg_u64(const CommandCall& c, std::string_view k) {
  return read_arg<std::uint64_t>(c, k, plain<std::uint64_t>(decode_u64));
}
Result<std::optional<std::uint64_t>> arg_optional_u64(const CommandCall& c, std::string_view k) {
  return read_optional_arg<std::uint64_t>(c, k, plain<std::uint64_t>(decode_u64));
}
Result<std::uint32_t> arg_u32(const CommandCall& c, std::string_view k) {
  return read_arg<std::uint32_t>(c, k, plain<std::uint32_t>(decode_u32));
}
Result<std::optional<std::uint32_t>> arg_optional_u32(const CommandCall& c, std::string_view k) {
  return read_optional_arg<std::uint32_t>(c, k, plain<std::uint32_t>(decode_u32));
}
Result<std::int64_t> arg_i64(const CommandCall& c, std::string_view k) {
  return read_arg<std::int64_t>(c, k, plain<std::int64_t>(decode_i64));
}
Result<std::optional<std::int64_t>> arg_optional_i64(const CommandCall& c, std::string_view k) {
  return read_optional_arg<std::int64_t>(c, k, plain<std::int64_t>(decode_i64));
}
Result<bool> arg_bool(const CommandCall& c, std::string_view k) {
  return read_arg<bool>(c, k, plain<bool>(decode_bool));
}
Result<std::optional<bool>> arg_optional_bool(const CommandCall& c, std::string_view k) {
  return read_optional_arg<bool>(c, k, plain<bool>(decode_bool));
}
Result<double> arg_f64(const CommandCall& c, std::string_view k) {
  return read_arg<double>(c, k, plain<double>(decode_f64));
}
Result<std::optional<double>> arg_optional_f64(const CommandCall& c, std::string_view k) {
  return read_optional_arg<double>(c, k, plain<double>(decode_f64));
}
// Null counts as a value here: the decoder returns whatever it gets, so a key set to null succeeds
// where an absent one fails.
Result<json::value> arg_value(const CommandCall& c, std::string_view k) {
  return read_arg<json::value>(c, k, [](const json::value& v, const RecordContext&) -> Result<json::value> { return v; });
}
// Unlike arg_value, this gives an empty optional for null, so the caller can't tell null from an
// absent key.
Result<std::optional<json::value>> arg_optional_value(const CommandCall& c, std::string_view k) {
  return read_optional_arg<json::value>(
      c, k, [](const json::value& v, const RecordContext&) -> Result<json::value> { return v; });
}
Result<std::vector<std::string>> arg_string_list(const CommandCall& c, std::string_view k) {
  return read_arg<std::vector<std::string>>(c, k, plain<std::vector<std::string>>(decode_string_list));
}
// An empty array gives a present but empty list, which stays distinct from the empty optional for
// null or absent.
Result<std::optional<std::vector<std::string>>> arg_optional_string_list(const CommandCall& c,
                                                                       std::string_view k) {
  return read_optional_arg<std::vector<std::string>>(c, k,
                                                     plain<std::vector<std::string>>(decode_string_list));
}

// Answers nullopt on success, otherwise the reason. The values go straight into the caller's
// record through the decode functions, so after a failure the fields decoded earlier stay filled.
std::optional<std::string> decode_record(const json::value& v, const RecordContext& ctx,
                                         std::string_view record_name,
                                         std::span<const FieldSpec> fields) {
  std::string expected_struct = "struct " + std::string(record_name);
  if (v.is_object()) {
    std::vector<bool> seen(fields.size(), false);
    // Members are decoded in the order the object yields them, so with two bad values the first
    // one met is reported. Keys that match no field are skipped.
    for (const auto& kv : v.get_object()) {
      std::string_view key(kv.key().data(), kv.key().size());
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].key != key) continue;
        // Asked only for declared fields, so an unknown key may repeat. Without a document in the
        // context, repeated answers false and this check finds nothing.
        if (ctx.repeated(key)) return "duplicate field `" + std::string(key) + "`";
        if (auto reason = fields[i].decode(kv.value(), ctx.child(key))) return reason;
        seen[i] = true;
      }
    }
    // Absent fields are looked for after all present ones have decoded, so a bad value is reported
    // ahead of a missing field.
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (!seen[i] && fields[i].required) return "missing field `" + std::string(fields[i].key) + "`";
    }
    return std::nullopt;
  }
  if (v.is_array()) {
    const auto& arr = v.get_array();
    auto with_elements = [&] {
      return expected_struct + " with " + std::to_string(fields.size()) +
             (fields.size() == 1 ? " element" : " elements");
    };
    for (std::size_t i = 0; i < fields.size(); ++i) {
      // The array ended before the fields did. With a required first and an optional second field,
      // [] is refused with "invalid length 0", while ["d"] stops at i = 1 and is accepted.
      if (i >= arr.size()) {
        // A missing trailing element is only an error for a required field.
        bool rest_optional = true;
        for (std::size_t j = i; j < fields.size(); ++j) rest_optional = rest_optional && !fields[j].required;
        if (rest_optional) break;
        return "invalid length " + std::to_string(arr.size()) + ", expected " + with_elements();
      }
      if (auto reason = fields[i].decode(arr[i], ctx.child(i))) return reason;
    }
    // Surplus elements are noticed only after the declared ones have decoded, so a wrong type
    // among those is reported before the length.
    if (arr.size() > fields.size()) {
      return "invalid length " + std::to_string(arr.size()) + ", expected fewer elements in array";
    }
    return std::nullopt;
  }
  return invalid_type(v, expected_struct);
}

}  // namespace qv::core
