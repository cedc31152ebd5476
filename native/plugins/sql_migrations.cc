/*
 * Brings a database up to date by running the SQL literals below, each identified by its version
 * and by a SHA-256 of its text. `run_migrations` reads the recorded versions once, sorts the given
 * list, then skips, refuses or applies each entry in turn. `apply` puts a migration and its record
 * into one transaction, so the schema and the record table move together. The hash covers the
 * whole literal, so changing even a comment or a space in a recorded migration makes the next run
 * refuse it.
 */
#include "plugins/sql_migrations.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "plugins/sqlite_handles.h"

namespace qv::plugins {
namespace {

// Deletes cascade down from conversation to message to run to tool event and artifact. The unique
// index on messages allows a sequence number once per conversation, while two conversations may
// both use number 0. Likewise a run can list a given path only once among its artifacts.
constexpr std::string_view kV1 = R"sql(
-- Local history: conversations, their messages, runs, tool events and artifacts.
PRAGMA foreign_keys = ON;

CREATE TABLE IF NOT EXISTS local_conversations (
  id TEXT PRIMARY KEY NOT NULL,
  title TEXT NOT NULL,
  agent_snapshot_json TEXT,
  model TEXT,
  status TEXT NOT NULL DEFAULT 'active',
  last_run_status TEXT,
  local_only INTEGER NOT NULL DEFAULT 1,
  schema_version INTEGER NOT NULL DEFAULT 1,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_local_conversations_updated ON local_conversations (updated_at DESC);

CREATE TABLE IF NOT EXISTS local_messages (
  id TEXT PRIMARY KEY NOT NULL,
  conversation_id TEXT NOT NULL REFERENCES local_conversations (id) ON DELETE CASCADE,
  role TEXT NOT NULL,
  content_json TEXT NOT NULL,
  status TEXT NOT NULL,
  model TEXT,
  process_json TEXT,
  usage_json TEXT,
  error_json TEXT,
  sequence INTEGER NOT NULL,
  stopped INTEGER NOT NULL DEFAULT 0,
  interrupted INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_local_messages_sequence ON local_messages (conversation_id, sequence);

CREATE TABLE IF NOT EXISTS agent_runs (
  id TEXT PRIMARY KEY NOT NULL,
  conversation_id TEXT NOT NULL REFERENCES local_conversations (id) ON DELETE CASCADE,
  assistant_message_id TEXT NOT NULL REFERENCES local_messages (id) ON DELETE CASCADE,
  route TEXT NOT NULL,
  status TEXT NOT NULL,
  usage_json TEXT,
  error_json TEXT,
  started_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  completed_at INTEGER
);
CREATE INDEX IF NOT EXISTS idx_agent_runs_conversation ON agent_runs (conversation_id, started_at);

CREATE TABLE IF NOT EXISTS tool_events (
  id TEXT PRIMARY KEY NOT NULL,
  run_id TEXT NOT NULL REFERENCES agent_runs (id) ON DELETE CASCADE,
  conversation_id TEXT NOT NULL REFERENCES local_conversations (id) ON DELETE CASCADE,
  message_id TEXT NOT NULL REFERENCES local_messages (id) ON DELETE CASCADE,
  step INTEGER NOT NULL,
  name TEXT NOT NULL,
  args_json TEXT NOT NULL,
  status TEXT NOT NULL,
  error TEXT,
  duration_ms INTEGER,
  sources_json TEXT,
  meta_json TEXT,
  sequence INTEGER NOT NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_tool_events_run_sequence ON tool_events (run_id, sequence);

CREATE TABLE IF NOT EXISTS artifacts (
  id TEXT PRIMARY KEY NOT NULL,
  conversation_id TEXT NOT NULL REFERENCES local_conversations (id) ON DELETE CASCADE,
  run_id TEXT NOT NULL REFERENCES agent_runs (id) ON DELETE CASCADE,
  message_id TEXT NOT NULL REFERENCES local_messages (id) ON DELETE CASCADE,
  path TEXT NOT NULL,
  filename TEXT NOT NULL,
  bytes INTEGER NOT NULL DEFAULT 0,
  kind TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_artifacts_run_path ON artifacts (run_id, path);
)sql";

// SQLite adds a NOT NULL column to an existing table only with a non-null default; rows already
// there read 0.
constexpr std::string_view kV2 = R"sql(
ALTER TABLE local_conversations ADD COLUMN favorite INTEGER NOT NULL DEFAULT 0;
)sql";

constexpr std::string_view kV3 = R"sql(
-- Existing rows keep NULL; the web half fills them with the default workspace.
ALTER TABLE local_conversations ADD COLUMN workspace_id TEXT;
CREATE INDEX IF NOT EXISTS idx_local_conversations_workspace ON local_conversations (workspace_id);
)sql";

// Nullable and without a default, so existing rows read NULL here.
constexpr std::string_view kV4 = R"sql(
ALTER TABLE local_conversations ADD COLUMN pinned_at INTEGER;
)sql";

// The primary key allows one baseline per file and conversation. It starts with `conversation_id`,
// so it also serves the cascade from a deleted conversation.
constexpr std::string_view kV5 = R"sql(
CREATE TABLE IF NOT EXISTS file_baselines (
  conversation_id TEXT NOT NULL REFERENCES local_conversations (id) ON DELETE CASCADE,
  path TEXT NOT NULL,
  content TEXT,
  bytes INTEGER NOT NULL DEFAULT 0,
  skipped TEXT,
  captured_at INTEGER NOT NULL,
  PRIMARY KEY (conversation_id, path)
);
)sql";

// Like `file_baselines`, but with the message in the key, so the same path can be stored once for
// each message of a conversation.
constexpr std::string_view kV6 = R"sql(
CREATE TABLE IF NOT EXISTS message_baselines (
  conversation_id TEXT NOT NULL REFERENCES local_conversations (id) ON DELETE CASCADE,
  message_id TEXT NOT NULL REFERENCES local_messages (id) ON DELETE CASCADE,
  path TEXT NOT NULL,
  content TEXT,
  bytes INTEGER NOT NULL DEFAULT 0,
  skipped TEXT,
  captured_at INTEGER NOT NULL,
  PRIMARY KEY (conversation_id, message_id, path)
);
CREATE INDEX IF NOT EXISTS idx_message_baselines_message ON message_baselines (conversation_id, message_id);
)sql";

