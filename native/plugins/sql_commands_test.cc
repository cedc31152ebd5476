/*
 * Runs the SQL commands end to end: JSON arguments go in through a dispatcher, and the reply comes
 * back through a future. The fixture makes its runtime the current one, so that the command bodies
 * move database work to the blocking pool. ok and error wait for the reply and check its kind,
 * which makes each test a plain sequence of calls. The tables used here are never created by the
 * tests; they are there once the database has been loaded.
 */
#include "plugins/sql_commands.h"

#include <gtest/gtest.h>

#include <future>

#include "testing/temp_home.h"

namespace qv::plugins {
namespace {

namespace json = core::json;
using core::ReplyOutcome;
using qv::testing::TempHome;

// The commands as the shell dispatches them: asynchronous bodies on the
// runtime's pool, database work on its blocking pool.
class SqlCommands : public ::testing::Test {
 protected:
  SqlCommands() {
    // The runtime must be current before a command runs, or the database work would run inline
    // instead of on the blocking pool.
    core::Runtime::set_current(&rt_);
    register_sql_commands(bodies_, make_app_sql_registry());
  }
  ~SqlCommands() override {
    // Stop first, then clear: work still in progress must not find the current runtime gone.
    rt_.stop();
    core::Runtime::set_current(nullptr);
  }

  std::future<ReplyOutcome> send(const std::string& name, const std::string& args) {
    // The reply arrives on another thread, possibly after send has returned, so the callback
    // shares ownership of the promise. A second reply would make set_value throw.
    auto promise = std::make_shared<std::promise<ReplyOutcome>>();
    auto future = promise->get_future();
    auto parsed = core::parse_json(args);
    EXPECT_TRUE(parsed) << args;
    core::CommandCall c;
    c.name = name;
    c.args = core::CommandArgs::from_document(std::make_shared<core::ParsedJson>(std::move(parsed).value()), "");
    c.reply = core::Reply([promise](ReplyOutcome o) { promise->set_value(std::move(o)); });
    dispatcher_.submit(std::move(c));
    return future;
  }
  json::value ok(const std::string& name, const std::string& args) {
    auto o = send(name, args).get();
    // EXPECT, because ASSERT needs a function that returns void. The error text is printed to show
    // why a command failed.
    EXPECT_EQ(o.kind, ReplyOutcome::Kind::Json) << name << ": " << o.bytes;
    return o.value;
  }
  std::string error(const std::string& name, const std::string& args) {
    auto o = send(name, args).get();
    EXPECT_EQ(o.kind, ReplyOutcome::Kind::Error) << name;
    return o.bytes;
  }

