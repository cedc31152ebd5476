/*
 * Exercises the database layer directly, without the command layer on top. The fixture loads one
 * database through a SqlRegistry and runs batches on it: a list of statements, then an optional
 * select whose rows are the answer. The tests cover how JSON values are bound and read back, how
 * parameters are numbered, and that a batch takes effect as a whole or not at all. The last tests
 * need no open database and check column type names and the rules for database names.
 */
#include <gtest/gtest.h>

#include <thread>

#include "plugins/sql_registry.h"
#include "plugins/sql_run.h"
#include "testing/temp_home.h"

namespace qv::plugins {
namespace {

using core::SqlStatement;
using qv::testing::TempHome;

class SqlBatch : public ::testing::Test {
 protected:
  void SetUp() override {
    // load must come first, as find only hands out what the registry already holds.
    ASSERT_TRUE(registry_.load("sqlite:batch.db"));
    db_ = registry_.find("sqlite:batch.db");
    // Column i has INTEGER affinity, so SQLite converts what is stored there; x has no type. The
    // UNIQUE on u gives the failure tests a way to break a batch.
    ASSERT_TRUE(run_sql_batch(*db_,
                              {{"CREATE TABLE t (id INTEGER PRIMARY KEY, i INTEGER, x, u TEXT UNIQUE)", {}}},
                              std::nullopt));
  }
  core::Result<json::array> batch(std::vector<SqlStatement> statements, std::optional<SqlStatement> select) {
    return run_sql_batch(*db_, statements, select);
  }
  json::array all() { return *batch({}, SqlStatement{"SELECT i, x, u FROM t ORDER BY id", {}}); }

  // Declaration order matters: members are destroyed in reverse, so the database pointer and the
  // registry go before the temporary home.
  TempHome home_;
  SqlRegistry registry_;
  std::shared_ptr<SqlDatabase> db_;
};

struct BindCase {
  const char* name;
  json::value value;
  json::value read_back;  // the value of column `i` (INTEGER affinity)
  const char* stored_type;
  friend void PrintTo(const BindCase& c, std::ostream* os) { *os << c.name; }
};

class Binding : public SqlBatch, public ::testing::WithParamInterface<BindCase> {};

TEST_P(Binding, StoresAndReadsBackByTheTables) {
  const auto& p = GetParam();
  auto rows = batch({{"INSERT INTO t (i) VALUES ($1)", {p.value}}},
                    SqlStatement{"SELECT i, typeof(i) AS type FROM t", {}});
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].at("i"), p.read_back);
  EXPECT_EQ((*rows)[0].at("type"), json::value(p.stored_type));
  // The number's JSON kind is checked too, so that 2 read back as 2.0 would not pass for an
  // integer.
  if (p.read_back.is_double()) {
    EXPECT_TRUE((*rows)[0].at("i").is_double());
  }
  if (p.read_back.is_int64()) {
    EXPECT_TRUE((*rows)[0].at("i").is_int64());
  }
}

