/*
 * Checks the argument readers mostly through the exact text of their rejections, so a change of
 * wording or of the order of checks shows up here. Most tests build a CommandCall from JSON text
 * with call_with, read one key or a declared struct, and compare the value or the error. The later
 * tests go through decode_record, first with a local record and then with SqlStatement as an
 * element of a list. Some expected errors are produced by the single-key readers, which ties the
 * struct-based reads to the same texts.
 */
#include "core/args.h"

#include <gtest/gtest.h>

#include <array>

#include "core/sql_statement.h"

namespace qv::core {
namespace {

// The arguments come as text because a repeated key can be expressed only there. The text must
// parse: EXPECT_TRUE records a failure but doesn't stop the function, and the parsed value is
// taken next.
CommandCall call_with(std::string name, std::string_view args_json) {
  auto parsed = parse_json(args_json);
  EXPECT_TRUE(parsed.ok()) << args_json;
  CommandCall c;
  c.name = std::move(name);
  c.args = CommandArgs::from_document(std::make_shared<ParsedJson>(std::move(parsed).value()), "");
  return c;
}

TEST(Args, MissingKeyNamesCommandAndKey) {
  auto c = call_with("hooks_read", "{}");
  auto r = arg_string(c, "source");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "invalid args `source` for command `hooks_read`: command hooks_read missing required key source");
}

// Uses an optional reader on purpose: a bytes payload must be an error there too, not an argument
// that wasn't given.
TEST(Args, BytesPayloadIsRefusedForEveryKey) {
  CommandCall c;
  c.name = "secret_get";
  c.args = CommandArgs::from_bytes("raw");
  auto r = arg_optional_string(c, "key");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "invalid args `key` for command `secret_get`: command secret_get expected a value for key key but the IPC "
            "call used a bytes payload");
}

TEST(Args, NullIsAbsentForOptionalKeysOnly) {
  auto c = call_with("hooks_read", R"({"source":"user","workspaceRoot":null})");
  auto opt = arg_optional_string(c, "workspaceRoot");
  ASSERT_TRUE(opt.ok());
  EXPECT_FALSE(opt->has_value());
  // The same null under a required reader reaches the string decoder, so the reason is a wrong
  // type and not a missing key.
  auto c2 = call_with("hooks_read", R"({"source":null})");
  EXPECT_EQ(arg_string(c2, "source").error(),
            "invalid args `source` for command `hooks_read`: invalid type: null, expected a string");
}

TEST(Args, KeyGivenTwiceIsRefused) {
  auto c = call_with("secret_get", R"({"key":"a","key":"b"})");
  EXPECT_EQ(arg_string(c, "key").error(), "invalid args `key` for command `secret_get`: duplicate field `key`");
}

// The json text means different things to its two users: UnsignedArg takes a single value to place
// under a key, SqlStatementErrors the whole argument object.
struct TypeCase {
  const char* json;
  const char* reason;
};
class UnsignedArg : public ::testing::TestWithParam<TypeCase> {};
TEST_P(UnsignedArg, RefusesWhatDoesNotFitU64) {
  auto c = call_with("baseline_capture", std::string(R"({"budgetBytes":)") + GetParam().json + "}");
  auto r = arg_u64(c, "budgetBytes");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), std::string("invalid args `budgetBytes` for command `baseline_capture`: ") + GetParam().reason);
}
// -1 is an integer outside the range, so it is an invalid value, while the other rows are invalid
// types. 18446744073709551616 is 2^64, one more than a u64 holds; it arrives as a double, hence
// the floating point text with rounded digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnsignedArg,
    ::testing::Values(TypeCase{"-1", "invalid value: integer `-1`, expected u64"},
                      TypeCase{"1.5", "invalid type: floating point `1.5`, expected u64"},
                      TypeCase{"18446744073709551616",
                               "invalid type: floating point `18446744073709552000.0`, expected u64"},
                      TypeCase{"\"5\"", "invalid type: string \"5\", expected u64"},
                      TypeCase{"true", "invalid type: boolean `true`, expected u64"},
                      TypeCase{"[]", "invalid type: sequence, expected u64"},
                      TypeCase{"{}", "invalid type: map, expected u64"}));

// Covers both ends of u64, then 4294967296, which is 2^32 and so one above the largest u32.
TEST(Args, UnsignedAcceptsTheWholeRange) {
  auto c = call_with("x", R"({"a":0,"b":18446744073709551615})");
  EXPECT_EQ(*arg_u64(c, "a"), 0u);
  EXPECT_EQ(*arg_u64(c, "b"), 18446744073709551615ull);
  EXPECT_EQ(arg_u32(call_with("x", R"({"a":4294967296})"), "a").error(),
            "invalid args `a` for command `x`: invalid value: integer `4294967296`, expected u32");
}

