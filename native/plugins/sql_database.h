// One open database: its file and a small pool of connections to it. Work
// that holds a connection runs on the blocking pool, never on the asio
// threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "core/result.h"
#include "plugins/sqlite_handles.h"

namespace qv::plugins {

class SqlDatabase : public std::enable_shared_from_this<SqlDatabase> {
 public:
  static constexpr std::size_t kMaxConnections = 4;
  static constexpr std::chrono::seconds kAcquireTimeout{30};

  // Opens the first connection (creating the file), so a bad path fails here.
  static core::Result<std::shared_ptr<SqlDatabase>> open(const std::filesystem::path& path,
                                                         std::size_t max_connections = kMaxConnections);

  // A connection held for one piece of work; back to the pool when dropped.
  // A connection left inside a transaction is rolled back first.
  class Lease {
   public:
    Lease(std::shared_ptr<SqlDatabase> owner, SqliteConnection conn);
    Lease(Lease&&) noexcept = default;
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    sqlite3* get() const { return conn_.get(); }

   private:
    std::shared_ptr<SqlDatabase> owner_;
    SqliteConnection conn_;
  };

  core::Result<Lease> acquire(std::chrono::milliseconds timeout = kAcquireTimeout);
  const std::filesystem::path& path() const { return path_; }

 private:
  SqlDatabase(std::filesystem::path path, std::size_t max_connections);
  void give_back(SqliteConnection conn);

  std::filesystem::path path_;
  std::size_t max_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<SqliteConnection> idle_;
  std::size_t open_ = 0;
};

}  // namespace qv::plugins