// Booleans are bound as the texts "true" and "false", which the column's affinity cannot turn into
// numbers. 2.0 loses its empty fraction and is stored as integer 2, while 1.5 stays real.
// 9007199254740993 has no exact double, so the literal already rounds to 9007199254740992 before
// it is bound.
INSTANTIATE_TEST_SUITE_P(
    Values, Binding,
    ::testing::Values(BindCase{"true_as_text", true, "true", "text"},
                      BindCase{"false_as_text", false, "false", "text"},
                      BindCase{"one_as_integer", 1, 1, "integer"},
                      BindCase{"whole_double_as_integer", 2.0, 2, "integer"},
                      BindCase{"fraction_as_real", 1.5, 1.5, "real"},
                      BindCase{"null", nullptr, nullptr, "null"},
                      BindCase{"text", "abc", "abc", "text"},
                      BindCase{"object_as_json_text", json::object{{"a", 1}, {"b", json::array{true, 1.5}}},
                               R"({"a":1,"b":[true,1.5]})", "text"},
                      BindCase{"big_number_as_float", 9007199254740993.0, 9007199254740992LL, "integer"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SqlBatch, ParametersArePositional) {
  // $1 may appear twice and take one value both times, and ?3 picks the third value by its number.
  auto rows = batch({}, SqlStatement{"SELECT $1 AS a, $1 AS b, ?3 AS c", {"first", "second", "third"}});
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(*rows, (json::array{json::object{{"a", "first"}, {"b", "first"}, {"c", "third"}}}));
  // Bare question marks take the values from left to right.
  auto bare = batch({}, SqlStatement{"SELECT ? AS a, ? AS b", {"first", "second"}});
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_EQ(*bare, (json::array{json::object{{"a", "first"}, {"b", "second"}}}));

  // The digits are the index: $2 looks for a second value although it is the only parameter in the
  // text, so it does not pick up "only".
  auto missing = batch({}, SqlStatement{"SELECT $2 AS a", {"only"}});
  ASSERT_TRUE(missing);
  EXPECT_TRUE((*missing)[0].at("a").is_null()) << "a parameter without a value reads as NULL";

  // Both name styles are refused, each with its own text; only numbers and bare question marks are
  // accepted.
  auto named = batch({}, SqlStatement{"SELECT :name", {"x"}});
  ASSERT_FALSE(named);
  EXPECT_EQ(named.error(), "unsupported SQL parameter format: :name");
  auto dollar_name = batch({}, SqlStatement{"SELECT $name", {"x"}});
  ASSERT_FALSE(dollar_name);
  EXPECT_EQ(dollar_name.error(), "parameters with non-integer names are not currently supported: name");
}

TEST_F(SqlBatch, ConvertsSelectedValues) {
  // 1e999 overflows to infinity, which JSON cannot express, and x'ff' is not valid UTF-8, so both
  // come back as null. A blob becomes an array of byte values, and an empty text stays "" rather
  // than null.
  auto rows = batch({}, SqlStatement{"SELECT x'00ff' AS blob, 1e999 AS inf, 2.5 AS real, 7 AS int, NULL AS nul,"
                                     " CAST(x'ff' AS TEXT) AS bad_text, '' AS empty",
                                     {}});
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(*rows, (json::array{json::object{{"bad_text", nullptr}, {"blob", json::array{0, 255}},
                                             {"empty", ""}, {"inf", nullptr}, {"int", 7}, {"nul", nullptr},
                                             {"real", 2.5}}}));
}

TEST_F(SqlBatch, RowKeysAreSortedAndALaterColumnOfTheSameNameWins) {
  // Three columns give two keys: the second b replaces 1 with 3, and a comes first although it was
  // selected after b.
  auto rows = batch({}, SqlStatement{"SELECT 1 AS b, 2 AS a, 3 AS b", {}});
  ASSERT_TRUE(rows);
  const auto& row = (*rows)[0].as_object();
  ASSERT_EQ(row.size(), 2u);
  EXPECT_EQ(row.begin()->key(), "a");
  EXPECT_EQ(row.at("b"), json::value(3));
}

TEST_F(SqlBatch, EmptyBatchesAndEmptySelectsAnswerAnEmptyArray) {
  auto none = batch({}, std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // A select without matches is a success with no rows, not an error.
  auto no_rows = batch({}, SqlStatement{"SELECT * FROM t WHERE id = $1", {42}});
  ASSERT_TRUE(no_rows);
  EXPECT_TRUE(no_rows->empty());
}

TEST_F(SqlBatch, AFailingStatementChangesNothing) {
  ASSERT_TRUE(batch({{"INSERT INTO t (u) VALUES ('kept')", {}}}, std::nullopt));
  // "a" goes in, "kept" collides with the row from the earlier batch, and "c" comes after the
  // failure. Only the earlier row may remain, so the insert of "a" has to be undone.
  auto failed = batch({{"INSERT INTO t (u) VALUES ($1)", {"a"}},
                       {"INSERT INTO t (u) VALUES ($1)", {"kept"}},
                       {"INSERT INTO t (u) VALUES ($1)", {"c"}}},
                      SqlStatement{"SELECT count(*) AS n FROM t", {}});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("error returned from database: (code: 2067) UNIQUE constraint failed"))
      << failed.error();
  EXPECT_EQ(all(), (json::array{json::object{{"i", nullptr}, {"u", "kept"}, {"x", nullptr}}}));

  // A failing select discards the writes before it as well.
  auto bad_select = batch({{"INSERT INTO t (u) VALUES ('d')", {}}}, SqlStatement{"SELECT nope FROM t", {}});
  ASSERT_FALSE(bad_select);
  // Still one row: the insert of 'd' succeeded and was undone because the select failed.
  EXPECT_EQ(all().size(), 1u);
  // The connection is usable again afterwards.
  EXPECT_TRUE(batch({{"INSERT INTO t (u) VALUES ('e')", {}}}, std::nullopt));
  EXPECT_EQ(all().size(), 2u);
}

TEST_F(SqlBatch, ConcurrentWritersBothSucceed) {
  constexpr int kBatches = 40;
  // The two tags keep the values apart (a0 to a39, b0 to b39), so UNIQUE never fails here and any
  // error comes from the threads competing.
  auto writer = [this](std::string tag, std::vector<std::string>& failures) {
    for (int i = 0; i < kBatches; ++i) {
      // A read before the write: with a deferred transaction this is where a
      // second writer would fail instead of waiting.
      auto r = batch({{"SELECT count(*) FROM t", {}},
                      {"INSERT INTO t (u) VALUES ($1)", {tag + std::to_string(i)}},
                      {"UPDATE t SET i = coalesce(i, 0) + 1 WHERE u = $1", {tag + std::to_string(i)}}},
                     std::nullopt);
      if (!r) failures.push_back(r.error());
    }
  };
  // One list per thread needs no lock; both are read only after the joins.
  std::vector<std::string> failures_a, failures_b;
  std::thread a(writer, "a", std::ref(failures_a));
  std::thread b(writer, "b", std::ref(failures_b));
  a.join();
  b.join();
  // front() on an empty list would be undefined, but gtest evaluates the streamed message only
  // when the check fails.
  EXPECT_TRUE(failures_a.empty()) << failures_a.front();
  EXPECT_TRUE(failures_b.empty()) << failures_b.front();
  EXPECT_EQ(all().size(), 2u * kBatches);
}

// The mapping covers a fixed set of names; one outside it is an error that quotes the name, not a
// fallback to text.
TEST(ColumnKind, UnknownTypeNamesFail) {
  EXPECT_EQ(*column_kind("DATETIME"), ColumnKind::Text);
  EXPECT_EQ(*column_kind("NUMERIC"), ColumnKind::Integer);
  EXPECT_EQ(*column_kind("BOOLEAN"), ColumnKind::Boolean);
  auto unknown = column_kind("VARCHAR");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "unsupported column type: VARCHAR");
}

struct NameCase {
  const char* db;
  bool accepted;
  friend void PrintTo(const NameCase& c, std::ostream* os) { *os << c.db; }
};

class DatabaseNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(DatabaseNames, OnlyPlainFileNamesInTheDataFolder) {
  // A new home for each case, so the expected folder belongs to this case alone.
  TempHome home;
  auto path = resolve_database_path(GetParam().db);
  EXPECT_EQ(path.ok(), GetParam().accepted) << GetParam().db;
  if (path) {
    // An accepted file lies directly in the data folder, not in a folder below it.
    EXPECT_EQ(path->parent_path(), home.data_dir());
  } else {
    EXPECT_EQ(path.error(), std::string("invalid database name: ") + GetParam().db);
  }
}

// The prefix "sqlite:" is required and a name must follow it. Both kinds of slash, ".." and
// SQLite's ":memory:" are refused.
INSTANTIATE_TEST_SUITE_P(Names, DatabaseNames,
                         ::testing::Values(NameCase{"sqlite:quorvik.db", true}, NameCase{"sqlite:other", true},
                                           NameCase{"quorvik.db", false}, NameCase{"sqlite:", false},
                                           NameCase{"sqlite:../quorvik.db", false},
                                           NameCase{"sqlite:a/b.db", false}, NameCase{"sqlite:/etc/x.db", false},
                                           NameCase{"sqlite:..", false}, NameCase{"sqlite::memory:", false},
                                           NameCase{"sqlite:a\\b.db", false}, NameCase{"postgres:x", false}));

}  // namespace
}  // namespace qv::plugins