// Parsing turns the JSON escapes into a real quote and newline, and the description must escape
// them again.
TEST(Args, TextDescriptionEscapesLikeTheReader) {
  auto c = call_with("x", R"({"a":"q\"\n"})");
  EXPECT_EQ(arg_u64(c, "a").error(), "invalid args `a` for command `x`: invalid type: string \"q\\\"\\n\", expected u64");
}

// SqlStatement, decoded as an element of `statements`.
Result<std::vector<SqlStatement>> statements_of(std::string_view args_json) {
  auto c = call_with("sql_batch", args_json);
  // The context is passed on so that each statement gets its own position in the document. Without
  // it a key repeated inside one statement would go unnoticed.
  return read_arg<std::vector<SqlStatement>>(c, "statements", [](const json::value& v, const RecordContext& ctx) {
    return decode_list<SqlStatement>(v, ctx, decode_sql_statement);
  });
}

// Arguments declared as a struct read like the key-by-key reads they
// replace: declared order decides which failure is reported.
struct DeclaredArgs {
  std::string id;
  std::uint64_t rid = 0;
  // The std::optional type alone makes this argument optional, since arg_field picks the reader
  // from the member's type.
  std::optional<bool> flag;
  std::optional<std::vector<std::string>> names;
};

// The order of this list decides which failure is reported, whatever the order of the JSON keys.
Result<DeclaredArgs> read_declared(const CommandCall& c) {
  return read_args<DeclaredArgs>(c, {arg_field("id", &DeclaredArgs::id), arg_field("rid", &DeclaredArgs::rid),
                                     arg_field("flag", &DeclaredArgs::flag), arg_field("names", &DeclaredArgs::names)});
}

TEST(DeclaredArgs, FillTheStructAndReportTheFirstFailureInDeclaredOrder) {
  // The keys stand in another order than the declared one, which must not matter, and the null
  // flag must come out as not given.
  auto ok = read_declared(call_with("demo", R"({"names":["a"],"rid":7,"id":"x","flag":null})"));
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok->id, "x");
  EXPECT_EQ(ok->rid, 7u);
  EXPECT_FALSE(ok->flag.has_value());
  EXPECT_EQ(ok->names, std::vector<std::string>{"a"});

  // Both are wrong; "id" comes first, as with arg_string before arg_u64.
  auto bad = read_declared(call_with("demo", R"({"rid":-1,"id":5})"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), arg_string(call_with("demo", R"({"id":5})"), "id").error());
  // Now id is good while rid and flag are both bad, so rid, declared earlier, must be the one
  // reported.
  auto second = read_declared(call_with("demo", R"({"rid":-1,"id":"x","flag":"no"})"));
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), arg_u64(call_with("demo", R"({"rid":-1})"), "rid").error());
  auto optional = read_declared(call_with("demo", R"({"rid":1,"id":"x","flag":"no"})"));
  ASSERT_FALSE(optional.ok());
  EXPECT_EQ(optional.error(), arg_optional_bool(call_with("demo", R"({"flag":"no"})"), "flag").error());
}

// Optional keys read into plain members keep the struct's defaults when
// absent or null, and fail with the optional reader's text otherwise.
struct DefaultedArgs {
  // Both defaults differ from false and zero, so a member that was wrongly overwritten with an
  // empty value would be seen.
  bool all = true;
  std::uint64_t budget = 42;
};

TEST(DeclaredArgs, DefaultedFieldsKeepTheInitializerWhenAbsentOrNull) {
  auto read = [](const char* json) {
    return read_args<DefaultedArgs>(call_with("demo", json), {arg_field_or_default("all", &DefaultedArgs::all),
                                                              arg_field_or_default("budget", &DefaultedArgs::budget)});
  };
  for (const char* json : {"{}", R"({"all":null,"budget":null})"}) {
    auto r = read(json);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r->all) << json;
    EXPECT_EQ(r->budget, 42u) << json;
  }
  // False and zero are given values and must replace the defaults, not be mistaken for absent
  // ones.
  auto given = read(R"({"all":false,"budget":0})");
  ASSERT_TRUE(given.ok()) << given.error();
  EXPECT_FALSE(given->all);
  EXPECT_EQ(given->budget, 0u);
  // The budget stands first in the JSON, but all is declared first, so its failure is the one
  // expected.
  auto bad = read(R"({"budget":-1,"all":"yes"})");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), arg_optional_bool(call_with("demo", R"({"all":"yes"})"), "all").error());
  // Here all is read without error, then the repeated budget is refused although its reader treats
  // the key as optional.
  auto twice = read(R"({"all":true,"budget":1,"budget":2})");
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.error(), "invalid args `budget` for command `demo`: duplicate field `budget`");
}

