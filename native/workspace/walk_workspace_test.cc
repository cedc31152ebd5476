#include "workspace/walk_workspace.h"

#include <dirent.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "workspace/path_rules.h"
#include "workspace/search_test_support.h"

namespace qv::workspace {
namespace {

using testing::HomeGuard;
using testing::TempTree;

std::vector<std::string> listed_files(const std::string& start, const std::string& root) {
  std::vector<std::string> out;
  WorkspaceWalker w(start);
  WalkItem item;
  while (w.next(item))
    if (item.is_listed_file()) out.push_back(relative_result_path(item.path, root));
  return out;
}

std::set<std::string> as_set(const std::vector<std::string>& v) { return {v.begin(), v.end()}; }

class WalkTest : public ::testing::Test {
 protected:
  TempTree home;
  HomeGuard guard{home.root()};
  TempTree t;
};

TEST_F(WalkTest, GitRulesApplyOnlyInsideARepository) {
  t.write("plain/.gitignore", "ignored.txt\n");
  t.write("plain/ignored.txt", "x");
  t.write("repo/.gitignore", "ignored.txt\nbuild/\n");
  t.write("repo/ignored.txt", "x");
  t.write("repo/kept.txt", "x");
  t.write("repo/build/out.o", "x");
  t.git_init("repo");
  auto files = as_set(listed_files(t.root(), t.root()));
  EXPECT_TRUE(files.count("plain/ignored.txt"));
  EXPECT_FALSE(files.count("repo/ignored.txt"));
  EXPECT_FALSE(files.count("repo/build/out.o"));
  EXPECT_TRUE(files.count("repo/kept.txt"));
  // The repository's own folder is walked like any other.
  EXPECT_TRUE(files.count("repo/.git/HEAD"));
}

TEST_F(WalkTest, DotIgnoreAppliesEverywhereAndHiddenFilesAreFound) {
  t.write(".ignore", "secret.txt\n");
  t.write("secret.txt", "x");
  t.write("sub/secret.txt", "x");
  t.write(".env", "x");
  t.write("sub/.hidden/a", "x");
  auto files = as_set(listed_files(t.root(), t.root()));
  EXPECT_FALSE(files.count("secret.txt"));
  EXPECT_FALSE(files.count("sub/secret.txt"));
  EXPECT_TRUE(files.count(".env"));
  EXPECT_TRUE(files.count("sub/.hidden/a"));
}

TEST_F(WalkTest, EveryIgnoreSourceAndTheirPrecedence) {
  t.git_init();
  home.write(".config/git/ignore", "*.global\n");
  t.write(".git/info/exclude", "*.excluded\n");
  t.write(".gitignore", "*.log\n!keep.log\n/anchored.txt\ndeep/*.tmp\n");
  t.write("a.global", "x");
  t.write("a.excluded", "x");
  t.write("a.log", "x");
  t.write("keep.log", "x");
  t.write("anchored.txt", "x");
  t.write("sub/anchored.txt", "x");
  t.write("deep/x.tmp", "x");
  t.write("deep/more/x.tmp", "x");
  // A nearer .gitignore re-includes, a .ignore outranks .gitignore.
  t.write("sub/.gitignore", "!*.log\n");
  t.write("sub/b.log", "x");
  t.write("sub/.ignore", "b.log\n");
  t.write("other/.gitignore", "!*.log\n");
  t.write("other/c.log", "x");
  auto files = as_set(listed_files(t.root(), t.root()));
  EXPECT_FALSE(files.count("a.global"));
  EXPECT_FALSE(files.count("a.excluded"));
  EXPECT_FALSE(files.count("a.log"));
  EXPECT_TRUE(files.count("keep.log"));
  EXPECT_FALSE(files.count("anchored.txt"));
  EXPECT_TRUE(files.count("sub/anchored.txt"));
  EXPECT_FALSE(files.count("deep/x.tmp"));
  EXPECT_TRUE(files.count("deep/more/x.tmp"));
  EXPECT_FALSE(files.count("sub/b.log"));
  EXPECT_TRUE(files.count("other/c.log"));
}

TEST_F(WalkTest, GlobalExcludesFileFromGitConfig) {
  t.git_init();
  home.write(".gitconfig", "[user]\n\tname = x\n[core]\n\texcludesFile = ~/my-excludes\n");
  home.write("my-excludes", "*.bak\n");
  t.write("a.bak", "x");
  t.write("a.txt", "x");
  auto files = as_set(listed_files(t.root(), t.root()));
  EXPECT_FALSE(files.count("a.bak"));
  EXPECT_TRUE(files.count("a.txt"));
}

TEST_F(WalkTest, RulesOfFoldersAboveTheStartApply) {
  t.git_init();
  t.write(".gitignore", "*.gen\nsub/skip/\n");
  t.write(".ignore", "*.ign\n");
  t.write("sub/a.gen", "x");
  t.write("sub/a.ign", "x");
  t.write("sub/a.txt", "x");
  t.write("sub/skip/b.txt", "x");
  auto files = listed_files(t.path("sub"), t.root());
  EXPECT_EQ(as_set(files), std::set<std::string>{"sub/a.txt"});
}

TEST_F(WalkTest, NestedRepositoryStopsOuterGitRules) {
  t.git_init();
  t.write(".gitignore", "*.o\n");
  t.git_init("inner");
  t.write("inner/x.o", "x");
  t.write("y.o", "x");
  auto files = as_set(listed_files(t.root(), t.root()));
  EXPECT_TRUE(files.count("inner/x.o"));
  EXPECT_FALSE(files.count("y.o"));
}

TEST_F(WalkTest, LinksAreNeitherReportedNorEntered) {
  t.write("real/a.txt", "x");
  t.symlink(t.path("real/a.txt"), "link.txt");
  t.symlink(t.path("real"), "linkdir");
  auto files = listed_files(t.root(), t.root());
  EXPECT_EQ(files, std::vector<std::string>{"real/a.txt"});
}

TEST_F(WalkTest, StartThatIsAFileYieldsItAlone) {
  t.write("f.txt", "x");
  WorkspaceWalker w(t.path("f.txt"));
  WalkItem item;
  ASSERT_TRUE(w.next(item));
  EXPECT_EQ(item.path, t.path("f.txt"));
  EXPECT_EQ(item.depth, 0u);
  EXPECT_TRUE(item.is_listed_file());
  EXPECT_FALSE(w.next(item));
}

// The order is depth-first with each folder in the order the file system lists it.
std::vector<std::string> listing_order_walk(const std::string& dir, const std::string& root) {
  std::vector<std::string> out;
  DIR* d = ::opendir(dir.c_str());
  std::vector<std::pair<std::string, bool>> entries;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    entries.push_back({n, e->d_type == DT_DIR});
  }
  ::closedir(d);
  for (auto& [n, is_dir] : entries) {
    std::string p = dir + "/" + n;
    out.push_back(relative_result_path(p, root));
    if (is_dir) {
      auto sub = listing_order_walk(p, root);
      out.insert(out.end(), sub.begin(), sub.end());
    }
  }
  return out;
}

TEST_F(WalkTest, DepthFirstInListingOrder) {
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 4; ++j) t.write("d" + std::to_string(i) + "/e" + std::to_string(j) + "/f", "x");
  t.write("top.txt", "x");
  std::vector<std::string> walked;
  WorkspaceWalker w(t.root());
  WalkItem item;
  ASSERT_TRUE(w.next(item));  // the start itself
  EXPECT_EQ(item.depth, 0u);
  while (w.next(item)) walked.push_back(relative_result_path(item.path, t.root()));
  EXPECT_EQ(walked, listing_order_walk(t.root(), t.root()));
}

TEST_F(WalkTest, MalformedIgnoreLineLeavesTheOthers) {
  t.write(".ignore", "[unclosed\n*.skip\n");
  t.write("a.skip", "x");
  t.write("a.txt", "x");
  EXPECT_EQ(as_set(listed_files(t.root(), t.root())), (std::set<std::string>{".ignore", "a.txt"}));
}

TEST_F(WalkTest, UnreadableFolderIsSkipped) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  t.write("locked/a.txt", "x");
  t.write("open/b.txt", "x");
  ::chmod(t.path("locked").c_str(), 0);
  auto files = listed_files(t.root(), t.root());
  ::chmod(t.path("locked").c_str(), 0755);
  EXPECT_EQ(files, std::vector<std::string>{"open/b.txt"});
}

}  // namespace
}  // namespace qv::workspace
