/*
 * Connects the page's SQL commands to the registry and the functions that run SQL. Each command
 * reads its arguments on the calling thread, rejects at once if they are malformed, and otherwise
 * moves the call into a task for the blocking pool. The task looks up the database by name and
 * answers through the call's reply. The handlers share one registry, so a database opened by load
 * is visible to the others.
 */
#include "plugins/sql_commands.h"

#include "core/args.h"
#include "core/runtime.h"
#include "plugins/sql_run.h"

namespace qv::plugins {
namespace {

using core::CommandCall;
using core::CommandKind;

// Database work must not hold an asio thread.
void offload(core::Task task) {
  // Without a current runtime the task runs right here, and the caller waits until it is done.
  if (core::Runtime* rt = core::Runtime::current()) rt->spawn_blocking(std::move(task));
  else task();
}

// The result is moved into the reply, so the caller must not use it afterwards.
void answer(CommandCall& call, core::Result<json::array> r) {
  if (r) call.reply.resolve(std::move(r).value());
  else call.reply.reject(std::move(r).error());
}

struct QueryArgs {
  std::string db;
  std::string query;
  std::optional<json::array> values;
};

struct BatchArgs {
  std::string db;
  std::vector<core::SqlStatement> statements;
  std::optional<core::SqlStatement> select;
};

// The query operations share their argument reading.
template <class Run>
void query_operation(CommandCall call, const std::shared_ptr<SqlRegistry>& registry, Run run) {
  const core::Decoder<json::array> array = [](const json::value& v, const core::RecordContext&) {
    return core::decode_json_array(v);
  };
  // Arguments have to be read before call is moved into the task below.
  auto args = core::read_args<QueryArgs>(call, {core::arg_field("db", &QueryArgs::db),
                                                core::arg_field("query", &QueryArgs::query),
                                                core::arg_field("values", &QueryArgs::values, array)});
  if (!args) return call.reply.reject(std::move(args).error());
  // The task owns all it uses, including a share of the registry, because this function returns
  // before the task runs. A call without values runs with an empty array.
  offload([registry, run, call = std::move(call), db = std::move(args->db), query = std::move(args->query),
           values = std::move(args->values).value_or(json::array{})]() mutable {
    // The lookup happens when the task runs, not when the call arrives, so a close that finished
    // in between gives "not loaded".
    auto database = registry->find(db);
    if (!database) return call.reply.reject("database " + db + " not loaded");
    answer(call, run(*database, query, values));
  });
}

}  // namespace

void register_sql_commands(core::CommandBodies& bodies, std::shared_ptr<SqlRegistry> registry) {
  bodies.add_extra("plugin:sql|load", CommandKind::Asynchronous, [registry](CommandCall call) {
    auto db = core::arg_string(call, "db");
    if (!db) return call.reply.reject(std::move(db).error());
    offload([registry, call = std::move(call), db = std::move(db).value()]() mutable {
      auto loaded = registry->load(db);
      // Success answers with the name as a JSON string, which the page passes as db in later
      // calls.
      if (loaded) call.reply.resolve(json::string(*loaded));
      else call.reply.reject(std::move(loaded).error());
    });
  });
  bodies.add_extra("plugin:sql|execute", CommandKind::Asynchronous, [registry](CommandCall call) {
    query_operation(std::move(call), registry, sql_execute);
  });
  bodies.add_extra("plugin:sql|select", CommandKind::Asynchronous, [registry](CommandCall call) {
    query_operation(std::move(call), registry, sql_select);
  });
  bodies.add_extra("plugin:sql|close", CommandKind::Asynchronous, [registry](CommandCall call) {
    // db may be left out here; the registry is then handed an empty optional. A value that cannot
    // be read as text is still an error.
    auto db = core::arg_optional_string(call, "db");
    if (!db) return call.reply.reject(std::move(db).error());
    offload([registry, call = std::move(call), db = std::move(db).value()]() mutable {
      auto closed = registry->close(db);
      if (closed) call.reply.resolve(*closed);
      else call.reply.reject(std::move(closed).error());
    });
  });

  bodies.add("sql_batch", [registry](CommandCall call) {
    const core::Decoder<std::vector<core::SqlStatement>> decode_list =
        [](const json::value& v, const core::RecordContext& ctx) {
          return core::decode_list<core::SqlStatement>(v, ctx, core::decode_sql_statement);
        };
    // The whole list is decoded before any database work, so a malformed second statement also
    // keeps the first from running.
    auto args = core::read_args<BatchArgs>(
        call, {core::arg_field("db", &BatchArgs::db), core::arg_field("statements", &BatchArgs::statements, decode_list),
               core::arg_field("select", &BatchArgs::select, core::Decoder<core::SqlStatement>(core::decode_sql_statement))});
    if (!args) return call.reply.reject(std::move(args).error());
    offload([registry, call = std::move(call), db = std::move(args->db), statements = std::move(args->statements),
             select = std::move(args->select)]() mutable {
      // The registry's lock is held only for this lookup.
      auto database = registry->find(db);
      // The wording differs from the "not loaded" text of the plugin operations, and callers can
      // see both.
      if (!database) return call.reply.reject("database is not open: " + db);
      // An absent select is passed on as an empty optional, and the batch then answers with an
      // empty array.
      answer(call, run_sql_batch(*database, statements, select));
    });
  });
}

}  // namespace qv::plugins
