// The local database's schema as an ordered list of forward migrations, and
// the runner that applies the pending ones when a database is loaded.
//
// Migrations are append-only: a shipped migration is never edited (databases
// in the field have recorded it); a change goes into a new, higher version.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <span>
#include <string_view>

#include "core/result.h"

namespace qv::plugins {

struct Migration {
  std::int64_t version;
  std::string_view description;
  std::string_view sql;
  std::string_view kind = "up";
};

// The 14 migrations of "sqlite:quorvik.db", in version order.
std::span<const Migration> local_database_migrations();

// The table that records applied migrations.
inline constexpr std::string_view kMigrationsTable = "_schema_migrations";

// Applies every migration of `list` that `db` has not recorded, in ascending
// version order, each in its own transaction together with its record. A
// recorded migration whose SQL has changed since is refused. On failure the
// database stays at the last version that succeeded.
core::Status run_migrations(sqlite3* db, std::span<const Migration> list);

}  // namespace qv::plugins