// An optional record field takes null as none and a value of another type as
// the reader's type error.
struct Labelled {
  std::string name;
  std::optional<std::string> label;
};

TEST(RecordField, OptionalMembersTakeNullAsNone) {
  auto decode = [](const char* json) {
    auto parsed = parse_json(json);
    EXPECT_TRUE(parsed.ok());
    Labelled rec;
    // The label starts out filled so that the null case proves a reset. Had it been empty, a field
    // that was merely skipped would look the same.
    rec.label = "preset";
    // record_field keeps a reference to rec, so rec must outlive these fields and be read only
    // after decode_record has run.
    const std::array<FieldSpec, 2> fields{
        {record_field("name", true, rec, &Labelled::name), record_field("label", false, rec, &Labelled::label)}};
    // An empty context has no document, so repeated keys aren't detected in this test.
    auto reason = decode_record(parsed->value, RecordContext{}, "Labelled", fields);
    return std::make_pair(reason, rec);
  };
  auto [none_reason, none] = decode(R"({"name":"a","label":null})");
  EXPECT_FALSE(none_reason.has_value());
  EXPECT_FALSE(none.label.has_value());
  // The array form fills the fields by position: "b" goes to name and "x" to label.
  auto [given_reason, given] = decode(R"(["b","x"])");
  EXPECT_FALSE(given_reason.has_value());
  EXPECT_EQ(given.name, "b");
  EXPECT_EQ(given.label, "x");
  EXPECT_EQ(decode(R"({"name":"a","label":5})").first, "invalid type: integer `5`, expected a string");
  EXPECT_EQ(decode(R"({"label":"x"})").first, "missing field `name`");
}

// The five statements cover values absent, empty and filled, the last with an unknown key that is
// ignored, then the array form without and with its optional second element.
TEST(SqlStatementDecode, ObjectAndArrayForms) {
  auto r = statements_of(R"({"statements":[{"query":"a"},{"query":"b","values":[]},
      {"query":"c","values":[1,"a",null,true,{"k":1}],"extra":1},["d"],["e",[2]]]})");
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->size(), 5u);
  EXPECT_EQ((*r)[0].query, "a");
  EXPECT_TRUE((*r)[0].values.empty());
  EXPECT_TRUE((*r)[1].values.empty());
  // Comparing the JSON text checks that mixed kinds, null and a nested object come through in
  // order and unchanged.
  EXPECT_EQ(to_json((*r)[2].values), R"([1,"a",null,true,{"k":1}])");
  EXPECT_EQ((*r)[3].query, "d");
  EXPECT_TRUE((*r)[3].values.empty());
  EXPECT_EQ(to_json((*r)[4].values), "[2]");
}

class SqlStatementErrors : public ::testing::TestWithParam<TypeCase> {};
TEST_P(SqlStatementErrors, ReaderTexts) {
  auto r = statements_of(GetParam().json);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), std::string("invalid args `statements` for command `sql_batch`: ") + GetParam().reason);
}
// The rows fail at different depths: an object in place of the list stops in decode_list, a bare
// string or a wrong length in decode_record, and a wrong member type in that field's decoder. In
// the row with two statements the first is good, so the repeated values key must be found at the
// second one's position.
INSTANTIATE_TEST_SUITE_P(
    Cases, SqlStatementErrors,
    ::testing::Values(
        TypeCase{R"({"statements":[{"values":[]}]})", "missing field `query`"},
        TypeCase{R"({"statements":[[]]})", "invalid length 0, expected struct SqlStatement with 2 elements"},
        TypeCase{R"({"statements":[["a",[],3]]})", "invalid length 3, expected fewer elements in array"},
        TypeCase{R"({"statements":["select 1"]})", "invalid type: string \"select 1\", expected struct SqlStatement"},
        TypeCase{R"({"statements":[{"query":"a","query":"b"}]})", "duplicate field `query`"},
        TypeCase{R"({"statements":[{"query":"a"},{"query":"b","values":[],"values":[1]}]})", "duplicate field `values`"},
        TypeCase{R"({"statements":[{"query":5}]})", "invalid type: integer `5`, expected a string"},
        TypeCase{R"({"statements":[{"query":"a","values":{}}]})", "invalid type: map, expected a sequence"},
        TypeCase{R"({"statements":{}})", "invalid type: map, expected a sequence"}));

// Only the record's own keys are tested for repetition. The repeated k lies deeper, inside a bound
// value, so it passes and the last value, 2, is kept.
TEST(SqlStatementDecode, RepeatedKeysInsideBoundValuesAreNotTheRecordsConcern) {
  auto r = statements_of(R"({"statements":[{"query":"a","values":[{"k":1,"k":2}]}]})");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(to_json((*r)[0].values), R"([{"k":2}])");
}

}  // namespace
}  // namespace qv::core
