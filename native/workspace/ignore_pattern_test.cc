#include "workspace/ignore_pattern.h"

#include <gtest/gtest.h>

namespace qv::workspace {
namespace {

struct TrimCase {
  const char* line;
  const char* pattern;
};

class TrimIgnoreLine : public ::testing::TestWithParam<TrimCase> {};

TEST_P(TrimIgnoreLine, KeepsWhatGitKeeps) { EXPECT_EQ(trim_ignore_line(GetParam().line), GetParam().pattern); }

INSTANTIATE_TEST_SUITE_P(Cases, TrimIgnoreLine,
                         ::testing::Values(TrimCase{"a   ", "a"}, TrimCase{"a\\ ", "a\\ "},
                                           TrimCase{"b.txt\\  ", "b.txt\\ "}, TrimCase{"x\\\\ ", "x\\\\"},
                                           TrimCase{"t\t", "t\t"}, TrimCase{"t\t  ", "t\t"},
                                           TrimCase{"a\\", "a\\"}, TrimCase{"   ", ""}, TrimCase{" a b ", " a b"}));

struct MatchCase {
  const char* pattern;
  const char* rel;
  bool matches;
};

class IgnorePatternMatch : public ::testing::TestWithParam<MatchCase> {};

TEST_P(IgnorePatternMatch, Matches) {
  auto c = GetParam();
  auto p = IgnorePattern::parse(c.pattern);
  ASSERT_TRUE(p.has_value()) << c.pattern;
  std::string_view rel = c.rel;
  auto slash = rel.rfind('/');
  std::string_view name = slash == std::string_view::npos ? rel : rel.substr(slash + 1);
  EXPECT_EQ(p->matches(rel, name), c.matches) << c.pattern << " vs " << c.rel;
}

// Byte-level cases git itself cannot be asked about through file names:
// invalid UTF-8 is one character per byte, equal only to the same byte, and
// an overlong encoding never stands for "/".
INSTANTIATE_TEST_SUITE_P(
    Cases, IgnorePatternMatch,
    ::testing::Values(MatchCase{"?", "\xFF", true}, MatchCase{"\xFF", "\xFE", false},
                      MatchCase{"[\xFF]", "\xFF", true}, MatchCase{"a?", "a\xC3", true},
                      MatchCase{"a/*", "a/\xE0\x80\xAF" "b", true}, MatchCase{"a/?b", "a/\xC0\xAF" "b", false},
                      MatchCase{"a/??b", "a/\xC0\xAF" "b", true},
                      // Many stars over a long text that lacks the final "b".
                      MatchCase{"*a*a*a*a*a*a*a*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
                      MatchCase{"**/a/**/b", "x/a/y/z/b", true}, MatchCase{"a/**", "a", false},
                      // "**/" skips nothing or whole folders, never part of a name.
                      MatchCase{"**/[!a]", "build", false}, MatchCase{"**/x", "abx", false},
                      MatchCase{"a/**/b", "a/xb", false}, MatchCase{"a/**/b", "a/b", true}));

TEST(IgnorePatternParse, FlagsAndPatternsThatNeverMatch) {
  auto p = IgnorePattern::parse("!build/");
  ASSERT_TRUE(p.has_value());
  EXPECT_TRUE(p->negated());
  EXPECT_TRUE(p->dir_only());
  for (const char* never : {"[abc", "x\\", "[[:nope:]]", "!", "/", "a[\\"})
    EXPECT_FALSE(IgnorePattern::parse(never).has_value()) << never;
}

}  // namespace
}  // namespace qv::workspace
