// Owning handles for SQLite connections and statements, and the error text
// every SQL failure is reported with. Shared by the app's own databases and
// the read-only connections on other programs' files.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <string>

namespace qv::core {

struct SqliteClose {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using SqliteConnection = std::unique_ptr<sqlite3, SqliteClose>;

struct SqliteFinalize {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using SqliteStatement = std::unique_ptr<sqlite3_stmt, SqliteFinalize>;

// How long a statement waits on another connection's lock before it fails.
inline constexpr int kBusyTimeoutMs = 5000;

// "error returned from database: (code: <extended code>) <message>".
std::string sqlite_error_text(sqlite3* db, int rc);

}  // namespace qv::core