// The same `origin` and `origin_id` pair can be stored once. SQLite treats NULLs in a unique index
// as distinct, so rows with an origin but no `origin_id` do not conflict with each other.
constexpr std::string_view kV7 = R"sql(
-- Native conversations keep origin NULL and stay out of the unique index.
ALTER TABLE local_conversations ADD COLUMN origin TEXT;
ALTER TABLE local_conversations ADD COLUMN origin_id TEXT;
ALTER TABLE local_conversations ADD COLUMN origin_meta_json TEXT;
CREATE UNIQUE INDEX IF NOT EXISTS idx_local_conversations_origin
  ON local_conversations (origin, origin_id) WHERE origin IS NOT NULL;
)sql";

// Needed on a fresh database too, although migration 9 removes these folders again: its SQL reads
// this table and `folder_id`. The column has no foreign key, so nothing ties a conversation to an
// existing folder.
constexpr std::string_view kV8 = R"sql(
CREATE TABLE IF NOT EXISTS conversation_folders (
  id TEXT PRIMARY KEY NOT NULL,
  workspace_id TEXT NOT NULL,
  name TEXT NOT NULL,
  sort_index INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_conversation_folders_workspace ON conversation_folders (workspace_id);
ALTER TABLE local_conversations ADD COLUMN folder_id TEXT;
)sql";

// The copying must come before the drops, because both inserts read the folders and the second
// also reads `folder_id`. Folders are grouped by trimmed, lower-cased name: ids a and b, sort
// indexes 4 and 2, created at 10 and 20, updated at 30 and 50 give one tag with id a, sort index
// 2, created at 10 and updated at 50. The link table declares no foreign keys, so deleting a
// conversation or a tag leaves its links in place.
constexpr std::string_view kV9 = R"sql(
CREATE TABLE IF NOT EXISTS conversation_tags (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  slug TEXT NOT NULL UNIQUE,
  color TEXT,
  sort_index INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS conversation_tag_links (
  conversation_id TEXT NOT NULL,
  tag_id TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  PRIMARY KEY (conversation_id, tag_id)
);
CREATE INDEX IF NOT EXISTS idx_conversation_tag_links_tag ON conversation_tag_links (tag_id);

-- One tag per folder name, across workspaces. MIN(id) makes the bare name
-- column come from the folder with the smallest id.
INSERT OR IGNORE INTO conversation_tags (id, name, slug, color, sort_index, created_at, updated_at)
  SELECT MIN(id), name, lower(trim(name)), NULL, MIN(sort_index), MIN(created_at), MAX(updated_at)
  FROM conversation_folders
  GROUP BY lower(trim(name));

-- Links go through the name: the tag id is the smallest id of the name group.
INSERT OR IGNORE INTO conversation_tag_links (conversation_id, tag_id, created_at)
  SELECT c.id, t.id, c.created_at
  FROM local_conversations c
  JOIN conversation_folders f ON f.id = c.folder_id
  JOIN conversation_tags t ON t.slug = lower(trim(f.name))
  WHERE c.folder_id IS NOT NULL;

DROP INDEX IF EXISTS idx_conversation_folders_workspace;
DROP TABLE IF EXISTS conversation_folders;
ALTER TABLE local_conversations DROP COLUMN folder_id;
)sql";

