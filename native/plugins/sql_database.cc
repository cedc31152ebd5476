/*
 * Lends out SQLite connections up to a cap, opening them on demand and parking returned ones for
 * reuse. `open_` counts idle, leased and still-opening connections, so the cap holds even while a
 * file is opened outside the lock. A lease shares ownership of the pool and hands its connection
 * back on destruction, which wakes one waiter.
 */
#include "plugins/sql_database.h"

namespace qv::plugins {

SqlDatabase::SqlDatabase(std::filesystem::path path, std::size_t max_connections)
    : path_(std::move(path)), max_(max_connections == 0 ? 1 : max_connections) {}

core::Result<std::shared_ptr<SqlDatabase>> SqlDatabase::open(const std::filesystem::path& path,
                                                             std::size_t max_connections) {
  auto first = open_sqlite_file(path);
  if (!first) return core::err(std::move(first).error());
  std::shared_ptr<SqlDatabase> db(new SqlDatabase(path, max_connections));
  db->idle_.push_back(std::move(first).value());
  db->open_ = 1;
  return db;
}

SqlDatabase::Lease::Lease(std::shared_ptr<SqlDatabase> owner, SqliteConnection conn)
    : owner_(std::move(owner)), conn_(std::move(conn)) {}

SqlDatabase::Lease::~Lease() {
  // A moved-from lease has a null owner, so only the final holder returns the connection.
  if (!owner_ || !conn_) return;
  // Autocommit reads 0 inside an open transaction, which the next holder would otherwise inherit.
  if (sqlite3_get_autocommit(conn_.get()) == 0) sqlite_exec(conn_.get(), "ROLLBACK");
  owner_->give_back(std::move(conn_));
}

core::Result<SqlDatabase::Lease> SqlDatabase::acquire(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (idle_.empty() && open_ >= max_) {
    if (cv_.wait_until(lock, deadline) == std::cv_status::timeout && idle_.empty() && open_ >= max_) {
      return core::err("pool timed out while waiting for an open connection");
    }
  }
  if (!idle_.empty()) {
    SqliteConnection conn = std::move(idle_.back());
    idle_.pop_back();
    return Lease(shared_from_this(), std::move(conn));
  }
  // Claims the slot before unlocking, so other threads already count this connection.
  ++open_;
  lock.unlock();
  auto conn = open_sqlite_file(path_);
  if (!conn) {
    std::lock_guard relock(mu_);
    // Frees the claimed slot, so a waiter can try instead.
    --open_;
    cv_.notify_one();
    return core::err(std::move(conn).error());
  }
  return Lease(shared_from_this(), std::move(conn).value());
}

void SqlDatabase::give_back(SqliteConnection conn) {
  std::lock_guard lock(mu_);
  idle_.push_back(std::move(conn));
  cv_.notify_one();
}

}  // namespace qv::plugins
