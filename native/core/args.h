// Reading a command's arguments. Every rejection has the shell's form:
//   invalid args `<key>` for command `<name>`: <reason>
// where the reason is the JSON reader's own text ("invalid type: ...",
// "command X missing required key Y", "duplicate field `k`", ...).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/command_call.h"
#include "core/json.h"
#include "core/result.h"

namespace qv::core {

std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view reason);

// The reader's description of a value it did not expect: "null",
// "boolean `true`", "integer `5`", "floating point `1.5`", "string \"x\"",
// "sequence", "map".
std::string describe_unexpected(const json::value& v);
std::string invalid_type(const json::value& v, std::string_view expected);

// Where a nested value sits in the parsed call, so records can see keys that
// were given twice.
struct RecordContext {
  const ParsedJson* doc = nullptr;
  std::string pointer;

  RecordContext child(std::string_view key) const { return {doc, json_pointer_child(pointer, key)}; }
  RecordContext child(std::size_t index) const { return {doc, json_pointer_child(pointer, index)}; }
  bool repeated(std::string_view key) const { return doc && doc->has_duplicate(pointer, key); }
};

// Value decoders: the value or the reader's reason text (not yet framed).
Result<std::string> decode_string(const json::value& v);
Result<std::uint64_t> decode_u64(const json::value& v);
Result<std::uint32_t> decode_u32(const json::value& v);
Result<std::uint16_t> decode_u16(const json::value& v);
Result<std::int64_t> decode_i64(const json::value& v);
Result<std::int32_t> decode_i32(const json::value& v);
Result<double> decode_f64(const json::value& v);
Result<bool> decode_bool(const json::value& v);
Result<json::array> decode_json_array(const json::value& v);
Result<std::vector<std::string>> decode_string_list(const json::value& v);
// A list of byte values, each an integer from 0 to 255, as the bytes.
Result<std::string> decode_byte_list(const json::value& v);

// Generic argument reading.
template <class T>
using Decoder = std::function<Result<T>(const json::value&, const RecordContext&)>;

// `decode_byte_list` as an argument decoder (the `contents` of byte writes).
inline Decoder<std::string> byte_list_decoder() {
  return [](const json::value& v, const RecordContext&) { return decode_byte_list(v); };
}

namespace detail {
Result<const json::value*> locate_arg(const CommandCall& call, std::string_view key, bool optional);
RecordContext arg_context(const CommandCall& call, std::string_view key);
}  // namespace detail

// A required argument: missing -> "command X missing required key K".
template <class T>
Result<T> read_arg(const CommandCall& call, std::string_view key, const Decoder<T>& decode) {
  auto loc = detail::locate_arg(call, key, false);
  if (!loc) return err(std::move(loc).error());
  auto r = decode(**loc, detail::arg_context(call, key));
  if (!r) return err(invalid_args_text(key, call.name, r.error()));
  return r;
}

// An optional argument: absent and null both mean not given.
template <class T>
Result<std::optional<T>> read_optional_arg(const CommandCall& call, std::string_view key,
                                           const Decoder<T>& decode) {
  auto loc = detail::locate_arg(call, key, true);
  if (!loc) return err(std::move(loc).error());
  if (*loc == nullptr || (*loc)->is_null()) return std::optional<T>();
  auto r = decode(**loc, detail::arg_context(call, key));
  if (!r) return err(invalid_args_text(key, call.name, r.error()));
  return std::optional<T>(std::move(r).value());
}

Result<std::string> arg_string(const CommandCall& call, std::string_view key);
Result<std::optional<std::string>> arg_optional_string(const CommandCall& call, std::string_view key);
Result<std::uint64_t> arg_u64(const CommandCall& call, std::string_view key);
Result<std::optional<std::uint64_t>> arg_optional_u64(const CommandCall& call, std::string_view key);
Result<std::uint32_t> arg_u32(const CommandCall& call, std::string_view key);
Result<std::optional<std::uint32_t>> arg_optional_u32(const CommandCall& call, std::string_view key);
Result<std::int64_t> arg_i64(const CommandCall& call, std::string_view key);
Result<std::optional<std::int64_t>> arg_optional_i64(const CommandCall& call, std::string_view key);
Result<bool> arg_bool(const CommandCall& call, std::string_view key);
Result<std::optional<bool>> arg_optional_bool(const CommandCall& call, std::string_view key);
Result<double> arg_f64(const CommandCall& call, std::string_view key);
Result<std::optional<double>> arg_optional_f64(const CommandCall& call, std::string_view key);
Result<json::value> arg_value(const CommandCall& call, std::string_view key);
Result<std::optional<json::value>> arg_optional_value(const CommandCall& call, std::string_view key);
Result<std::vector<std::string>> arg_string_list(const CommandCall& call, std::string_view key);
Result<std::optional<std::vector<std::string>>> arg_optional_string_list(const CommandCall& call,
                                                                       std::string_view key);

