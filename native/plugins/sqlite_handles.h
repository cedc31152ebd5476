// Owning handles for SQLite connections and statements, and the error text
// every SQL failure is reported with.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"

namespace qv::plugins {

struct SqliteClose {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using SqliteConnection = std::unique_ptr<sqlite3, SqliteClose>;

struct SqliteFinalize {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using SqliteStatement = std::unique_ptr<sqlite3_stmt, SqliteFinalize>;

inline constexpr int kBusyTimeoutMs = 5000;

// "error returned from database: (code: <extended code>) <message>".
std::string sqlite_error_text(sqlite3* db, int rc);

// Runs SQL text without parameters (one or more statements).
core::Status sqlite_exec(sqlite3* db, std::string_view sql);

// Opens (creating it 0600 when missing) a database file in WAL mode with a
// busy timeout and foreign keys on.
core::Result<SqliteConnection> open_sqlite_file(const std::filesystem::path& path);

}  // namespace qv::plugins
