/*
 * Runs the migrations on real files under a temporary home and checks the result through SQL
 * queries. `LocalDatabase` offers query helpers that look the database up in the registry, so a
 * test calls `load()` before using them. Its tests cover a fresh file, a reopened one, a failing
 * migration and an upgrade from version 8. `Cascades` loads and seeds linked rows in its setup,
 * then checks what deletes remove and which duplicates the schema refuses.
 */
#include "plugins/sql_migrations.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "plugins/sql_registry.h"
#include "plugins/sql_run.h"
#include "testing/temp_home.h"

namespace qv::plugins {
namespace {

using qv::testing::TempHome;

// Loading is left to each test and not done in a setup step, because some tests first prepare an
// older file or use a registry of their own.
class LocalDatabase : public ::testing::Test {
 protected:
  // Rows of a query on the loaded local database.
  json::array rows(const std::string& query, json::array values = {}) {
    // EXPECT with an early return, because ASSERT works only in functions that return void. A
    // failed query marks the test as failed and yields no rows.
    auto db = registry_->find(kLocalDatabaseName);
    EXPECT_NE(db, nullptr);
    if (!db) return {};
    auto r = sql_select(*db, query, values);
    EXPECT_TRUE(r) << query << ": " << (r ? "" : r.error());
    return r ? std::move(r).value() : json::array{};
  }
  // Hands the error back where `rows()` reports it as a test failure, so tests can also expect a
  // statement to fail. Call `load()` first: the result of `find()` is dereferenced at once.
  core::Status exec(const std::string& query, json::array values = {}) {
    auto r = sql_execute(*registry_->find(kLocalDatabaseName), query, values);
    if (!r) return core::err(std::move(r).error());
    return core::ok_status();
  }
  // Returns -1 when the query fails, so a missing table is not mistaken for an empty one. The name
  // is joined into the SQL because SQLite cannot bind a table name as a parameter.
  std::int64_t count(const std::string& table) {
    auto r = rows("SELECT count(*) AS n FROM " + table);
    return r.empty() ? -1 : r[0].at("n").as_int64();
  }
  std::set<std::string> names_of(const std::string& type) {
    std::set<std::string> out;
    for (auto& r : rows("SELECT name FROM sqlite_master WHERE type = $1", {json::value(type)})) {
      out.insert(std::string(r.at("name").as_string()));
    }
    return out;
  }
  std::set<std::string> columns_of(const std::string& table) {
    std::set<std::string> out;
    for (auto& r : rows("SELECT name FROM pragma_table_info($1)", {json::value(table)})) {
      out.insert(std::string(r.at("name").as_string()));
    }
    return out;
  }
  // A failed ASSERT returns from this helper only; the calling test continues.
  void load() {
    auto loaded = registry_->load(kLocalDatabaseName);
    ASSERT_TRUE(loaded) << loaded.error();
  }

