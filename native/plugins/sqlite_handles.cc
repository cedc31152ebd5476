/*
 * Opens SQLite files with the settings the plugin relies on, and runs parameterless SQL text,
 * turning SQLite's failures into error results.
 */
#include "plugins/sqlite_handles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qv::plugins {

core::Status sqlite_exec(sqlite3* db, std::string_view sql) {
  // sqlite3_exec needs a terminating NUL, which a string_view does not promise.
  const std::string text(sql);
  char* message = nullptr;
  const int rc = sqlite3_exec(db, text.c_str(), nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return core::ok_status();
  std::string out = "error returned from database: (code: " + std::to_string(sqlite3_extended_errcode(db)) + ") " +
                    (message ? message : sqlite3_errstr(rc));
  // SQLite allocated the message, so it is released here, after being copied into the result.
  sqlite3_free(message);
  return core::err(std::move(out));
}

core::Result<SqliteConnection> open_sqlite_file(const std::filesystem::path& path) {
  // Create the file ourselves so it is private from its first byte; SQLite
  // gives the -wal and -shm files the same mode.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return core::err("failed to open the database file: " + std::string(std::strerror(errno)));
  ::close(fd);

  sqlite3* raw = nullptr;
  // NOMUTEX drops SQLite's per-connection locking, so two threads must not use one connection at
  // the same time.
  const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  // Wrapped before the check because a failed open can still return a handle that must be closed.
  SqliteConnection db(raw);
  if (rc != SQLITE_OK) return core::err(sqlite_error_text(db.get(), rc));
  sqlite3_extended_result_codes(db.get(), 1);
  sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
  if (auto s = sqlite_exec(db.get(), "PRAGMA journal_mode = WAL; PRAGMA foreign_keys = ON;"); !s) {
    return core::err(std::move(s).error());
  }
  return db;
}

}  // namespace qv::plugins
