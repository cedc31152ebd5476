/*
 * Keeps the open databases by name and turns each name into a file path inside the application
 * data folder. A load checks the name, opens the file and runs the migrations registered under
 * that exact name, and only then enters the database in the map, so find never hands out one whose
 * migrations failed. Lookups share the lock; load and close take it exclusively.
 */
#include "plugins/sql_registry.h"

#include <mutex>

#include "core/data_dirs.h"

namespace qv::plugins {

core::Result<std::filesystem::path> resolve_database_path(std::string_view db) {
  constexpr std::string_view kScheme = "sqlite:";
  const auto refuse = [db] { return core::err("invalid database name: " + std::string(db)); };
  if (!db.starts_with(kScheme)) return refuse();
  const std::string_view name = db.substr(kScheme.size());
  // With separators, NUL bytes and ".." refused, the result is always a direct child of the data
  // folder; even "sqlite:a..b" is turned down. The explicit length 3 keeps the NUL in the search
  // set, since a plain literal would end before it.
  if (name.empty() || name == "." || name.starts_with(':') || name.find("..") != std::string_view::npos ||
      name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
    return refuse();
  }
  auto dir = core::ensure_app_data_dir();
  if (!dir) return core::err(std::move(dir).error());
  return *dir / std::string(name);
}

SqlRegistry::SqlRegistry(std::map<std::string, std::span<const Migration>, std::less<>> migrations)
    : migrations_(std::move(migrations)) {}

core::Result<std::string> SqlRegistry::load(std::string_view db) {
  {
    std::shared_lock lock(mu_);
    if (open_.count(db)) return std::string(db);
  }
  auto path = resolve_database_path(db);
  if (!path) return core::err(std::move(path).error());
  // Loads are rare; holding the write lock keeps two loads of one name from
  // migrating at once.
  std::unique_lock lock(mu_);
  // Another thread may have loaded the name between the two locks, so the check is repeated.
  if (open_.count(db)) return std::string(db);
  auto opened = SqlDatabase::open(*path);
  if (!opened) return core::err(std::move(opened).error());
  if (auto it = migrations_.find(db); it != migrations_.end()) {
    // A failure here returns before the map is touched, so the name stays unloaded and a later
    // load starts over.
    auto lease = (*opened)->acquire();
    if (!lease) return core::err(std::move(lease).error());
    if (auto s = run_migrations(lease->get(), it->second); !s) return core::err(std::move(s).error());
  }
  open_.emplace(std::string(db), std::move(opened).value());
  return std::string(db);
}

std::shared_ptr<SqlDatabase> SqlRegistry::find(std::string_view db) const {
  std::shared_lock lock(mu_);
  auto it = open_.find(db);
  return it == open_.end() ? nullptr : it->second;
}

core::Result<bool> SqlRegistry::close(const std::optional<std::string>& db) {
  std::unique_lock lock(mu_);
  if (!db) {
    open_.clear();
    return true;
  }
  auto it = open_.find(*db);
  if (it == open_.end()) return core::err("database " + *db + " not loaded");
  // This drops only the registry's reference; a caller still holding the pointer from find keeps
  // the object alive.
  open_.erase(it);
  return true;
}

std::shared_ptr<SqlRegistry> make_app_sql_registry() {
  return std::make_shared<SqlRegistry>(std::map<std::string, std::span<const Migration>, std::less<>>{
      {std::string(kLocalDatabaseName), local_database_migrations()}});
}

}  // namespace qv::plugins
