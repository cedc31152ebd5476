#include "migrate/migrate_commands.h"

#include <system_error>

#include "core/args.h"
#include "core/data_dirs.h"
#include "core/runtime.h"
#include "migrate/cursor_sessions.h"
#include "migrate/session_files.h"
#include "migrate/source_db.h"
#include "migrate/zcode_sessions.h"

namespace qv::migrate {

namespace fs = std::filesystem;
namespace json = core::json;
using core::CommandCall;

namespace {

json::object probe_row(std::string_view kind, bool installed, json::value root, std::uint64_t sessions,
                       json::value note) {
  json::object o;
  o["kind"] = kind;
  o["installed"] = installed;
  o["root"] = std::move(root);
  o["sessions"] = sessions;
  o["note"] = std::move(note);
  return o;
}

json::object probe_file_source(std::string_view kind, const HomeLookup& home) {
  auto root = migration_source_root(kind, home);
  if (!root) return probe_row(kind, false, nullptr, 0, json::string(root.error()));
  std::error_code ec;
  const bool installed = fs::is_directory(*root, ec);
  std::uint64_t sessions = 0;
  if (installed) {
    if (auto files = list_migration_files(kind, *root)) {
      for (const auto& f : *files) sessions += f.too_large ? 0 : 1;
    }
  }
  return probe_row(kind, installed, json::string(core::display_path(*root)), sessions, nullptr);
}

json::object probe_database_source(std::string_view kind, const HomeLookup& home) {
  const bool cursor = kind == "cursor";
  auto path = cursor ? cursor_state_db_path(home) : zcode_session_db_path(home);
  if (!path) return probe_row(kind, false, nullptr, 0, json::string(path.error()));
  std::error_code ec;
  const bool installed = fs::is_regular_file(*path, ec);
  json::value root = json::string(core::display_path(*path));
  if (!installed) return probe_row(kind, false, std::move(root), 0, nullptr);
  auto db = open_migration_db(path->string(), cursor ? "Cursor" : "ZCode");
  if (!db) return probe_row(kind, true, std::move(root), 0, json::string(db.error()));
  std::string sql;
  if (cursor) {
    sql = db->has_composer_headers()
              ? "SELECT count(*) FROM composerHeaders WHERE COALESCE(isSubagent,0)=0 AND COALESCE(isArchived,0)=0"
              : "SELECT count(*) FROM cursorDiskKV WHERE key >= 'composerData:' AND key < 'composerData;'";
  } else {
    sql = "SELECT count(*) FROM session s WHERE " + zcode_session_filter(db->table_columns("session"));
  }
  auto rows = db->query_first(sql);
  if (!rows) return probe_row(kind, true, std::move(root), 0, json::string(rows.error()));
  std::uint64_t sessions = 0;
  if (!rows->rows.empty()) {
    auto count = column_integer(SqlRow(rows->columns, rows->rows[0]), rows->columns.empty() ? "" : rows->columns[0]);
    if (count.ok && *count.value > 0) sessions = static_cast<std::uint64_t>(*count.value);
  }
  db->close();
  return probe_row(kind, true, std::move(root), sessions, nullptr);
}

// Database work runs on the blocking pool, never on an asio thread.
template <class Work>
void on_blocking_pool(CommandCall call, Work work) {
  auto job = [call = std::move(call), work = std::move(work)]() mutable {
    auto r = work();
    if (!r) return call.reply.reject(std::move(r).error());
    call.reply.resolve(json::value(std::move(*r)));
  };
  if (core::Runtime* rt = core::Runtime::current()) rt->spawn_blocking(std::move(job));
  else job();
}

struct KindArgs {
  std::string kind;
};
struct ReadArgs {
  std::string kind;
  std::string path;
};
struct PathsArgs {
  std::vector<std::string> paths;
};
struct ComposerArgs {
  std::string composer_id;
};
struct SessionArgs {
  std::string session_id;
};

}  // namespace

json::array probe_sources(const HomeLookup& home) {
  json::array rows;
  for (std::string_view kind : kSourceKinds) {
    rows.push_back(is_file_source(kind) ? probe_file_source(kind, home) : probe_database_source(kind, home));
  }
  return rows;
}

void register_migrate_commands(core::CommandBodies& bodies, HomeLookup home) {
  if (!home) home = default_home_lookup();

  bodies.add("migrate_probe", [home](CommandCall call) {
    on_blocking_pool(std::move(call), [home]() -> core::Result<json::array> { return probe_sources(home); });
  });

  // A whole history walk and a 32 MiB read are slow for synchronous bodies:
  // they leave the lane, keeping their order among themselves.
  bodies.add("migrate_list_files", [home](CommandCall call) {
    auto args = core::read_args<KindArgs>(call, {core::arg_field("kind", &KindArgs::kind)});
    if (!args) return call.reply.reject(std::move(args).error());
    core::answer_off_lane("migrate", std::move(call), [home, kind = std::move(args->kind)]() -> core::Result<json::value> {
      auto root = migration_source_root(kind, home);
      if (!root) return core::err(std::move(root).error());
      auto files = list_migration_files(kind, *root);
      if (!files) return core::err(std::move(files).error());
      sort_newest_first(*files);
      json::array out;
      out.reserve(files->size());
      for (const auto& f : *files) out.push_back(migration_file_record(f));
      return json::value(std::move(out));
    });
  });

  bodies.add("migrate_read_file", [home](CommandCall call) {
    auto args = core::read_args<ReadArgs>(
        call, {core::arg_field("kind", &ReadArgs::kind), core::arg_field("path", &ReadArgs::path)});
    if (!args) return call.reply.reject(std::move(args).error());
    core::answer_off_lane("migrate", std::move(call), [home, a = std::move(*args)]() -> core::Result<json::value> {
      auto text = read_migration_file(a.kind, a.path, home);
      if (!text) return core::err(std::move(text).error());
      return json::value(json::string(std::move(*text)));
    });
  });

  bodies.add("migrate_existing_dirs", [](CommandCall call) {
    auto args = core::read_args<PathsArgs>(call, {core::arg_field("paths", &PathsArgs::paths)});
    if (!args) return call.reply.reject(std::move(args).error());
    json::array out;
    for (auto& p : existing_dirs(args->paths)) out.emplace_back(std::move(p));
    call.reply.resolve(std::move(out));
  });

  bodies.add("migrate_cursor_sessions", [home](CommandCall call) {
    on_blocking_pool(std::move(call), [home] { return cursor_sessions(home); });
  });

  bodies.add("migrate_cursor_bundle", [home](CommandCall call) {
    auto args = core::read_args<ComposerArgs>(call, {core::arg_field("composerId", &ComposerArgs::composer_id)});
    if (!args) return call.reply.reject(std::move(args).error());
    on_blocking_pool(std::move(call), [home, id = std::move(args->composer_id)] { return cursor_bundle(id, home); });
  });

  bodies.add("migrate_zcode_sessions", [home](CommandCall call) {
    on_blocking_pool(std::move(call), [home] { return zcode_sessions(home); });
  });

  bodies.add("migrate_zcode_bundle", [home](CommandCall call) {
    auto args = core::read_args<SessionArgs>(call, {core::arg_field("sessionId", &SessionArgs::session_id)});
    if (!args) return call.reply.reject(std::move(args).error());
    on_blocking_pool(std::move(call), [home, id = std::move(args->session_id)] { return zcode_bundle(id, home); });
  });
}

}  // namespace qv::migrate