// The decoder of a plain argument type: text, the integer widths, double,
// bool, a list of texts, or any JSON value.
template <class T>
Decoder<T> default_decoder() {
  return [](const json::value& v, const RecordContext&) -> Result<T> {
    if constexpr (std::is_same_v<T, std::string>) return decode_string(v);
    else if constexpr (std::is_same_v<T, std::uint64_t>) return decode_u64(v);
    else if constexpr (std::is_same_v<T, std::uint32_t>) return decode_u32(v);
    else if constexpr (std::is_same_v<T, std::uint16_t>) return decode_u16(v);
    else if constexpr (std::is_same_v<T, std::int64_t>) return decode_i64(v);
    else if constexpr (std::is_same_v<T, std::int32_t>) return decode_i32(v);
    else if constexpr (std::is_same_v<T, double>) return decode_f64(v);
    else if constexpr (std::is_same_v<T, bool>) return decode_bool(v);
    else if constexpr (std::is_same_v<T, std::vector<std::string>>) return decode_string_list(v);
    else if constexpr (std::is_same_v<T, json::value>) return v;
    else static_assert(sizeof(T) == 0, "no default decoder: pass one");
  };
}

namespace detail {
template <class T>
struct OptionalOf {
  static constexpr bool value = false;
  using type = T;
};
template <class T>
struct OptionalOf<std::optional<T>> {
  static constexpr bool value = true;
  using type = T;
};
}  // namespace detail

// A command's arguments declared as a struct: each field names its key and
// the member it fills, and read_args reads them in declared order, so the
// first failure and its text are those of reading key by key. A member of
// type std::optional<T> is an optional argument (absent and null alike).
//
//   struct KeyArgs { std::string id; std::optional<std::string> key; };
//   auto a = read_args<KeyArgs>(call, {arg_field("id", &KeyArgs::id), arg_field("key", &KeyArgs::key)});
template <class Args>
using ArgField = std::function<std::optional<std::string>(const CommandCall&, Args&)>;

template <class Args, class M>
ArgField<Args> arg_field(std::string_view key, M Args::*member,
                         Decoder<typename detail::OptionalOf<M>::type> decode =
                             default_decoder<typename detail::OptionalOf<M>::type>()) {
  using T = typename detail::OptionalOf<M>::type;
  return [key, member, decode = std::move(decode)](const CommandCall& call, Args& args) -> std::optional<std::string> {
    if constexpr (detail::OptionalOf<M>::value) {
      auto r = read_optional_arg<T>(call, key, decode);
      if (!r) return std::move(r).error();
      args.*member = std::move(*r);
    } else {
      auto r = read_arg<T>(call, key, decode);
      if (!r) return std::move(r).error();
      args.*member = std::move(*r);
    }
    return std::nullopt;
  };
}

// An optional argument read into a plain member (a list, a flag, a text):
// absent and null leave the member as the struct's initializer set it.
template <class Args, class M>
ArgField<Args> arg_field_or_default(std::string_view key, M Args::*member,
                                    std::type_identity_t<Decoder<M>> decode = default_decoder<M>()) {
  return [key, member, decode = std::move(decode)](const CommandCall& call, Args& args) -> std::optional<std::string> {
    auto r = read_optional_arg<M>(call, key, decode);
    if (!r) return std::move(r).error();
    if (*r) args.*member = std::move(**r);
    return std::nullopt;
  };
}

template <class Args>
Result<Args> read_args(const CommandCall& call, std::initializer_list<ArgField<Args>> fields) {
  Args args{};
  for (const auto& field : fields) {
    if (auto failure = field(call, args)) return err(std::move(*failure));
  }
  return args;
}

// Records with named fields, decoded from an object or (fields in declared
// order) from an array, with the reader's texts for every failure.
struct FieldSpec {
  std::string_view key;
  bool required;
  // Decodes the value into the record being built; answers the reason on failure.
  std::function<std::optional<std::string>(const json::value&, const RecordContext&)> decode;
};

// `record_name` is the record's type name as it appears in the reader's texts
// ("struct SqlStatement"). Fields that are absent are left to the caller's
// defaults.
std::optional<std::string> decode_record(const json::value& v, const RecordContext& ctx,
                                         std::string_view record_name,
                                         std::span<const FieldSpec> fields);

// A record field that fills `record.*member` with the default decoder of
// its type, for the field lists of decode_record. A member of type
// std::optional<T> takes null as none.
template <class R, class M>
FieldSpec record_field(std::string_view key, bool required, R& record, M R::*member) {
  using T = typename detail::OptionalOf<M>::type;
  return {key, required, [&record, member](const json::value& v, const RecordContext& ctx) -> std::optional<std::string> {
            if constexpr (detail::OptionalOf<M>::value) {
              if (v.is_null()) {
                (record.*member).reset();
                return std::nullopt;
              }
            }
            auto r = default_decoder<T>()(v, ctx);
            if (!r) return std::move(r).error();
            record.*member = std::move(*r);
            return std::nullopt;
          }};
}

// A list whose elements each decode with `element`.
template <class T>
Result<std::vector<T>> decode_list(const json::value& v, const RecordContext& ctx,
                                   const Decoder<T>& element) {
  if (!v.is_array()) return err(invalid_type(v, "a sequence"));
  std::vector<T> out;
  const auto& arr = v.get_array();
  out.reserve(arr.size());
  for (std::size_t i = 0; i < arr.size(); ++i) {
    auto r = element(arr[i], ctx.child(i));
    if (!r) return err(std::move(r).error());
    out.push_back(std::move(r).value());
  }
  return out;
}

}  // namespace qv::core
