#include "workspace/file_tool_lookup.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "workspace/search_test_support.h"

namespace qv::workspace {
namespace {

class ToolLookup : public ::testing::Test {
 protected:
  ToolLookup() {
    if (const char* p = std::getenv("PATH")) old_path_ = p;
  }
  ~ToolLookup() override { ::setenv("PATH", old_path_.c_str(), 1); }
  void tool(const std::string& rel, mode_t mode) {
    t_.write(rel, "#!/bin/sh\n");
    ASSERT_EQ(::chmod(t_.path(rel).c_str(), mode), 0);
  }
  std::string old_path_;
  testing::TempTree t_;
};

TEST_F(ToolLookup, PathComesFirstThenTheUsualLocation) {
  tool("a/tar", 0755);
  tool("b/tar", 0755);
  ::setenv("PATH", (t_.path("a") + ":" + t_.path("b")).c_str(), 1);
  EXPECT_EQ(find_tool_exe("tar"), std::filesystem::path(t_.path("a/tar")));
  // Not executable, or a folder of that name: passed over.
  ASSERT_EQ(::chmod(t_.path("a/tar").c_str(), 0644), 0);
  EXPECT_EQ(find_tool_exe("tar"), std::filesystem::path(t_.path("b/tar")));
  ::setenv("PATH", t_.path("none").c_str(), 1);
  t_.mkdir("c/gh-folder/gh");
  // The fallback only serves its own exact name.
  if (std::filesystem::exists("/usr/bin/tar")) {
    EXPECT_EQ(find_tool_exe("tar"), std::filesystem::path("/usr/bin/tar"));
  }
  EXPECT_EQ(find_tool_exe("Tar"), std::nullopt);
  EXPECT_EQ(find_tool_exe("no-such-tool-anywhere"), std::nullopt);
  EXPECT_EQ(find_tool_exe("/usr/bin/tar"), std::nullopt);
}

}  // namespace
}  // namespace qv::workspace
