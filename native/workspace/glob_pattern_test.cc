#include "workspace/glob_pattern.h"

#include <gtest/gtest.h>

namespace qv::workspace {
namespace {

struct GlobCase {
  const char* glob;
  const char* path;
  bool matches;
};

class SearchGlob : public ::testing::TestWithParam<GlobCase> {};

TEST_P(SearchGlob, Matches) {
  auto c = GetParam();
  auto m = GlobMatcher::compile(c.glob);
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_EQ(m->matches(c.path), c.matches) << c.glob << " vs " << c.path;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SearchGlob,
    ::testing::Values(GlobCase{"*.rs", "a.rs", true}, GlobCase{"*.rs", "src/a/b.rs", true},
                      GlobCase{"src/*.rs", "src/a/b.rs", true}, GlobCase{"src/*.rs", "lib/a.rs", false},
                      GlobCase{"*.RS", "a.rs", false}, GlobCase{"?.txt", "a.txt", true},
                      GlobCase{"?.txt", "ab.txt", false}, GlobCase{"a?b", "a/b", true},
                      GlobCase{"**/*.md", "README.md", true}, GlobCase{"**/*.md", "docs/x/README.md", true},
                      GlobCase{"docs/**", "docs/a/b", true}, GlobCase{"docs/**", "docs", false},
                      GlobCase{"a/**/b", "a/b", true}, GlobCase{"a/**/b", "a/x/y/b", true},
                      GlobCase{"**", "any/thing", true}, GlobCase{"*.{ts,tsx}", "a.tsx", true},
                      GlobCase{"*.{ts,tsx}", "a.js", false}, GlobCase{"{a,}x", "ax", true},
                      GlobCase{"[abc].c", "b.c", true}, GlobCase{"[!abc].c", "d.c", true},
                      GlobCase{"[!abc].c", "a.c", false}, GlobCase{"[a-c]x", "bx", true},
                      GlobCase{"[]]", "]", true}, GlobCase{"[a-]", "-", true},
                      // A backslash is an ordinary character.
                      GlobCase{"a\\b", "a\\b", true}, GlobCase{"a\\*", "a\\zz", true},
                      GlobCase{"x,y", "x,y", true}, GlobCase{"é*.txt", "été.txt", true},
                      GlobCase{"a.(b)+", "a.(b)+", true}));

struct GlobError {
  const char* glob;
  const char* text;
};

class SearchGlobError : public ::testing::TestWithParam<GlobError> {};

TEST_P(SearchGlobError, Describes) {
  auto c = GetParam();
  auto m = GlobMatcher::compile(c.glob);
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.error(), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SearchGlobError,
    ::testing::Values(GlobError{"[abc", "error parsing glob '[abc': unclosed character class; missing ']'"},
                      GlobError{"[z-a]", "error parsing glob '[z-a]': invalid range; 'z' > 'a'"},
                      GlobError{"{a,b", "error parsing glob '{a,b': unclosed alternate group; missing '}' (maybe "
                                        "escape '{' with '[{]'?)"},
                      GlobError{"a}", "error parsing glob 'a}': unopened alternate group; missing '{' (maybe escape "
                                      "'}' with '[}]'?)"},
                      GlobError{"{a,{b}}", "error parsing glob '{a,{b}}': nested alternate groups are not allowed"}));

}  // namespace
}  // namespace qv::workspace