// `idx_message_baselines_message` starts with `conversation_id` and so cannot serve a lookup by
// message alone; the similarly named `idx_message_baselines_msg` does that. `run_id` needs no new
// index, because existing ones on tool events and artifacts already start with it.
constexpr std::string_view kV10 = R"sql(
-- Every child column of a cascading foreign key gets an index that starts
-- with it, so a parent delete does not scan the child table.
CREATE INDEX IF NOT EXISTS idx_tool_events_message ON tool_events (message_id);
CREATE INDEX IF NOT EXISTS idx_tool_events_conversation ON tool_events (conversation_id);
CREATE INDEX IF NOT EXISTS idx_agent_runs_message ON agent_runs (assistant_message_id);
CREATE INDEX IF NOT EXISTS idx_artifacts_message ON artifacts (message_id);
CREATE INDEX IF NOT EXISTS idx_artifacts_conversation ON artifacts (conversation_id);
CREATE INDEX IF NOT EXISTS idx_message_baselines_msg ON message_baselines (message_id);
)sql";

constexpr std::string_view kV11 = R"sql(
ALTER TABLE file_baselines ADD COLUMN kept_at INTEGER;
)sql";

constexpr std::string_view kV12 = R"sql(
-- Relative snapshot keys; existing rows keep their inline content.
ALTER TABLE file_baselines ADD COLUMN snapshot TEXT;
ALTER TABLE message_baselines ADD COLUMN snapshot TEXT;
)sql";

// The primary key allows one transcript per message and already serves the cascade from messages,
// so only `conversation_id` needs an index of its own.
constexpr std::string_view kV13 = R"sql(
CREATE TABLE IF NOT EXISTS message_transcripts (
  message_id TEXT PRIMARY KEY NOT NULL REFERENCES local_messages (id) ON DELETE CASCADE,
  conversation_id TEXT NOT NULL REFERENCES local_conversations (id) ON DELETE CASCADE,
  transcript_json TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_message_transcripts_conversation ON message_transcripts (conversation_id);
)sql";

constexpr std::string_view kV14 = R"sql(
ALTER TABLE local_conversations ADD COLUMN model_binding_json TEXT;
)sql";

// Adding a migration means raising the array size as well: too small does not compile, and too
// large adds an entry with version 0 and no SQL. Version n sits at index n - 1, which the tests
// rely on when they take the first 8. Descriptions are stored but not hashed, so rewording one is
// not refused, and databases that already recorded it keep the old text.
constexpr std::array<Migration, 14> kLocalMigrations = {{
    {1, "local conversations, runs, tools and artifacts", kV1},
    {2, "local conversation favorite flag", kV2},
    {3, "local conversation workspace ownership", kV3},
    {4, "local conversation pinned timestamp", kV4},
    {5, "per-conversation file baselines for cumulative diff", kV5},
    {6, "per-turn file baselines for conversation-level rewind", kV6},
    {7, "conversation origin for imports from other clients", kV7},
    {8, "conversation folders inside a workspace", kV8},
    {9, "conversation tags replace folders (many-to-many, workspace-free)", kV9},
    {10, "indexes on foreign-key child columns so cascading deletes stop scanning", kV10},
    {11, "kept_at on file baselines: the user accepted this file's changes", kV11},
    {12, "baselines point at byte-exact snapshots on disk, so revert has no size limit", kV12},
    {13, "verbatim per-turn transcripts so the next turn replays history exactly as sent", kV13},
    {14, "per-conversation model binding (group, model, thinking effort)", kV14},
}};

// Writes two lower-case digits per byte, so a 32-byte digest becomes 64 characters. The result is
// compared as plain text with stored checksums, so its format must not change.
std::string sha256_hex(std::string_view text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    // The high half comes first and zeros are kept: byte 0x0F becomes "0f".
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xF];
  }
  return out;
}

struct Recorded {
  std::int64_t version;
  std::string checksum;
};

