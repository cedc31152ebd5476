/*
 * Runs SQL texts on a leased connection and collects their rows or counts. run_query does the work
 * for all three operations and opens no transaction itself, so when a later statement of a text
 * fails, earlier ones may already have taken effect. run_sql_batch closes that gap by putting its
 * texts and the optional select inside one transaction on one lease.
 */
#include "plugins/sql_run.h"

#include <string>

namespace qv::plugins {

core::Result<QueryOutcome> run_query(sqlite3* db, std::string_view query, const json::array& values,
                                     json::array* rows, KeyOrder order) {
  QueryOutcome outcome;
  // Declared outside the loop so that bare "?" numbering runs on: in "INSERT INTO a VALUES (?);
  // INSERT INTO b VALUES (?)" the second statement takes the second value.
  std::size_t positional = 0;
  const char* next = query.data();
  const char* const end = query.data() + query.size();
  while (next < end) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    // Compiles just the first statement and sets tail behind it. Each statement is prepared after
    // the previous one has run, so it can use a table that one created.
    const int rc = sqlite3_prepare_v2(db, next, static_cast<int>(end - next), &raw, &tail);
    SqliteStatement stmt(raw);
    if (rc != SQLITE_OK) return core::err(sqlite_error_text(db, rc));
    next = tail ? tail : end;
    if (!stmt) continue;  // only white space or comments were left
    if (auto s = bind_values(stmt.get(), values, positional); !s) return core::err(std::move(s).error());
    const sqlite3_int64 changes_before = sqlite3_total_changes64(db);
    int step;
    while ((step = sqlite3_step(stmt.get())) == SQLITE_ROW) {
      // Unwanted rows are still stepped through, because the statement has to reach SQLITE_DONE to
      // finish.
      if (!rows) continue;
      auto row = read_row(stmt.get(), order);
      if (!row) return core::err(std::move(row).error());
      rows->emplace_back(std::move(row).value());
    }
    if (step != SQLITE_DONE) return core::err(sqlite_error_text(db, step));
    // The difference of the running total counts only this statement's rows
    // (sqlite3_changes keeps the last DML count across DDL statements).
    outcome.rows_affected += static_cast<std::uint64_t>(sqlite3_total_changes64(db) - changes_before);
    // SQLite keeps this per connection, so a text without an insert reports the id left by an
    // earlier insert on the same connection.
    outcome.last_insert_id = sqlite3_last_insert_rowid(db);
  }
  return outcome;
}

core::Result<json::array> sql_execute(SqlDatabase& db, std::string_view query, const json::array& values) {
  auto lease = db.acquire();
  if (!lease) return core::err(std::move(lease).error());
  auto outcome = run_query(lease->get(), query, values, nullptr, KeyOrder::ByColumn);
  if (!outcome) return core::err(std::move(outcome).error());
  return json::array{outcome->rows_affected, outcome->last_insert_id};
}

core::Result<json::array> sql_select(SqlDatabase& db, std::string_view query, const json::array& values) {
  auto lease = db.acquire();
  if (!lease) return core::err(std::move(lease).error());
  json::array rows;
  auto outcome = run_query(lease->get(), query, values, &rows, KeyOrder::ByColumn);
  if (!outcome) return core::err(std::move(outcome).error());
  return rows;
}

core::Result<json::array> run_sql_batch(SqlDatabase& db, const std::vector<core::SqlStatement>& statements,
                                        const std::optional<core::SqlStatement>& select) {
  auto lease = db.acquire();
  if (!lease) return core::err(std::move(lease).error());
  sqlite3* conn = lease->get();
  // Outside the transaction, where the pragma takes effect; it stays on for
  // this pooled connection.
  if (auto s = sqlite_exec(conn, "PRAGMA foreign_keys = ON"); !s) return core::err(std::move(s).error());
  if (auto s = sqlite_exec(conn, "BEGIN IMMEDIATE"); !s) return core::err(std::move(s).error());
  auto fail = [conn](std::string text) -> core::Result<json::array> {
    // Some errors make SQLite roll back by itself, which turns autocommit on again; a second
    // ROLLBACK would then fail. The error text was taken beforehand, so the rollback cannot
    // overwrite it.
    if (sqlite3_get_autocommit(conn) == 0) sqlite_exec(conn, "ROLLBACK");
    return core::err(std::move(text));
  };
  for (const auto& st : statements) {
    if (auto r = run_query(conn, st.query, st.values, nullptr, KeyOrder::ByName); !r) {
      return fail(std::move(r).error());
    }
  }
  json::array rows;
  // Runs before COMMIT, so it sees the batch's own writes, and its failure undoes them.
  if (select) {
    if (auto r = run_query(conn, select->query, select->values, &rows, KeyOrder::ByName); !r) {
      return fail(std::move(r).error());
    }
  }
  // A refused COMMIT, for example over a deferred foreign key, leaves the transaction open. Going
  // through fail ends it before the lease is given back.
  if (auto s = sqlite_exec(conn, "COMMIT"); !s) return fail(std::move(s).error());
  return rows;
}

}  // namespace qv::plugins
