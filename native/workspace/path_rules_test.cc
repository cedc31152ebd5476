#include "workspace/path_rules.h"

#include <gtest/gtest.h>

#include "workspace/search_test_support.h"

namespace qv::workspace {
namespace {

struct ParentCase {
  const char* path;
  bool refused;
};

class ParentDirRule : public ::testing::TestWithParam<ParentCase> {};

TEST_P(ParentDirRule, RefusesExactlyDotDotComponents) {
  auto c = GetParam();
  EXPECT_EQ(has_parent_dir_component(c.path), c.refused);
  auto r = reject_parent_dir_path(c.path);
  if (c.refused) {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), std::string("INVALID_ARGUMENT: path must not contain '..': ") + c.path);
  } else {
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, c.path);
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, ParentDirRule,
                         ::testing::Values(ParentCase{"../x", true}, ParentCase{"a/../b", true},
                                           ParentCase{"a/..", true}, ParentCase{"/ws/sub/../x", true},
                                           ParentCase{"..", true}, ParentCase{"a//../b", true},
                                           // A backslash is a name character, but ".." is still found.
                                           ParentCase{"a\\b/../c", true}, ParentCase{"..\\x", false},
                                           ParentCase{"a\\..\\b", false}, ParentCase{"a..b", false},
                                           ParentCase{".../x", false}, ParentCase{"./a", false},
                                           ParentCase{"..hidden", false}, ParentCase{"x..", false},
                                           ParentCase{"", false}));

TEST(SearchBase, RootSubPathAndAbsoluteSubPath) {
  EXPECT_EQ(*resolve_search_base("/ws", std::nullopt), "/ws");
  EXPECT_EQ(*resolve_search_base("/ws", std::string("")), "/ws");
  EXPECT_EQ(*resolve_search_base("/ws", std::string(".")), "/ws");
  EXPECT_EQ(*resolve_search_base("/ws", std::string("src")), "/ws/src");
  EXPECT_EQ(*resolve_search_base("/ws/", std::string("src")), "/ws/src");
  EXPECT_EQ(*resolve_search_base("/ws", std::string("/elsewhere")), "/elsewhere");
  EXPECT_EQ(resolve_search_base("/ws/../x", std::string("src")).error(),
            "INVALID_ARGUMENT: path must not contain '..': /ws/../x");
  EXPECT_EQ(resolve_search_base("/ws", std::string("a/../b")).error(),
            "INVALID_ARGUMENT: path must not contain '..': a/../b");
}

TEST(ExistenceCheck, MissingAndEmptyPaths) {
  testing::TempTree t;
  EXPECT_TRUE(check_path_exists(t.root()).ok());
  EXPECT_EQ(check_path_exists("").error(), "NOT_FOUND: path does not exist: ");
  EXPECT_EQ(check_path_exists(t.path("nope")).error(), "NOT_FOUND: path does not exist: " + t.path("nope"));
}

struct RelCase {
  const char* entry;
  const char* root;
  const char* expected;
};

class RelativeResultPath : public ::testing::TestWithParam<RelCase> {};

TEST_P(RelativeResultPath, StripsRootComponentWise) {
  auto c = GetParam();
  EXPECT_EQ(relative_result_path(c.entry, c.root), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, RelativeResultPath,
    ::testing::Values(RelCase{"/ws/src/main.rs", "/ws", "src/main.rs"}, RelCase{"/ws/src/main.rs", "/ws/", "src/main.rs"},
                      RelCase{"/ws/a.txt", "/ws", "a.txt"}, RelCase{"/ws", "/ws", ""},
                      // Component-wise: /ws2 is not under /ws.
                      RelCase{"/ws2/a.txt", "/ws", "/ws2/a.txt"}, RelCase{"/other/x", "/ws", "/other/x"},
                      RelCase{"ws/sub/f", "ws", "sub/f"}, RelCase{"/ws//sub/./f", "/ws", "sub/f"},
                      // Case-sensitive comparison; backslashes stay.
                      RelCase{"/WS/a", "/ws", "/WS/a"}, RelCase{"/ws/a\\b", "/ws", "a\\b"},
                      // Invalid UTF-8 in a name appears as U+FFFD.
                      RelCase{"/ws/bad\xff.txt", "/ws", "bad\xEF\xBF\xBD.txt"}));

TEST(InsideWorkspace, ComponentPrefix) {
  EXPECT_TRUE(is_inside_workspace("/ws", "/ws"));
  EXPECT_TRUE(is_inside_workspace("/ws/a/b", "/ws"));
  EXPECT_FALSE(is_inside_workspace("/ws2", "/ws"));
  EXPECT_FALSE(is_inside_workspace("/", "/ws"));
}

}  // namespace
}  // namespace qv::workspace
