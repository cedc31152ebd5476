// How JSON values become SQL parameters and SQL results become JSON.
//
// Parameters are positional: "$N" and "?N" bind the N-th value wherever they
// appear, a bare "?" the next one in order; named parameters are refused.
// Numbers bind as REAL (a column of INTEGER affinity stores whole values as
// integers), booleans as the text "true"/"false", arrays and objects as their
// compact JSON text.
#pragma once

#include <sqlite3.h>

#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace qv::plugins {

namespace json = core::json;

// Binds `values` to every parameter of `stmt`. `positional` counts bare "?"
// parameters and carries on across the statements of one query text.
// Parameters without a value stay NULL.
core::Status bind_values(sqlite3_stmt* stmt, const json::array& values, std::size_t& positional);

enum class ColumnKind { Text, Real, Integer, Boolean, Blob, Null };

// The conversion a type name calls for, or "unsupported column type: <name>".
core::Result<ColumnKind> column_kind(std::string_view type_name);

enum class KeyOrder {
  ByName,    // keys sorted; a later column of the same name wins
  ByColumn,  // keys in column order; a later column of the same name replaces the value
};

// The current row as an object of column name to value.
core::Result<json::object> read_row(sqlite3_stmt* stmt, KeyOrder order);

}  // namespace qv::plugins
