#include "migrate/zcode_sessions.h"

#include <algorithm>
#include <system_error>

#include "core/command_error.h"
#include "migrate/cursor_sessions.h"
#include "migrate/source_db.h"

namespace qv::migrate {

namespace fs = std::filesystem;
namespace json = core::json;

namespace {

bool has_column(const std::vector<std::string>& columns, std::string_view name) {
  return std::find(columns.begin(), columns.end(), name) != columns.end();
}

std::string list_sql(const std::vector<std::string>& columns) {
  const std::string task_type = has_column(columns, "task_type") ? "s.task_type" : "NULL";
  return "SELECT s.id AS id, s.title AS title, s.directory AS directory,\n"
         "       s.time_created AS created, s.time_updated AS updated,\n"
         "       s.time_archived AS archived, " +
         task_type +
         " AS task_type, s.version AS version,\n"
         "       (SELECT count(*) FROM message m\n"
         "         WHERE m.session_id = s.id AND json_extract(m.data, '$.role') = 'user'\n"
         "           AND COALESCE(json_extract(m.data, '$.semantics.kind'), 'user_prompt')\n"
         "               IN ('user_prompt', 'slash_command')) AS turns\n"
         "  FROM session s\n"
         " WHERE " +
         zcode_session_filter(columns) +
         "\n"
         " ORDER BY s.time_updated DESC";
}

std::string row_order(const std::vector<std::string>& columns) {
  return has_column(columns, "sequence") ? "sequence IS NULL, sequence, time_created, rowid" : "time_created, rowid";
}

// A text field: the text, or null when it cannot be read.
json::value text_field(const SqlRow& row, std::string_view column) {
  auto r = column_text(row, column);
  return r.ok ? json::value(std::move(*r.value)) : json::value(nullptr);
}

json::value integer_field(const SqlRow& row, std::string_view column) {
  auto r = column_integer(row, column);
  return r.ok ? json::value(*r.value) : json::value(nullptr);
}

json::object zcode_row(std::string id, json::value message_id, json::value time_created, std::string data) {
  json::object o;
  o["id"] = std::move(id);
  o["message_id"] = std::move(message_id);
  o["time_created"] = std::move(time_created);
  o["data"] = std::move(data);
  return o;
}

}  // namespace

std::set<std::string> zcode_deleted_task_ids(const HomeLookup& home) {
  std::set<std::string> deleted;
  auto h = home();
  if (!h) return deleted;
  fs::path base = *h;
  if (auto dir = env_nonempty("ZCODE_DATA_BASE_DIR")) {
    base = *dir;
  } else if (auto text = read_small_file(*h / ".zcode" / "v2" / "setting.json")) {
    if (auto configured = json_text_at(*text, "/dataBaseDir")) base = *configured;
  }
  const fs::path index = base / ".zcode" / "v2" / "tasks-index.sqlite";
  if (!regular_file(index)) return deleted;
  auto db = open_migration_db(index.string(), "ZCode");
  if (!db) return deleted;
  auto rows = db->query_all("SELECT DISTINCT task_id FROM tasks WHERE deleted = 1");
  if (!rows) return deleted;
  for (const auto& values : rows->rows) {
    auto id = column_text_at(SqlRow(rows->columns, values), 0);
    if (id.ok) deleted.insert(std::move(*id.value));
  }
  db->close();
  return deleted;
}

core::Result<json::array> zcode_sessions(const HomeLookup& home) {
  auto path = zcode_session_db_path(home);
  if (!path) return core::err(std::move(path).error());
  if (!regular_file(*path)) {
    return core::err(core::coded_error(core::CommandErrorCode::NOT_FOUND, "ZCode session database not found"));
  }
  const std::set<std::string> deleted = zcode_deleted_task_ids(home);
  auto db = open_migration_db(path->string(), "ZCode");
  if (!db) return core::err(std::move(db).error());
  auto list = db->query_all(list_sql(db->table_columns("session")));
  if (!list) return core::err("failed to read the ZCode session list: " + list.error());
  db->close();

  json::array out;
  out.reserve(list->rows.size());
  for (const auto& values : list->rows) {
    const SqlRow row(list->columns, values);
    auto id = column_text(row, "id");
    if (!id.ok) continue;
    auto turns = column_integer(row, "turns");
    if (!turns.ok || *turns.value <= 0) continue;
    if (deleted.contains(*id.value)) continue;
    json::object o;
    o["id"] = *id.value;
    o["title"] = text_field(row, "title");
    o["directory"] = text_field(row, "directory");
    o["created_at"] = integer_field(row, "created");
    o["updated_at"] = integer_field(row, "updated");
    auto archived = column_integer_opt(row, "archived");
    o["archived"] = archived.ok && archived.value.has_value();
    auto task_type = column_text_opt(row, "task_type");
    o["task_type"] = task_type.ok && task_type.value ? json::value(*task_type.value) : json::value(nullptr);
    o["turns"] = *turns.value;
    o["version"] = text_field(row, "version");
    out.push_back(std::move(o));
  }
  return out;
}

core::Result<json::object> zcode_bundle(std::string_view session_id, const HomeLookup& home) {
  if (!valid_session_id(session_id)) {
    return core::err(core::coded_error(core::CommandErrorCode::INVALID_ARGUMENT,
                                       "invalid session id: " + std::string(session_id)));
  }
  auto path = zcode_session_db_path(home);
  if (!path) return core::err(std::move(path).error());
  auto db = open_migration_db(path->string(), "ZCode");
  if (!db) return core::err(std::move(db).error());

  const std::string id(session_id);
  const std::string message_order = row_order(db->table_columns("message"));
  const std::string part_order = row_order(db->table_columns("part"));
  auto messages = db->query_all("SELECT id, time_created, data FROM message WHERE session_id = ? ORDER BY " +
                                    message_order,
                                {id});
  if (!messages) return core::err(std::move(messages).error());
  json::array message_rows;
  for (const auto& values : messages->rows) {
    const SqlRow row(messages->columns, values);
    auto mid = column_text(row, "id");
    if (!mid.ok) continue;
    json::value created = integer_field(row, "time_created");
    auto data = column_text(row, "data");
    if (!data.ok) continue;
    message_rows.push_back(zcode_row(std::move(*mid.value), nullptr, std::move(created), std::move(*data.value)));
  }
  if (message_rows.empty()) {
    return core::err(core::coded_error(core::CommandErrorCode::NOT_FOUND,
                                       "ZCode session " + id + " is no longer in the database"));
  }
  auto parts = db->query_all("SELECT id, message_id, time_created, data FROM part WHERE session_id = ? ORDER BY " +
                                 part_order,
                             {id});
  if (!parts) return core::err(std::move(parts).error());
  json::array part_rows;
  for (const auto& values : parts->rows) {
    const SqlRow row(parts->columns, values);
    auto data = column_text(row, "data");
    if (!data.ok) continue;
    auto pid = column_text(row, "id");
    if (!pid.ok) continue;
    json::value message_id = text_field(row, "message_id");
    json::value created = integer_field(row, "time_created");
    std::string payload = std::move(*data.value);
    if (payload.size() > kMaxPartDataBytes) {
      payload = "{\"type\":\"oversized\",\"bytes\":" + std::to_string(payload.size()) + "}";
    }
    part_rows.push_back(zcode_row(std::move(*pid.value), std::move(message_id), std::move(created), std::move(payload)));
  }
  db->close();
  json::object out;
  out["messages"] = std::move(message_rows);
  out["parts"] = std::move(part_rows);
  return out;
}

}  // namespace qv::migrate
