// The SQL plugin's operations and `sql_batch`, on one shared registry.
//
//   plugin:sql|load    {db}                 -> db (text)
//   plugin:sql|execute {db, query, values}  -> [rowsAffected, lastInsertId]
//   plugin:sql|select  {db, query, values}  -> [{column: value, ...}, ...]
//   plugin:sql|close   {db?}                -> true
//   sql_batch          {db, statements, select?} -> [{column: value, ...}, ...]
//
// All are asynchronous; the database work runs on the blocking pool.
#pragma once

#include <memory>

#include "core/command_router.h"
#include "plugins/sql_registry.h"

namespace qv::plugins {

void register_sql_commands(core::CommandBodies& bodies, std::shared_ptr<SqlRegistry> registry);

}  // namespace qv::plugins