  // Declared before the registry, so the home exists when the registry is built and is destroyed
  // after it.
  TempHome home_;
  std::shared_ptr<SqlRegistry> registry_ = make_app_sql_registry();
};

TEST_F(LocalDatabase, AFreshDatabaseReachesVersion14WithoutFolders) {
  load();
  auto versions = rows("SELECT version, description FROM _schema_migrations ORDER BY version");
  ASSERT_EQ(versions.size(), 14u);
  // Index i must hold version i + 1, which rules out gaps as well as a wrong order.
  for (std::size_t i = 0; i < versions.size(); ++i) {
    EXPECT_EQ(versions[i].at("version").as_int64(), static_cast<std::int64_t>(i + 1));
    EXPECT_EQ(versions[i].at("description").as_string(), local_database_migrations()[i].description);
  }
  const auto tables = names_of("table");
  // Migration 8 created this table and migration 9 dropped it again.
  EXPECT_FALSE(tables.count("conversation_folders"));
  for (const char* t : {"local_conversations", "local_messages", "agent_runs", "tool_events", "artifacts",
                        "file_baselines", "message_baselines", "conversation_tags", "conversation_tag_links",
                        "message_transcripts"}) {
    EXPECT_TRUE(tables.count(t)) << t;
  }
  // Compares the exact set, so a leftover `folder_id` fails as surely as a missing column: 10
  // columns come from migration 1 and 7 from later ones.
  EXPECT_EQ(columns_of("local_conversations"),
            (std::set<std::string>{"id", "title", "agent_snapshot_json", "model", "status", "last_run_status",
                                   "local_only", "schema_version", "created_at", "updated_at", "favorite",
                                   "workspace_id", "pinned_at", "origin", "origin_id", "origin_meta_json",
                                   "model_binding_json"}));
  EXPECT_TRUE(columns_of("file_baselines").count("kept_at"));
  EXPECT_TRUE(columns_of("file_baselines").count("snapshot"));
  EXPECT_TRUE(columns_of("message_baselines").count("snapshot"));
  const auto indexes = names_of("index");
  // Checks presence only, because `sqlite_master` also lists the indexes SQLite makes itself for
  // primary keys and UNIQUE columns.
  for (const char* i :
       {"idx_local_conversations_updated", "idx_local_conversations_workspace", "idx_local_conversations_origin",
        "idx_local_messages_sequence", "idx_agent_runs_conversation", "idx_agent_runs_message",
        "idx_tool_events_run_sequence", "idx_tool_events_message", "idx_tool_events_conversation",
        "idx_artifacts_run_path", "idx_artifacts_message", "idx_artifacts_conversation",
        "idx_message_baselines_message", "idx_message_baselines_msg", "idx_conversation_tag_links_tag",
        "idx_message_transcripts_conversation"}) {
    EXPECT_TRUE(indexes.count(i)) << i;
  }
  EXPECT_FALSE(indexes.count("idx_conversation_folders_workspace"));
  EXPECT_EQ(count("conversation_tags"), 0);
  EXPECT_EQ(count("conversation_tag_links"), 0);

  struct stat st {};
  ASSERT_EQ(::stat((home_.data_dir() / "quorvik.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // SQLite normally removes the WAL file when the last connection closes, so this is checked while
  // the database is still loaded.
  ASSERT_EQ(::stat((home_.data_dir() / "quorvik.db-wal").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(rows("PRAGMA journal_mode")[0].at("journal_mode"), json::value("wal"));
}

TEST_F(LocalDatabase, ReopeningRunsNoMigrationAgainAndAnEditedOneIsRefused) {
  load();
  const auto before = rows("SELECT version, applied_at FROM _schema_migrations ORDER BY version");
  ASSERT_TRUE(registry_->close(std::nullopt));
  registry_ = make_app_sql_registry();
  load();
  // Equal `applied_at` values show that the records were kept and not written anew.
  EXPECT_EQ(rows("SELECT version, applied_at FROM _schema_migrations ORDER BY version"), before);

  auto db = open_sqlite_file(home_.data_dir() / "quorvik.db");
  ASSERT_TRUE(db);
  std::vector<Migration> edited(local_database_migrations().begin(), local_database_migrations().end());
  // Index 1 is version 2. The different column spelling changes the hash, while version 1 still
  // matches and is skipped, so the error names migration 2. The SQL itself never runs.
  edited[1].sql = "ALTER TABLE local_conversations ADD COLUMN favourite INTEGER;";
  auto s = run_migrations(db->get(), edited);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "migration 2 was previously applied but has been modified");
}

TEST_F(LocalDatabase, AFailingMigrationStopsAtTheLastGoodVersionAndFailsTheLoad) {
  // In migration 2 the first statement succeeds and the second names a table that does not exist,
  // so there is real work to roll back. Migration 3 is valid and shows that the run stops at the
  // failure.
  const std::array<Migration, 3> list = {{
      {1, "one", "CREATE TABLE one (x INTEGER);"},
      {2, "two", "CREATE TABLE two (x INTEGER); INSERT INTO missing VALUES (1);"},
      {3, "three", "CREATE TABLE three (x INTEGER);"},
  }};
  SqlRegistry registry({{"sqlite:broken.db", list}});
  auto loaded = registry.load("sqlite:broken.db");
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(loaded.error().starts_with("while executing migration 2: error returned from database: ("))
      << loaded.error();
  EXPECT_EQ(registry.find("sqlite:broken.db"), nullptr);

  // Opens the file directly, which runs no migrations, to see exactly what the failed load left
  // behind.
  auto db = SqlDatabase::open(home_.data_dir() / "broken.db");
  ASSERT_TRUE(db);
  auto recorded = sql_select(**db, "SELECT version FROM _schema_migrations", {});
  ASSERT_TRUE(recorded);
  EXPECT_EQ(*recorded, (json::array{json::object{{"version", 1}}}));
  // Table `two` would remain if the rollback were missing, and `three` would exist if the run had
  // gone on.
  auto tables = sql_select(**db, "SELECT name FROM sqlite_master WHERE name IN ('two', 'three')", {});
  EXPECT_TRUE(tables->empty()) << "migration 2 was not rolled back";
}

TEST_F(LocalDatabase, AVersion8DatabaseTurnsItsFoldersIntoTags) {
  {
    // The inner scope ends the lease and then the pool before `load()` opens the same file.
    std::filesystem::create_directories(home_.data_dir());
    auto db = SqlDatabase::open(home_.data_dir() / "quorvik.db");
    ASSERT_TRUE(db);
    auto lease = (*db)->acquire();
    ASSERT_TRUE(lease);
    // The first 8 entries leave the database just before folders become tags.
    ASSERT_TRUE(run_migrations(lease->get(), local_database_migrations().first(8)));
    // Folders f1 and f2 differ in workspace, letter case and spaces, yet both reduce to the slug
    // `work`. Their smallest sort index and earliest creation time sit in different rows, so
    // copying a single folder would not give the expected tag.
    ASSERT_TRUE(sqlite_exec(lease->get(), R"sql(
      INSERT INTO conversation_folders (id, workspace_id, name, sort_index, created_at, updated_at) VALUES
        ('f2', 'ws-a', 'Work', 3, 200, 900),
        ('f1', 'ws-b', ' work ', 5, 100, 400),
        ('f3', 'ws-a', 'Other', 1, 300, 300);
      INSERT INTO local_conversations (id, title, created_at, updated_at, workspace_id, folder_id) VALUES
        ('c1', 'in Work', 1111, 1111, 'ws-a', 'f2'),
        ('c2', 'in work', 2222, 2222, 'ws-b', 'f1'),
        ('c3', 'unfiled', 3333, 3333, 'ws-a', NULL);
    )sql"));
  }
  load();
  EXPECT_EQ(rows("SELECT id, slug, sort_index, created_at, updated_at, color FROM conversation_tags ORDER BY slug"),
            (json::array{
                json::object{{"color", nullptr}, {"created_at", 300}, {"id", "f3"}, {"slug", "other"},
                             {"sort_index", 1}, {"updated_at", 300}},
                json::object{{"color", nullptr}, {"created_at", 100}, {"id", "f1"}, {"slug", "work"},
                             {"sort_index", 3}, {"updated_at", 900}},
            }));
  // c1 was in folder f2 but links to tag f1, because the join goes through the slug and the merged
  // tag took the smaller id. c3 had no folder and gets no link. Each link takes its conversation's
  // creation time.
  EXPECT_EQ(rows("SELECT conversation_id, tag_id, created_at FROM conversation_tag_links ORDER BY conversation_id"),
            (json::array{
                json::object{{"conversation_id", "c1"}, {"tag_id", "f1"}, {"created_at", 1111}},
                json::object{{"conversation_id", "c2"}, {"tag_id", "f1"}, {"created_at", 2222}},
            }));
  EXPECT_FALSE(names_of("table").count("conversation_folders"));
  EXPECT_FALSE(columns_of("local_conversations").count("folder_id"));
  // Dropping the column must not lose conversations, including the unfiled one.
  EXPECT_EQ(count("local_conversations"), 3);
}

// A conversation with two turns' worth of rows hanging on its second message.
class Cascades : public LocalDatabase {
 protected:
  // Parents are inserted before their children, because these foreign keys are checked as each
  // statement ends. The run, tool event, artifact, message baseline and transcript all belong to
  // m2; m1 has nothing attached, and the file baseline depends on the conversation alone.
  void SetUp() override {
    load();
    ASSERT_TRUE(exec(R"sql(
      INSERT INTO local_conversations (id, title, created_at, updated_at) VALUES ('c', 't', 1, 1);
      INSERT INTO local_messages (id, conversation_id, role, content_json, status, sequence, created_at, updated_at)
        VALUES ('m1', 'c', 'user', '"hi"', 'done', 0, 1, 1), ('m2', 'c', 'assistant', '"yo"', 'done', 1, 1, 1);
      INSERT INTO agent_runs (id, conversation_id, assistant_message_id, route, status, started_at, updated_at)
        VALUES ('r', 'c', 'm2', 'local', 'done', 1, 1);
      INSERT INTO tool_events (id, run_id, conversation_id, message_id, step, name, args_json, status, sequence,
                               created_at, updated_at)
        VALUES ('r:tool:1', 'r', 'c', 'm2', 0, 'read', '{}', 'done', 0, 1, 1);
      INSERT INTO artifacts (id, conversation_id, run_id, message_id, path, filename, kind, created_at)
        VALUES ('r:artifact:0', 'c', 'r', 'm2', '/w/a.txt', 'a.txt', 'file', 1);
      INSERT INTO message_baselines (conversation_id, message_id, path, captured_at) VALUES ('c', 'm2', '/w/a', 1);
      INSERT INTO file_baselines (conversation_id, path, captured_at) VALUES ('c', '/w/a', 1);
      INSERT INTO message_transcripts (message_id, conversation_id, transcript_json, created_at)
        VALUES ('m2', 'c', '[]', 1);
      INSERT INTO conversation_tags (id, name, slug, created_at, updated_at) VALUES ('t', 'Work', 'work', 1, 1);
      INSERT INTO conversation_tag_links (conversation_id, tag_id, created_at) VALUES ('c', 't', 1);
    )sql"));
  }
};

TEST_F(Cascades, DeletingAMessageRemovesWhatHangsOnIt) {
  ASSERT_TRUE(exec("DELETE FROM local_messages WHERE id = 'm2'"));
  for (const char* t : {"agent_runs", "tool_events", "artifacts", "message_baselines", "message_transcripts"}) {
    EXPECT_EQ(count(t), 0) << t;
  }
  EXPECT_EQ(count("local_conversations"), 1);
  EXPECT_EQ(count("local_messages"), 1);
  // Survives because its key names the conversation and no message.
  EXPECT_EQ(count("file_baselines"), 1);
}

TEST_F(Cascades, DeletingAConversationKeepsItsTagLinks) {
  ASSERT_TRUE(exec("DELETE FROM local_conversations WHERE id = 'c'"));
  for (const char* t : {"local_messages", "agent_runs", "tool_events", "artifacts", "message_baselines",
                        "file_baselines", "message_transcripts"}) {
    EXPECT_EQ(count(t), 0) << t;
  }
  // The link table has no foreign keys, so its row outlives the conversation; code that reads
  // links has to expect this.
  EXPECT_EQ(count("conversation_tag_links"), 1);
}

TEST_F(Cascades, UniqueRulesOfTheSchema) {
  // m2 already holds sequence 1 in conversation c, so m3 is refused although its id is new. The
  // next insert uses the same number in conversation d and succeeds.
  auto taken = exec(
      "INSERT INTO local_messages (id, conversation_id, role, content_json, status, sequence, created_at, updated_at)"
      " VALUES ('m3', 'c', 'user', '\"x\"', 'done', 1, 1, 1)");
  ASSERT_FALSE(taken);
  EXPECT_NE(taken.error().find("UNIQUE constraint failed"), std::string::npos) << taken.error();
  EXPECT_TRUE(exec("INSERT INTO local_conversations (id, title, created_at, updated_at) VALUES ('d', 't', 1, 1);"
                   "INSERT INTO local_messages (id, conversation_id, role, content_json, status, sequence,"
                   " created_at, updated_at) VALUES ('m4', 'd', 'user', '\"x\"', 'done', 1, 1, 1)"));

  EXPECT_TRUE(exec("INSERT INTO local_conversations (id, title, created_at, updated_at) VALUES"
                   " ('n1', 't', 1, 1), ('n2', 't', 1, 1)"))
      << "native conversations never conflict";
  EXPECT_TRUE(exec("INSERT INTO local_conversations (id, title, created_at, updated_at, origin, origin_id)"
                   " VALUES ('i1', 't', 1, 1, 'other-client', 'x')"));
  // Only the id differs from i1; the repeated `origin` and `origin_id` pair is what fails.
  EXPECT_FALSE(exec("INSERT INTO local_conversations (id, title, created_at, updated_at, origin, origin_id)"
                    " VALUES ('i2', 't', 1, 1, 'other-client', 'x')"));

  // The id and name are new, so the slug causes the conflict. The constraint compares the slug as
  // given and does not derive it from the name.
  EXPECT_FALSE(exec("INSERT INTO conversation_tags (id, name, slug, created_at, updated_at)"
                    " VALUES ('t2', '  WORK ', 'work', 1, 1)"));
  // The id and sequence 9 are unused, which leaves the unknown conversation as the reason for the
  // refusal.
  EXPECT_FALSE(exec("INSERT INTO local_messages (id, conversation_id, role, content_json, status, sequence,"
                    " created_at, updated_at) VALUES ('m5', 'nope', 'user', '\"x\"', 'done', 9, 1, 1)"))
      << "foreign keys are on";
}

}  // namespace
}  // namespace qv::plugins
