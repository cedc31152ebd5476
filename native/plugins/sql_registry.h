// The open databases of the SQL plugin, by the name `load` answered. The
// plugin operations and `sql_batch` share one registry; its lock is held only
// to look a name up, never during database work.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"
#include "plugins/sql_database.h"
#include "plugins/sql_migrations.h"

namespace qv::plugins {

inline constexpr std::string_view kLocalDatabaseName = "sqlite:quorvik.db";

// "sqlite:<file name>" in the per-application data folder (created private).
// Only a plain file name is accepted: no folder parts, no "..", no special
// names such as ":memory:".
core::Result<std::filesystem::path> resolve_database_path(std::string_view db);

class SqlRegistry {
 public:
  // `migrations`: the list to apply when each named database is loaded.
  explicit SqlRegistry(std::map<std::string, std::span<const Migration>, std::less<>> migrations = {});

  // Opens the database (once; later loads answer at once) and applies its
  // pending migrations. Answers the name.
  core::Result<std::string> load(std::string_view db);
  // Nothing when the name is not open.
  std::shared_ptr<SqlDatabase> find(std::string_view db) const;
  // Closes one database or, without a name, all of them. Open leases finish
  // their work first. "database <db> not loaded" for an unknown name.
  core::Result<bool> close(const std::optional<std::string>& db);

 private:
  std::map<std::string, std::span<const Migration>, std::less<>> migrations_;
  mutable std::shared_mutex mu_;
  std::map<std::string, std::shared_ptr<SqlDatabase>, std::less<>> open_;
};

// The registry of the application: the local database with its migrations.
std::shared_ptr<SqlRegistry> make_app_sql_registry();

}  // namespace qv::plugins
