// The SQL plugin and `sql_batch` through the test host, as the web half's
// integration tests reach them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "testing/cmd_host_client.h"

namespace qv::plugins {
namespace {

namespace json = core::json;
using qv::testing::CmdHost;

constexpr const char* kLoad = R"j({"db":"sqlite:quorvik.db"})j";

// The host reads one request per line; the tests write their arguments
// readably across lines.
std::string one_line(std::string text) {
  // Dropping the breaks keeps the JSON's meaning, because they stand between tokens and not inside
  // strings.
  std::erase(text, '\n');
  return text;
}

// Until the app registers the SQL commands the host answers "not built".
bool registered(CmdHost& host, std::string& error) {
  // Probes with an empty batch. Any reply without the "not built" text counts as registered, even
  // an error about the database, and `error` keeps that text for the caller.
  error = host.error_of(host.call("sql_batch", R"j({"db":"sqlite:quorvik.db","statements":[]})j"));
  return error.find("does not provide the command yet") == std::string::npos;
}

// A macro, because GTEST_SKIP returns from the function it is written in; inside a helper function
// it would leave only the helper and the test would run on.
#define SKIP_UNLESS_REGISTERED(host)                                             \
  do {                                                                           \
    std::string probe_error;                                                     \
    if (!registered(host, probe_error))                                          \
      GTEST_SKIP() << "the SQL commands are not registered in this build yet"; \
  } while (0)

TEST(SqlThroughHost, BatchNeedsTheDatabaseLoadedFirst) {
  CmdHost host;
  std::string before_load;
  // Spelled out instead of using the macro, since the probe's error text is checked next.
  if (!registered(host, before_load)) GTEST_SKIP() << "the SQL commands are not registered in this build yet";
  EXPECT_EQ(before_load, "database is not open: sqlite:quorvik.db");
  auto loaded = host.answer(host.call("plugin:sql|load", kLoad));
  ASSERT_TRUE(loaded.at("ok").as_bool()) << json::serialize(loaded);
  EXPECT_EQ(loaded.at("result"), json::value("sqlite:quorvik.db"));

  auto versions = host.answer(host.call(
      "plugin:sql|select",
      R"j({"db":"sqlite:quorvik.db","query":"SELECT count(*) AS n, max(version) AS v FROM _schema_migrations","values":[]})j"));
  EXPECT_EQ(versions.at("result"), (json::value{json::object{{"n", 14}, {"v", 14}}}));
  struct stat st {};
  ASSERT_EQ(::stat((host.home() / ".local/share/com.tarvell.quorvik/quorvik.db").c_str(), &st), 0);
  // The mask removes the file type bits and leaves the permissions: read and write for the owner
  // alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(SqlThroughHost, AFailingMiddleStatementChangesNothing) {
  CmdHost host;
  SKIP_UNLESS_REGISTERED(host);
  host.answer(host.call("plugin:sql|load", kLoad));
  // `$4` fills both timestamps, so four values serve five columns. Rows a and b have different ids
  // but share the slug `work`, so the second insert fails after the first has run.
  const auto failed = host.error_of(host.call("sql_batch", one_line(R"j({"db":"sqlite:quorvik.db","statements":[
      {"query":"INSERT INTO conversation_tags (id, name, slug, created_at, updated_at) VALUES ($1, $2, $3, $4, $4)","values":["a","Work","work",1]},
      {"query":"INSERT INTO conversation_tags (id, name, slug, created_at, updated_at) VALUES ($1, $2, $3, $4, $4)","values":["b","work","work",2]},
      {"query":"INSERT INTO conversation_tags (id, name, slug, created_at, updated_at) VALUES ($1, $2, $3, $4, $4)","values":["c","Other","other",3]}
    ]})j")));
  EXPECT_NE(failed.find("UNIQUE constraint failed: conversation_tags.slug"), std::string::npos) << failed;
  auto rows = host.answer(host.call(
      "sql_batch", R"j({"db":"sqlite:quorvik.db","statements":[],"select":{"query":"SELECT count(*) AS n FROM conversation_tags"}})j"));
  // Zero rows shows that the insert of `a` was undone and that `c` left nothing behind.
  EXPECT_EQ(rows.at("result"), (json::value{json::object{{"n", 0}}}));
}

TEST(SqlThroughHost, ConcurrentWritersBothSucceed) {
  CmdHost host;
  SKIP_UNLESS_REGISTERED(host);
  host.answer(host.call("plugin:sql|load", kLoad));
  std::vector<int> ids;
  for (int i = 0; i < 16; ++i) {
    const std::string id = "c" + std::to_string(i);
    // All 16 calls are issued before the first answer is awaited, so the batches can overlap. Each
    // one reads before it writes, which is the hard case: in SQLite, a transaction that began as a
    // read can be refused when it turns into a write after another connection has committed.
    ids.push_back(host.call("sql_batch", one_line(R"j({"db":"sqlite:quorvik.db","statements":[
        {"query":"SELECT count(*) FROM local_conversations"},
        {"query":"INSERT INTO local_conversations (id, title, created_at, updated_at) VALUES ($1, $1, 1, 1)","values":[")j" +
                                             id + R"j("]}]})j")));
  }
  for (int id : ids) {
    auto a = host.answer(id);
    EXPECT_TRUE(a.at("ok").as_bool()) << json::serialize(a);
  }
  auto rows = host.answer(host.call(
      "sql_batch", R"j({"db":"sqlite:quorvik.db","statements":[],"select":{"query":"SELECT count(*) AS n FROM local_conversations"}})j"));
  // The ids c0 to c15 are distinct, so a lost write would show as a lower count.
  EXPECT_EQ(rows.at("result"), (json::value{json::object{{"n", 16}}}));
}

}  // namespace
}  // namespace qv::plugins
