// The app database's own SQLite helpers: running SQL text and opening its
// files. The handles and the error text live in core/sqlite_handles.h.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/sqlite_handles.h"

namespace qv::plugins {

using core::kBusyTimeoutMs;
using core::SqliteConnection;
using core::SqliteStatement;
using core::sqlite_error_text;

// Runs SQL text without parameters (one or more statements).
core::Status sqlite_exec(sqlite3* db, std::string_view sql);

// Opens (creating it 0600 when missing) a database file in WAL mode with a
// busy timeout and foreign keys on.
core::Result<SqliteConnection> open_sqlite_file(const std::filesystem::path& path);

}  // namespace qv::plugins
