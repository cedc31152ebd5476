// The id and file-name rules against the case table the page's name
// functions run too (web/src/skills/names.test.ts), so the two halves
// cannot drift apart.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/json.h"
#include "skills/skill_paths.h"

namespace qv::skills {
namespace {

namespace json = boost::json;

// Parses the table on the first call and keeps it for the rest of the process, so the tests share
// one document. A file that cannot be opened gives empty text, on which the parse throws and the
// calling test fails.
const json::object& table() {
  static const json::object doc = [] {
    std::ifstream in(std::string(QV_SOURCE_DIR) + "/tests/corpus/skills/names.json", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return json::parse(text.str()).as_object();
  }();
  return doc;
}

// Takes JSON strings only, so a column that may be null is checked with is_null before it comes
// here.
std::string text(const json::value& v) { return std::string(v.as_string()); }

TEST(SkillNameTable, NativeIdRuleAnswersTheTable) {
  const auto& rows = table().at("skillIds").as_array();
  // A loop over an empty table would pass without checking a single rule.
  ASSERT_GT(rows.size(), 10u);
  for (const auto& row : rows) {
    const std::string input = text(row.at("input"));
    SCOPED_TRACE("id \"" + input + "\"");
    auto id = validate_skill_id(input);
    if (row.at("native").is_null()) {
      ASSERT_FALSE(id) << *id;
      // The message quotes the id as it was given, white space included, though the check itself
      // runs on the trimmed text.
      EXPECT_EQ(id.error(), "INVALID_ARGUMENT: invalid skill id: " + input);
    } else {
      ASSERT_TRUE(id) << id.error();
      // The accepted id is the trimmed one, so this column can differ from the input by its
      // surrounding white space.
      EXPECT_EQ(*id, text(row.at("native")));
    }
  }
}

TEST(SkillNameTable, EveryIdThePageMakesIsANativeIdAsItStands) {
  for (const auto& row : table().at("skillIds").as_array()) {
    for (const char* column : {"fromName", "folder"}) {
      const std::string made = text(row.at(column));
      if (made.empty()) continue;  // the page refuses an empty id itself
      SCOPED_TRACE(std::string(column) + " \"" + made + "\"");
      auto id = validate_skill_id(made);
      ASSERT_TRUE(id) << id.error();
      // Equality shows that the trim found nothing to remove, so both halves use the same bytes
      // for the id.
      EXPECT_EQ(*id, made);
    }
  }
}

TEST(SkillNameTable, NativeFileRuleAnswersTheTable) {
  const auto& rows = table().at("fileNames").as_array();
  ASSERT_GT(rows.size(), 10u);
  for (const auto& row : rows) {
    const std::string input = text(row.at("input"));
    SCOPED_TRACE("file \"" + input + "\"");
    auto rel = skill_file_rel_path(input);
    if (row.at("native").is_null()) {
      ASSERT_FALSE(rel) << rel->string();
      EXPECT_EQ(rel.error(), "INVALID_ARGUMENT: invalid file name: " + input);
    } else {
      ASSERT_TRUE(rel) << rel.error();
      // generic_string joins the segments with "/" on each platform, which is the form the table
      // uses.
      EXPECT_EQ(rel->generic_string(), text(row.at("native")));
    }
  }
}

TEST(SkillNameTable, EveryPathThePageNormalisesIsANativeFileName) {
  for (const auto& row : table().at("fileNames").as_array()) {
    // A null here means the row has no normalised path to try.
    if (row.at("normalized").is_null()) continue;
    const std::string path = text(row.at("normalized"));
    SCOPED_TRACE("normalized \"" + path + "\"");
    auto rel = skill_file_rel_path(path);
    ASSERT_TRUE(rel) << rel.error();
    // The path is split and joined again on the way, so equal text means it was already in the
    // form the native rule builds.
    EXPECT_EQ(rel->generic_string(), path);
  }
}

}  // namespace
}  // namespace qv::skills