// Creates the record table if needed, so a new database yields an empty list and not an error.
// This happens before any migration's transaction, so the table remains even when the first
// migration fails.
core::Result<std::vector<Recorded>> recorded_migrations(sqlite3* db) {
  const std::string create = "CREATE TABLE IF NOT EXISTS " + std::string(kMigrationsTable) +
                             " (version INTEGER PRIMARY KEY, description TEXT NOT NULL, checksum TEXT NOT NULL, "
                             "applied_at INTEGER NOT NULL)";
  if (auto s = sqlite_exec(db, create); !s) return core::err(std::move(s).error());
  const std::string query = "SELECT version, checksum FROM " + std::string(kMigrationsTable) + " ORDER BY version";
  sqlite3_stmt* raw = nullptr;
  if (int rc = sqlite3_prepare_v2(db, query.c_str(), -1, &raw, nullptr); rc != SQLITE_OK) {
    return core::err(sqlite_error_text(db, rc));
  }
  SqliteStatement stmt(raw);
  std::vector<Recorded> out;
  int rc;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    // SQLite owns this text and may discard it at the next step, so it is copied into the record's
    // string at once. A NULL column comes back as a null pointer, from which a std::string must
    // not be built.
    const auto* sum = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 1));
    out.push_back({sqlite3_column_int64(stmt.get(), 0), sum ? sum : ""});
  }
  // The loop ends on anything but a row. Accepting an error here would return a shortened list,
  // and migrations already applied would run again.
  if (rc != SQLITE_DONE) return core::err(sqlite_error_text(db, rc));
  return out;
}

// Either the schema change and its record are both committed or neither is. The migration's SQL
// must not contain its own BEGIN or COMMIT: a nested BEGIN fails, and a COMMIT would end the
// transaction before the record is written.
core::Status apply(sqlite3* db, const Migration& m, const std::string& checksum) {
  // IMMEDIATE takes the write lock up front, so a competing writer is met here and not halfway
  // through the schema change.
  if (auto s = sqlite_exec(db, "BEGIN IMMEDIATE"); !s) return s;
  // Callers build the error text as the argument, before the ROLLBACK runs; reading it afterwards
  // could give the rollback's message instead of the real cause.
  auto fail = [db, &m](std::string text) -> core::Status {
    sqlite_exec(db, "ROLLBACK");
    return core::err("while executing migration " + std::to_string(m.version) + ": " + text);
  };
  if (auto s = sqlite_exec(db, m.sql); !s) return fail(std::move(s).error());
  const std::string insert = "INSERT INTO " + std::string(kMigrationsTable) +
                             " (version, description, checksum, applied_at) VALUES (?1, ?2, ?3, ?4)";
  sqlite3_stmt* raw = nullptr;
  if (int rc = sqlite3_prepare_v2(db, insert.c_str(), -1, &raw, nullptr); rc != SQLITE_OK) {
    return fail(sqlite_error_text(db, rc));
  }
  SqliteStatement stmt(raw);
  sqlite3_bind_int64(stmt.get(), 1, m.version);
  // A string_view need not end in a zero byte, so its length is passed; the checksum below is a
  // std::string and can use -1.
  sqlite3_bind_text(stmt.get(), 2, m.description.data(), static_cast<int>(m.description.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(stmt.get(), 3, checksum.c_str(), -1, SQLITE_TRANSIENT);
  // Stored as milliseconds since the Unix epoch.
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  sqlite3_bind_int64(stmt.get(), 4, now.count());
  if (int rc = sqlite3_step(stmt.get()); rc != SQLITE_DONE) return fail(sqlite_error_text(db, rc));
  // A COMMIT can fail and leave the transaction open, for instance when the database is busy, so
  // this path rolls back too.
  if (auto s = sqlite_exec(db, "COMMIT"); !s) return fail(std::move(s).error());
  return core::ok_status();
}

}  // namespace

// The span points at a static array, so callers may keep it for the life of the program.
std::span<const Migration> local_database_migrations() { return kLocalMigrations; }

// Recorded versions that `list` does not contain are ignored. Checks and changes are interleaved:
// with 1 and 3 recorded and 3 edited, version 2 is applied first and only then is 3 refused.
// Versions in `list` must be unique, because a second pending entry with the same number breaks
// the record table's primary key and is rolled back.
core::Status run_migrations(sqlite3* db, std::span<const Migration> list) {
  auto recorded = recorded_migrations(db);
  if (!recorded) return core::err(std::move(recorded).error());
  std::vector<const Migration*> ordered;
  for (const Migration& m : list) ordered.push_back(&m);
  // Sorts pointers, so the caller's list keeps its order and no entry is copied.
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const Migration* a, const Migration* b) { return a->version < b->version; });
  for (const Migration* m : ordered) {
    const std::string checksum = sha256_hex(m->sql);
    auto it = std::find_if(recorded->begin(), recorded->end(),
                           [m](const Recorded& r) { return r.version == m->version; });
    if (it != recorded->end()) {
      if (it->checksum != checksum) {
        return core::err("migration " + std::to_string(m->version) + " was previously applied but has been modified");
      }
      continue;
    }
    // Stops at the first failure, since later migrations may build on this one.
    if (auto s = apply(db, *m, checksum); !s) return s;
  }
  return core::ok_status();
}

}  // namespace qv::plugins
