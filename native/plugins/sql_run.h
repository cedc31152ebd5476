// Running parameterised SQL on a database of the registry: the plugin's
// execute and select operations, and `sql_batch`'s all-or-nothing batch.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/sql_statement.h"
#include "plugins/sql_database.h"
#include "plugins/sql_values.h"

namespace qv::plugins {

struct QueryOutcome {
  std::uint64_t rows_affected = 0;
  std::int64_t last_insert_id = 0;
};

// Runs every statement of the query text with `values`; rows that statements
// return are appended to `rows` when it is given, else discarded.
core::Result<QueryOutcome> run_query(sqlite3* db, std::string_view query, const json::array& values,
                                     json::array* rows, KeyOrder order);

// The plugin's execute: [rowsAffected, lastInsertId].
core::Result<json::array> sql_execute(SqlDatabase& db, std::string_view query, const json::array& values);

// The plugin's select: row objects with keys in column order.
core::Result<json::array> sql_select(SqlDatabase& db, std::string_view query, const json::array& values);

// One transaction on one connection: foreign keys on, every statement in
// order, then the optional select, whose rows (keys sorted by name) are the
// answer. The first failure rolls everything back.
//
// The transaction begins IMMEDIATE: it takes the write lock up front, so a
// concurrent batch waits through the busy timeout instead of failing when a
// deferred read lock cannot be upgraded.
core::Result<json::array> run_sql_batch(SqlDatabase& db, const std::vector<core::SqlStatement>& statements,
                                        const std::optional<core::SqlStatement>& select);

}  // namespace qv::plugins
