#include "workspace/grep_engine.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "workspace/path_rules.h"
#include "workspace/search_test_support.h"
#include "workspace/walk_workspace.h"

namespace qv::workspace {
namespace {

using testing::HomeGuard;
using testing::TempTree;

class GrepTest : public ::testing::Test {
 protected:
  GrepResult run(const std::string& pattern, GrepOptions o = {}) {
    auto r = workspace_grep_run(t.root(), pattern, o);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? *r : GrepResult{};
  }
  std::string fail(const std::string& pattern, GrepOptions o = {}, std::string root = "") {
    auto r = workspace_grep_run(root.empty() ? t.root() : root, pattern, o);
    EXPECT_FALSE(r.ok());
    return r.ok() ? "" : r.error();
  }
  // The files of the tree in walk order.
  std::vector<std::string> walk_order() {
    std::vector<std::string> out;
    WorkspaceWalker w(t.root());
    WalkItem item;
    while (w.next(item))
      if (item.is_listed_file()) out.push_back(relative_result_path(item.path, t.root()));
    return out;
  }
  static std::string numbered_lines(int n) {
    std::string s;
    for (int i = 1; i <= n; ++i) s += "line " + std::to_string(i) + "\n";
    return s;
  }

  TempTree home;
  HomeGuard guard{home.root()};
  TempTree t;
};

TEST_F(GrepTest, ContentWithContextAcrossTwoFiles) {
  std::string a = numbered_lines(20);
  a.replace(a.find("line 13\n"), 7, "needle 13");
  t.write("a.txt", a);
  t.write("b.txt", "x\ny\nneedle here\n");
  GrepOptions o;
  o.before_context = 1;
  o.after_context = 1;
  auto r = run("needle", o);
  std::string block_a = "a.txt\n12-line 12\n13:needle 13\n14-line 14\n";
  std::string block_b = "b.txt\n2-y\n3:needle here\n";
  auto order = walk_order();
  std::string expected = order[0] == "a.txt" ? block_a + "\n" + block_b : block_b + "\n" + block_a;
  while (expected.back() == '\n') expected.pop_back();
  EXPECT_EQ(r.output, expected);
  EXPECT_EQ(r.file_count, 2u);
  EXPECT_EQ(r.match_count, 2u);
  EXPECT_FALSE(r.truncated);
}

TEST_F(GrepTest, OverlappingContextIsPrintedOnce) {
  t.write("f.txt", "a\nm1\nb\nm2\nc\nd\ne\nm3\n");
  GrepOptions o;
  o.before_context = 1;
  o.after_context = 1;
  EXPECT_EQ(run("m\\d", o).output, "f.txt\n1-a\n2:m1\n3-b\n4:m2\n5-c\n7-e\n8:m3");
}

TEST_F(GrepTest, ContextOnlyInContentMode) {
  t.write("f.txt", "a\nmatch\nb\n");
  GrepOptions o;
  o.before_context = 1;
  o.output_mode = "xyz";
  EXPECT_EQ(run("match", o).output, "f.txt\n2:match");
}

TEST_F(GrepTest, FilesWithMatchesAndCountModes) {
  t.write("three.txt", "hit hit\nhit\nmiss\nhit\n");
  t.write("one.txt", "hit\n");
  t.write("none.txt", "nothing\n");
  auto order = walk_order();
  GrepOptions o;
  o.output_mode = "count";
  auto c = run("hit", o);
  std::string expected;
  for (auto& f : order) {
    if (f == "none.txt") continue;
    expected += f + ":" + (f == "three.txt" ? "3" : "1") + "\n";
  }
  expected.pop_back();
  EXPECT_EQ(c.output, expected);
  EXPECT_EQ(c.file_count, 2u);
  EXPECT_EQ(c.match_count, 4u);

  o.output_mode = "files_with_matches";
  auto f = run("hit", o);
  EXPECT_EQ(f.file_count, 2u);
  EXPECT_EQ(f.match_count, 2u);
  EXPECT_EQ(f.output.size(), std::string("three.txt\none.txt").size());
}

TEST_F(GrepTest, NothingFoundAnswersTheEmptyResult) {
  t.write("f.txt", "abc\n");
  auto r = run("zzz");
  EXPECT_EQ(core::to_json(grep_result_json(r)), R"({"output":"","fileCount":0,"matchCount":0,"truncated":false})");
}

TEST_F(GrepTest, MultilineMatchIsOneEntry) {
  t.write("f.txt", "start foo\nmiddle\nbar end\nafter\n");
  GrepOptions o;
  o.multiline = true;
  auto r = run("foo.*bar", o);
  EXPECT_EQ(r.output, "f.txt\n1:start foo\nmiddle\nbar end");
  EXPECT_EQ(r.match_count, 1u);
  // Without multi-line mode nothing crosses a line break.
  EXPECT_EQ(run("foo.*bar").match_count, 0u);
  EXPECT_EQ(run("foo\\sm").match_count, 0u);
}

TEST_F(GrepTest, MultilineHitsOnFollowingLinesMerge) {
  t.write("f.txt", "x1\nx2\ny\nx3\n");
  GrepOptions o;
  o.multiline = true;
  o.output_mode = "count";
  EXPECT_EQ(run("x\\d", o).output, "f.txt:2");
}

TEST_F(GrepTest, LineEndingsAndCarriageReturns) {
  t.write("crlf.txt", "first foo\r\nsecond\r\n");
  auto r = run("foo");
  EXPECT_EQ(r.output, "crlf.txt\n1:first foo");
  // The carriage return belongs to the line while matching.
  EXPECT_EQ(run("foo$").match_count, 0u);
  EXPECT_EQ(run("second\\r$").match_count, 1u);
}

TEST_F(GrepTest, InvalidUtf8AndNulBytes) {
  t.write("bin.dat", std::string("pre\xff\xfe match\0tail\n", 18));
  auto r = run("match");
  EXPECT_EQ(r.output, std::string("bin.dat\n1:pre\xEF\xBF\xBD\xEF\xBF\xBD match\0tail", 30));
}

TEST_F(GrepTest, LongLinesAreCutAtAThousandCharacters) {
  std::string astral = "\xF0\x9F\x98\x80";  // one character, four bytes
  std::string exact, over;
  for (int i = 0; i < 1000; ++i) exact += astral;
  over = exact + "x";
  t.write("exact.txt", "K" + exact.substr(4) + "\n");
  t.write("over.txt", "K" + over.substr(4) + "\n");
  GrepOptions o;
  o.path = "exact.txt";
  EXPECT_EQ(run("K", o).output, "exact.txt\n1:K" + exact.substr(4));
  o.path = "over.txt";
  EXPECT_EQ(run("K", o).output, "over.txt\n1:K" + exact.substr(4) + "\xE2\x80\xA6 [line truncated]");
}

TEST_F(GrepTest, ByteOrderMarks) {
  auto utf16 = [](const std::string& ascii, bool be) {
    std::string s = be ? std::string("\xFE\xFF") : std::string("\xFF\xFE");
    for (char c : ascii) {
      if (be) s.push_back('\0');
      s.push_back(c);
      if (!be) s.push_back('\0');
    }
    return s;
  };
  t.write("le.txt", utf16("one\nhello world\n", false));
  t.write("be.txt", utf16("hello there\n", true));
  t.write("nobom.txt", utf16("hello there\n", false).substr(2));
  t.write("utf8bom.txt", "\xEF\xBB\xBFhello first\n");
  GrepOptions o;
  o.output_mode = "count";
  auto r = run("^hello", o);
  EXPECT_EQ(r.file_count, 3u);
  EXPECT_EQ(r.output.find("nobom"), std::string::npos);
  o.path = "le.txt";
  o.output_mode.reset();
  EXPECT_EQ(run("hello", o).output, "le.txt\n2:hello world");
}

TEST_F(GrepTest, FiveMebibyteBoundary) {
  std::string exact(kGrepMaxFileBytes, 'a');
  exact.replace(0, 7, "needle\n");
  t.write("exact.txt", exact);
  t.write("over.txt", exact + "a");
  GrepOptions o;
  o.output_mode = "files_with_matches";
  EXPECT_EQ(run("needle", o).output, "exact.txt");
}

TEST_F(GrepTest, BudgetZeroCountsTheFirstFileOnly) {
  t.write("f.txt", "hit\nhit\n");
  GrepOptions o;
  o.max_output_bytes = 0;
  auto r = run("hit", o);
  EXPECT_EQ(r.output, "");
  EXPECT_TRUE(r.truncated);
  EXPECT_EQ(r.file_count, 1u);
  EXPECT_EQ(r.match_count, 1u);
  o.output_mode = "count";
  r = run("hit", o);
  EXPECT_EQ(r.output, "");
  EXPECT_TRUE(r.truncated);
  EXPECT_EQ(r.match_count, 2u);
}

TEST_F(GrepTest, BudgetFitsHeaderButNotTheLine) {
  t.write("f.txt", "hit one\n");
  GrepOptions o;
  o.max_output_bytes = std::string("f.txt\n").size() + 3;
  auto r = run("hit", o);
  EXPECT_EQ(r.output, "f.txt");
  EXPECT_TRUE(r.truncated);
  // Exactly enough: header plus "1:hit one\n".
  o.max_output_bytes = std::string("f.txt\n1:hit one\n").size();
  r = run("hit", o);
  EXPECT_EQ(r.output, "f.txt\n1:hit one");
  EXPECT_FALSE(r.truncated);
}

TEST_F(GrepTest, CountModeBudgetDropsTheLineThatDoesNotFit) {
  t.write("a/f.txt", "hit\n");
  t.write("b/f.txt", "hit\n");
  GrepOptions o;
  o.output_mode = "count";
  o.max_output_bytes = std::string("a/f.txt:1\n").size();
  auto r = run("hit", o);
  EXPECT_EQ(r.output.size(), std::string("a/f.txt:1").size());
  EXPECT_TRUE(r.truncated);
  EXPECT_EQ(r.file_count, 2u);
}

TEST_F(GrepTest, HeadLimits) {
  t.write("a/f.txt", "hit\nhit\nhit\n");
  t.write("b/f.txt", "hit\n");
  auto order = walk_order();
  GrepOptions o;
  o.head_limit = 1;
  auto r = run("hit", o);
  // The file that reaches the limit is printed whole.
  EXPECT_EQ(r.match_count, order[0] == "a/f.txt" ? 3u : 1u);
  EXPECT_EQ(r.file_count, 1u);
  EXPECT_TRUE(r.truncated);

  o.head_limit = 0;
  r = run("nomatch-anywhere", o);
  EXPECT_TRUE(r.truncated);
  EXPECT_EQ(r.output, "");

  o.output_mode = "files_with_matches";
  o.head_limit = 1;
  r = run("hit", o);
  EXPECT_EQ(r.output, order[0]);
  EXPECT_TRUE(r.truncated);

  // Any other mode counts files against the limit.
  o.output_mode = "xyz";
  r = run("hit", o);
  EXPECT_EQ(r.file_count, 1u);
  EXPECT_TRUE(r.truncated);
}

TEST_F(GrepTest, TrailingBlanksAreTrimmed) {
  t.write("f.txt", "hit   \t\n");
  EXPECT_EQ(run("hit").output, "f.txt\n1:hit");
}

TEST_F(GrepTest, UnicodePerlClasses) {
  t.write("f.txt", "résumé\n日本語\na-b\nabc1\nx\xE3\x80\x80y\n\xD9\xA3\n");
  GrepOptions o;
  EXPECT_EQ(run("^\\w+$", o).output, "f.txt\n1:résumé\n2:日本語\n4:abc1\n6:\xD9\xA3");
  EXPECT_EQ(run("^[^\\W\\d]+$", o).output, "f.txt\n1:résumé\n2:日本語");
  EXPECT_EQ(run("x\\sy", o).output, "f.txt\n5:x\xE3\x80\x80y");
  EXPECT_EQ(run("^\\d$", o).output, "f.txt\n6:\xD9\xA3");
  EXPECT_EQ(run("^[\\S]+$", o).match_count, 5u);
  o.case_insensitive = true;
  EXPECT_EQ(run("RÉSUMÉ", o).output, "f.txt\n1:résumé");
}

TEST_F(GrepTest, RegexErrorsCarryACaret) {
  t.write("f.txt", "x\n");
  EXPECT_EQ(fail("foo("), "INVALID_ARGUMENT: invalid regex: regex parse error:\n    foo(\n       ^\nerror: unclosed group");
  EXPECT_EQ(fail("a)"), "INVALID_ARGUMENT: invalid regex: regex parse error:\n    a)\n     ^\nerror: unopened group");
  EXPECT_TRUE(fail("(?=x)").starts_with("INVALID_ARGUMENT: invalid regex: regex parse error:\n"));
  EXPECT_TRUE(fail("(a)\\1").ends_with("error: backreferences are not supported"));
  std::string deep(251, '(');
  deep += std::string(251, ')');
  EXPECT_TRUE(fail(deep).ends_with("error: exceed the maximum number of nested parentheses/brackets (250)"));
  std::string ok(250, '(');
  ok += "x" + std::string(250, ')');
  EXPECT_EQ(run(ok).match_count, 1u);
}

TEST_F(GrepTest, RefusalsInTheirOrder) {
  t.write("f.txt", "x\n");
  GrepOptions o;
  o.path = "../x";
  o.file_type = "nope";
  EXPECT_EQ(fail("(", o), "INVALID_ARGUMENT: path must not contain '..': ../x");
  o.path = "missing";
  EXPECT_EQ(fail("(", o), "NOT_FOUND: path does not exist: " + t.path("missing"));
  o.path.reset();
  EXPECT_TRUE(fail("(", o).starts_with("INVALID_ARGUMENT: invalid regex: "));
  o.glob = "[";
  EXPECT_EQ(fail("x", o), "INVALID_ARGUMENT: invalid type filter: unrecognized file type: nope");
  o.file_type = "PY";
  EXPECT_EQ(fail("x", o), "INVALID_ARGUMENT: invalid type filter: unrecognized file type: PY");
  o.file_type.reset();
  EXPECT_EQ(fail("x", o), "INVALID_ARGUMENT: invalid glob: error parsing glob '[': unclosed character class; missing ']'");
}

TEST_F(GrepTest, TypeAndGlobFilters) {
  for (const char* f : {"a.py", "b.pyi", "c.rs", "d.unknownext", "docs/x/README.md", "src/a/b.ts", "src/c.ts"})
    t.write(f, "hit\n");
  GrepOptions o;
  o.output_mode = "files_with_matches";
  auto files_of = [&](GrepOptions opt) {
    auto out = run("hit", opt).output;
    std::set<std::string> s;
    std::size_t i = 0;
    while (i <= out.size()) {
      auto j = out.find('\n', i);
      if (j == std::string::npos) j = out.size();
      if (j > i) s.insert(out.substr(i, j - i));
      i = j + 1;
    }
    return s;
  };
  auto p = o;
  p.file_type = "py";
  EXPECT_EQ(files_of(p), (std::set<std::string>{"a.py", "b.pyi"}));
  p.file_type = "all";
  EXPECT_EQ(files_of(p).count("d.unknownext"), 0u);
  EXPECT_EQ(files_of(p).count("c.rs"), 1u);
  auto g = o;
  g.glob = "*.md";
  EXPECT_EQ(files_of(g), (std::set<std::string>{"docs/x/README.md"}));
  g.glob = "src/*.ts";
  EXPECT_EQ(files_of(g), (std::set<std::string>{"src/a/b.ts", "src/c.ts"}));
  g.glob = "";  // empty means no filter
  EXPECT_EQ(files_of(g).size(), 7u);
}

TEST_F(GrepTest, SearchPathForms) {
  t.write("src/a.txt", "hit\n");
  t.write("top.txt", "hit\n");
  TempTree outside;
  outside.write("o.txt", "hit\n");
  GrepOptions o;
  o.output_mode = "files_with_matches";
  o.path = ".";
  EXPECT_EQ(run("hit", o).file_count, 2u);
  o.path = "";
  EXPECT_EQ(run("hit", o).file_count, 2u);
  o.path = "src";
  EXPECT_EQ(run("hit", o).output, "src/a.txt");
  o.path = outside.root();
  EXPECT_EQ(run("hit", o).output, outside.path("o.txt"));
  o.path = "top.txt";
  EXPECT_EQ(run("hit", o).output, "top.txt");
}

TEST_F(GrepTest, IgnoredFilesAreNotSearched) {
  t.git_init();
  t.write(".gitignore", "gen/\n");
  t.write("gen/a.txt", "zqxhit\n");
  t.write("b.txt", "zqxhit\n");
  EXPECT_EQ(run("zqxhit").output, "b.txt\n1:zqxhit");
}

}  // namespace
}  // namespace qv::workspace
