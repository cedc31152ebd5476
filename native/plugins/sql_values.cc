/*
 * Translates between JSON values and SQLite's parameters and columns. On the way in, bind_values
 * asks value_number which array element each parameter wants and bind_one stores it. On the way
 * out, read_row goes by the storage class of each value, maps it through storage_type_name and
 * column_kind, and lets convert build the JSON.
 */
#include "plugins/sql_values.h"

#include "core/url_idna.h"

#include <charconv>
#include <cmath>
#include <map>

namespace qv::plugins {
namespace {

// The whole text must be a number that fits: "12" gives 12, while "", "1a", "-1" and an
// overflowing number are refused.
bool parse_index(std::string_view digits, std::size_t& out) {
  if (digits.empty()) return false;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
  return ec == std::errc() && p == digits.data() + digits.size();
}

// The 1-based value number a parameter takes, or the refusal.
core::Result<std::size_t> value_number(const char* name, std::size_t& positional) {
  // SQLite reports no name for a bare "?". Numbered parameters leave the counter alone, so in
  // "VALUES ($2, ?)" the bare one takes value 1.
  if (name == nullptr) return ++positional;
  const std::string_view n(name);
  std::size_t index = 0;
  if (n.starts_with('?') && parse_index(n.substr(1), index)) return index;
  if (n.starts_with('$')) {
    if (parse_index(n.substr(1), index)) return index;
    return core::err("parameters with non-integer names are not currently supported: " + std::string(n.substr(1)));
  }
  return core::err("unsupported SQL parameter format: " + std::string(n));
}

int bind_one(sqlite3_stmt* stmt, int param, const json::value& v) {
  switch (v.kind()) {
    case json::kind::null:
      return sqlite3_bind_null(stmt, param);
    case json::kind::string: {
      const auto& s = v.get_string();
      return sqlite3_bind_text64(stmt, param, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    case json::kind::int64:
    case json::kind::uint64:
    case json::kind::double_:
      // Doubles hold every whole number exactly only up to 2^53, so 9007199254740993 is bound as
      // 9007199254740992.
      return sqlite3_bind_double(stmt, param, v.to_number<double>());
    case json::kind::bool_:
      // The literals outlive the statement, so SQLite need not copy them.
      return sqlite3_bind_text(stmt, param, v.get_bool() ? "true" : "false", -1, SQLITE_STATIC);
    case json::kind::array:
    case json::kind::object: {
      const std::string text = core::to_json(v);
      // The text is a local that dies on return, so SQLITE_TRANSIENT is needed to make SQLite take
      // its own copy.
      return sqlite3_bind_text64(stmt, param, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
  }
  return SQLITE_MISUSE;
}


// Names the storage class in the words column_kind accepts. The declared column type plays no
// part: a column declared BOOLEAN that holds the integer 1 is read as the number 1.
std::string_view storage_type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "INTEGER";
    case SQLITE_FLOAT: return "REAL";
    case SQLITE_TEXT: return "TEXT";
    case SQLITE_BLOB: return "BLOB";
    default: return "NULL";
  }
}

// A value that cannot be read as its kind becomes null.
json::value convert(sqlite3_stmt* stmt, int col, ColumnKind kind) {
  switch (kind) {
    case ColumnKind::Null:
      return nullptr;
    case ColumnKind::Text: {
      // The text must be fetched before its length, because this call may convert the value and
      // sqlite3_column_bytes then measures the converted form.
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
      const std::string_view s(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, col)));
      if (!qv::core::utf8_valid(s)) return nullptr;
      return json::string(s);
    }
    case ColumnKind::Real: {
      const double d = sqlite3_column_double(stmt, col);
      // JSON has no notation for infinity or NaN.
      if (!std::isfinite(d)) return nullptr;
      return d;
    }
    case ColumnKind::Integer:
      return static_cast<std::int64_t>(sqlite3_column_int64(stmt, col));
    case ColumnKind::Boolean:
      return sqlite3_column_int64(stmt, col) != 0;
    case ColumnKind::Blob: {
      const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, col));
      const int n = sqlite3_column_bytes(stmt, col);
      // A blob becomes an array of byte numbers, so x'01FF' reads as [1, 255]. For an empty blob
      // the pointer is null, but the loop never touches it.
      json::array bytes;
      bytes.reserve(static_cast<std::size_t>(n));
      for (int i = 0; i < n; ++i) bytes.emplace_back(static_cast<std::int64_t>(p[i]));
      return bytes;
    }
  }
  return nullptr;
}

}  // namespace

core::Status bind_values(sqlite3_stmt* stmt, const json::array& values, std::size_t& positional) {
  const int count = sqlite3_bind_parameter_count(stmt);
  for (int param = 1; param <= count; ++param) {
    // The parameter's index in SQLite and its value number can differ: in "VALUES ($2, $1)"
    // parameter 1 is named "$2" and takes values[1].
    auto number = value_number(sqlite3_bind_parameter_name(stmt, param), positional);
    if (!number) return core::err(std::move(number).error());
    // This also protects the subtraction below: "$0" has no element to point at, and "$3" with two
    // values is left alone.
    if (*number == 0 || *number > values.size()) continue;  // unbound parameters read as NULL
    const int rc = bind_one(stmt, param, values[*number - 1]);
    if (rc != SQLITE_OK) {
      return core::err("Encoding argument $" + std::to_string(*number) + " failed: " + sqlite3_errstr(rc));
    }
  }
  return core::ok_status();
}

core::Result<ColumnKind> column_kind(std::string_view type_name) {
  if (type_name == "TEXT" || type_name == "DATE" || type_name == "TIME" || type_name == "DATETIME") {
    return ColumnKind::Text;
  }
  if (type_name == "REAL") return ColumnKind::Real;
  if (type_name == "INTEGER" || type_name == "NUMERIC") return ColumnKind::Integer;
  if (type_name == "BOOLEAN") return ColumnKind::Boolean;
  if (type_name == "BLOB") return ColumnKind::Blob;
  if (type_name == "NULL") return ColumnKind::Null;
  return core::err("unsupported column type: " + std::string(type_name));
}

core::Result<json::object> read_row(sqlite3_stmt* stmt, KeyOrder order) {
  const int columns = sqlite3_column_count(stmt);
  std::map<std::string, json::value> sorted;
  json::object row;
  for (int col = 0; col < columns; ++col) {
    const char* name = sqlite3_column_name(stmt, col);
    const std::string key = name ? name : "";
    json::value value;
    // Must be read before convert touches the column, since SQLite leaves the type undefined after
    // a conversion.
    const int type = sqlite3_column_type(stmt, col);
    // A NULL column keeps its key in the row, with the default null value.
    if (type != SQLITE_NULL) {
      // The stored value's own type decides; NULL was answered above.
      auto kind = column_kind(storage_type_name(type));
      if (!kind) return core::err(std::move(kind).error());
      value = convert(stmt, col, *kind);
    }
    // For "SELECT 1 AS a, 2 AS a" both orders give a single key with the value 2.
    if (order == KeyOrder::ByName) sorted.insert_or_assign(key, std::move(value));
    else row[key] = std::move(value);
  }
  if (order == KeyOrder::ByName) {
    // The map sorts by bytes, so "B" comes before "a".
    for (auto& [k, v] : sorted) row.emplace(k, std::move(v));
  }
  return row;
}

}  // namespace qv::plugins
