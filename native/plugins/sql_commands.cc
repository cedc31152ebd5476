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
  if (core::Runtime* rt = core::Runtime::current()) rt->spawn_blocking(std::move(task));
  else task();
}

void answer(CommandCall& call, core::Result<json::array> r) {
  if (r) call.reply.resolve(std::move(r).value());
  else call.reply.reject(std::move(r).error());
}

core::Result<json::array> optional_values(const CommandCall& call) {
  const core::Decoder<json::array> decode = [](const json::value& v, const core::RecordContext&) {
    return core::decode_json_array(v);
  };
  auto values = core::read_optional_arg(call, "values", decode);
  if (!values) return core::err(std::move(values).error());
  return values->value_or(json::array{});
}

// The query operations share their argument reading.
template <class Run>
void query_operation(CommandCall call, const std::shared_ptr<SqlRegistry>& registry, Run run) {
  auto db = core::arg_string(call, "db");
  if (!db) return call.reply.reject(std::move(db).error());
  auto query = core::arg_string(call, "query");
  if (!query) return call.reply.reject(std::move(query).error());
  auto values = optional_values(call);
  if (!values) return call.reply.reject(std::move(values).error());
  offload([registry, run, call = std::move(call), db = std::move(db).value(), query = std::move(query).value(),
           values = std::move(values).value()]() mutable {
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
    auto db = core::arg_optional_string(call, "db");
    if (!db) return call.reply.reject(std::move(db).error());
    offload([registry, call = std::move(call), db = std::move(db).value()]() mutable {
      auto closed = registry->close(db);
      if (closed) call.reply.resolve(*closed);
      else call.reply.reject(std::move(closed).error());
    });
  });

  bodies.add("sql_batch", [registry](CommandCall call) {
    auto db = core::arg_string(call, "db");
    if (!db) return call.reply.reject(std::move(db).error());
    const core::Decoder<std::vector<core::SqlStatement>> decode_list =
        [](const json::value& v, const core::RecordContext& ctx) {
          return core::decode_list<core::SqlStatement>(v, ctx, core::decode_sql_statement);
        };
    auto statements = core::read_arg(call, "statements", decode_list);
    if (!statements) return call.reply.reject(std::move(statements).error());
    const core::Decoder<core::SqlStatement> decode_one = core::decode_sql_statement;
    auto select = core::read_optional_arg(call, "select", decode_one);
    if (!select) return call.reply.reject(std::move(select).error());
    offload([registry, call = std::move(call), db = std::move(db).value(), statements = std::move(statements).value(),
             select = std::move(select).value()]() mutable {
      // The registry's lock is held only for this lookup.
      auto database = registry->find(db);
      if (!database) return call.reply.reject("database is not open: " + db);
      answer(call, run_sql_batch(*database, statements, select));
    });
  });
}

}  // namespace qv::plugins