  TempHome home_;
  core::Runtime rt_{2};
  core::CommandBodies bodies_;
  // Declared last because it refers to the bodies and the runtime; it is therefore also destroyed
  // before them.
  core::CommandDispatcher dispatcher_{bodies_, rt_};
};

TEST_F(SqlCommands, PluginOperationsAnswerInTheClientsShapes) {
  EXPECT_EQ(ok("plugin:sql|load", R"j({"db":"sqlite:quorvik.db"})j"), json::value("sqlite:quorvik.db"));
  // Loading a database that is already open succeeds and gives the same name.
  EXPECT_EQ(ok("plugin:sql|load", R"j({"db":"sqlite:quorvik.db"})j"), json::value("sqlite:quorvik.db"));
  // Four values fill five columns because $4 serves both timestamps. The answer [1, 1] is one
  // changed row and the last insert id 1.
  EXPECT_EQ(ok("plugin:sql|execute",
               R"j({"db":"sqlite:quorvik.db","query":"INSERT INTO conversation_tags (id, name, slug, created_at, updated_at) VALUES ($1, $2, $3, $4, $4)","values":["t1","Work","work",5]})j"),
            (json::value{1, 1}));
  // Only the rows this call changed count, not a DML count left over before
  // a schema statement.
  EXPECT_EQ(ok("plugin:sql|execute",
               R"j({"db":"sqlite:quorvik.db","query":"UPDATE conversation_tags SET sort_index = 0; CREATE TABLE IF NOT EXISTS scratch (x)","values":[]})j")
                .at(0),
            json::value(1));
  EXPECT_EQ(ok("plugin:sql|select",
               R"j({"db":"sqlite:quorvik.db","query":"SELECT slug, id, sort_index FROM conversation_tags","values":[]})j"),
            (json::value{json::object{{"slug", "work"}, {"id", "t1"}, {"sort_index", 0}}}));
  // Object equality ignores the order of keys, so column order needs this separate look at the
  // first key. The call also leaves out values, which is allowed.
  const auto row = ok("plugin:sql|select",
                      R"j({"db":"sqlite:quorvik.db","query":"SELECT slug, id FROM conversation_tags"})j");
  EXPECT_EQ(row.as_array()[0].as_object().begin()->key(), "slug") << "select keeps column order";

  EXPECT_EQ(ok("plugin:sql|close", R"j({"db":"sqlite:quorvik.db"})j"), json::value(true));
  // After the close the name is unknown again, for a query as well as for a second close.
  EXPECT_EQ(error("plugin:sql|select", R"j({"db":"sqlite:quorvik.db","query":"SELECT 1","values":[]})j"),
            "database sqlite:quorvik.db not loaded");
  EXPECT_EQ(error("plugin:sql|close", R"j({"db":"sqlite:quorvik.db"})j"), "database sqlite:quorvik.db not loaded");
  EXPECT_EQ(error("plugin:sql|load", R"j({"db":"sqlite:../escape.db"})j"), "invalid database name: sqlite:../escape.db");
}

TEST_F(SqlCommands, SqlBatchRunsOnAnOpenDatabaseOnly) {
  // Sent before any load, so even an empty batch is refused when its database is not open.
  EXPECT_EQ(error("sql_batch", R"j({"db":"sqlite:quorvik.db","statements":[]})j"),
            "database is not open: sqlite:quorvik.db");
  ok("plugin:sql|load", R"j({"db":"sqlite:quorvik.db"})j");
  // Statements come in two forms, an object with query and values or a pair of text and values,
  // and one batch may mix them. The select runs last and sees both: the row inserted as "T"
  // already has the title "Renamed".
  const auto rows = ok("sql_batch", R"j({"db":"sqlite:quorvik.db","statements":[
      {"query":"INSERT INTO local_conversations (id, title, created_at, updated_at, favorite) VALUES ($1, $2, $3, $3, $4)","values":["c1","T",10,1]},
      ["UPDATE local_conversations SET title = $1 WHERE id = $2", ["Renamed", "c1"]]
    ],"select":{"query":"SELECT id, title, favorite FROM local_conversations"}})j");
  EXPECT_EQ(rows, (json::value{json::object{{"favorite", 1}, {"id", "c1"}, {"title", "Renamed"}}}));
  // A null select counts as no select, and an empty batch still answers with an empty array.
  EXPECT_EQ(ok("sql_batch", R"j({"db":"sqlite:quorvik.db","statements":[],"select":null})j"), json::value(json::array{}));
}

TEST_F(SqlCommands, MalformedStatementsAreRefusedBeforeAnythingRuns) {
  ok("plugin:sql|load", R"j({"db":"sqlite:quorvik.db"})j");
  // The first statement is valid and the second lacks its query. The error has to name both the
  // argument and the missing field.
  const auto missing_query = error(
      "sql_batch",
      R"j({"db":"sqlite:quorvik.db","statements":[{"query":"INSERT INTO conversation_tags (id, name, slug, created_at, updated_at) VALUES ('a','a','a',1,1)"},{"values":[]}]})j");
  EXPECT_TRUE(missing_query.starts_with("invalid args `statements` for command `sql_batch`: ")) << missing_query;
  EXPECT_NE(missing_query.find("query"), std::string::npos) << missing_query;
  EXPECT_TRUE(error("sql_batch", R"j({"db":"sqlite:quorvik.db","statements":{}})j")
                  .starts_with("invalid args `statements` for command `sql_batch`: "));
  // Each argument is reported under its own name, here db.
  EXPECT_TRUE(error("sql_batch", R"j({"statements":[]})j").starts_with("invalid args `db` for command `sql_batch`: "));
  // A count of 0 shows that the valid first insert was not run either.
  EXPECT_EQ(ok("plugin:sql|select", R"j({"db":"sqlite:quorvik.db","query":"SELECT count(*) AS n FROM conversation_tags"})j"),
            (json::value{json::object{{"n", 0}}}));
}

}  // namespace
}  // namespace qv::plugins
