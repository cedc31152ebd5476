// The walker's reading of ignore files, checked against git itself: a table
// of pattern forms (each with the listing git gives), and seeded random trees
// whose file index and grep listings must equal what git reports as
// untracked and not ignored, apart from what the walk does by design: links
// are not listed, a .git folder's contents are, ".ignore" files hide files
// that git shows, and nested repositories are walked into.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>

#include "core/process_run.h"
#include "testing/cmd_host_client.h"
#include "workspace/path_rules.h"
#include "workspace/search_test_support.h"
#include "workspace/walk_workspace.h"

namespace qv::workspace {
namespace {

namespace fs = std::filesystem;
using boost::json::object;
using testing::HomeGuard;
using testing::TempTree;
using Listing = std::set<std::string>;

// git with nothing from outside: no system configuration, no GIT_* variables,
// and the given HOME and XDG_CONFIG_HOME.
class Git {
 public:
  Git(std::string home, std::optional<std::string> xdg) {
    for (auto& [k, v] : core::current_environment())
      if (!k.starts_with("GIT_") && k != "HOME" && k != "XDG_CONFIG_HOME") env_.emplace_back(k, v);
    env_.emplace_back("HOME", std::move(home));
    if (xdg) env_.emplace_back("XDG_CONFIG_HOME", *xdg);
    env_.emplace_back("GIT_CONFIG_NOSYSTEM", "1");
  }

  std::string run(const std::string& dir, std::vector<std::string> args) const {
    core::SpawnOptions o;
    o.program = "git";
    o.args = std::move(args);
    o.env = env_;
    o.cwd = dir;
    auto r = core::run_captured(std::move(o), std::chrono::seconds(30));
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    if (!r.ok()) return "";
    EXPECT_TRUE(r->status && r->status->code == 0) << "git in " << dir << ": " << r->err;
    return r->out;
  }

  void init(const std::string& dir) const {
    fs::create_directories(dir);
    run(dir, {"init", "-q", "."});
  }

  // Untracked, not ignored files below `dir` (an empty index), with nested
  // repositories ("inner/") listed through their own git.
  Listing untracked(const std::string& dir, const std::vector<std::string>& exclude_args,
                    const std::string& prefix = "") const {
    std::vector<std::string> args{"ls-files", "-z", "--others"};
    args.insert(args.end(), exclude_args.begin(), exclude_args.end());
    Listing out;
    std::string text = run(dir, args);
    std::size_t i = 0;
    while (i < text.size()) {
      std::size_t j = text.find('\0', i);
      if (j == std::string::npos) j = text.size();
      std::string p = text.substr(i, j - i);
      i = j + 1;
      if (p.ends_with("/")) out.merge(untracked(dir + "/" + p.substr(0, p.size() - 1), exclude_args, prefix + p));
      else out.insert(prefix + p);
    }
    return out;
  }

 private:
  core::EnvList env_;
};

bool is_link(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool inside_git_folder(const std::string& rel) {
  std::string p = "/" + rel + "/";
  return p.find("/.git/") != std::string::npos;
}

// What the walker must list: git's listing without links, narrowed by the
// ".ignore" files when the tree has any. git reads those through
// --exclude-per-directory; nested repositories are turned into plain folders
// meanwhile, because outer ".ignore" files reach into them.
Listing expected_listing(const Git& git, const std::string& root, bool has_dot_ignore) {
  Listing out = git.untracked(root, {"--exclude-standard"});
  std::erase_if(out, [&](const std::string& p) { return is_link(root + "/" + p); });
  if (!has_dot_ignore) return out;
  std::vector<fs::path> nested;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path().filename() != ".git") continue;
    it.disable_recursion_pending();
    if (it->path() != fs::path(root) / ".git") nested.push_back(it->path());
  }
  for (auto& p : nested) fs::rename(p, p.parent_path() / ".git-aside");
  Listing dot_ignore = git.untracked(root, {"--exclude-per-directory=.ignore"});
  for (auto& p : nested) fs::rename(p.parent_path() / ".git-aside", p);
  Listing both;
  for (auto& p : out)
    if (dot_ignore.count(p)) both.insert(p);
  return both;
}

Listing walker_listing(const std::string& start, const std::string& root) {
  Listing out;
  WorkspaceWalker w(start);
  WalkItem item;
  while (w.next(item))
    if (item.is_listed_file()) out.insert(relative_result_path(item.path, root));
  return out;
}

std::string show(const Listing& l) {
  std::string s;
  for (auto& p : l) s += "  \"" + p + "\"\n";
  return s;
}

// Where the rules of a form row are written.
enum class Source { GitIgnore, InfoExclude, GlobalExcludes, DotIgnore };

std::string source_name(Source s) {
  switch (s) {
    case Source::GitIgnore: return "gitignore";
    case Source::InfoExclude: return "info_exclude";
    case Source::GlobalExcludes: return "global_excludes";
    case Source::DotIgnore: return "dot_ignore";
  }
  return "";
}

struct FormRow {
  const char* name;
  std::string rules;                // the ignore file's bytes
  std::vector<std::string> files;   // created with their folders
  Listing git_lists;                // of `files`, what git lists
  std::optional<Listing> walker_lists = std::nullopt;  // only where the walker differs on purpose
};

const std::vector<FormRow>& form_rows() {
  static const std::vector<FormRow> rows = {
      {"negated_class_never_matches_a_slash", "a[!b]c\nd/e[^f]g\n",
       {"a/c", "adc", "abc", "d/e/g", "d/exg"}, {"a/c", "abc", "d/e/g"}},
      {"posix_classes", "data[[:digit:]].csv\n[[:upper:]][[:lower:]]*.md\nsp[[:space:]]x\nh[[:xdigit:]][[:punct:]]\n",
       {"data1.csv", "datax.csv", "Readme.md", "readme.md", "RReadme.md", "sp x", "sp\tx", "spyx", "hf_", "hg_", "hfa"},
       {"datax.csv", "readme.md", "RReadme.md", "spyx", "hg_", "hfa"}},
      {"escaped_bracket_inside_a_class", "[\\]]y\n[a\\]]z\n", {"]y", "ay", "az", "]z", "bz"}, {"ay", "bz"}},
      {"class_ranges_and_first_member", "[]a]1\n[a-c-e]2\n[z-a]3\n[a-]4\n", 
       {"]1", "a1", "b1", "b2", "-2", "e2", "d2", "z3", "q3", "-4", "b4"}, {"b1", "d2", "q3", "b4"}},
      {"braces_are_literal", "*.{c,h}\na{b\n{x,y}\n", {"x.c", "x.h", "x.{c,h}", "a{b", "ab", "x", "{x,y}"},
       {"x.c", "x.h", "ab", "x"}},
      {"unescaped_trailing_spaces_are_removed", "a.txt   \n", {"a.txt", "a.txt "}, {"a.txt "}},
      {"escaped_space_is_kept_before_more_spaces", "b.txt\\  \n", {"b.txt", "b.txt ", "b.txt  "}, {"b.txt", "b.txt  "}},
      {"escaped_backslash_does_not_escape_the_space", "x\\\\ \n", {"x\\", "x\\ ", "x"}, {"x\\ ", "x"}},
      {"trailing_tab_is_part_of_the_pattern", "t\t\n", {"t", "t\t"}, {"t"}},
      {"byte_order_mark_is_skipped", "\xEF\xBB\xBF" "bom.txt\n", {"bom.txt", "\xEF\xBB\xBF" "bom.txt"},
       {"\xEF\xBB\xBF" "bom.txt"}},
      {"crlf_line_ends", "crlf.txt\r\nlast.txt\r", {"crlf.txt", "last.txt", "other.txt"}, {"other.txt"}},
      {"nul_ends_the_pattern", std::string("nul.txt\0junk\n", 13), {"nul.txt", "nul.txtjunk"}, {"nul.txtjunk"}},
      {"comments_and_escaped_leaders", "#c\n\\#h\n\\!x\n #s\n\n", {"#c", "#h", "!x", " #s"}, {"#c"}},
      {"double_star_right_after_a_literal_head", "a/b**/c\n", {"a/bc", "a/b/x/c", "a/bd/c", "a/x/c"}, {"a/x/c"}},
      {"unknown_class_name_and_colon_without_its_close", "[[:foo:]]\nx[[:bar]\n", {"f", "x[", "xb", "x:"}, {"f"}},
      // One character against one byte: git's "?" cannot match the two
      // bytes of "é"; the walker keeps matching one character.
      {"single_wildcard_matches_one_character", "?.txt\n[é]1\n", {"é.txt", "a.txt", "ab.txt", "é1"},
       {"é.txt", "ab.txt", "é1"}, Listing{"ab.txt"}},
  };
  return rows;
}

// A repository in a temporary folder; git and the walker both take their
// global excludes file from a temporary HOME.
class IgnoreFilesLikeGit : public ::testing::Test {
 protected:
  void SetUp() override { git.init(t.root()); }
  TempTree home;
  HomeGuard guard{home.root()};
  TempTree t;
  Git git{home.root(), std::nullopt};
};

class IgnoreForms : public IgnoreFilesLikeGit,
                    public ::testing::WithParamInterface<std::tuple<std::size_t, Source>> {};

TEST_P(IgnoreForms, ReadAsGitReadsThem) {
  const FormRow& row = form_rows()[std::get<0>(GetParam())];
  const Source source = std::get<1>(GetParam());
  for (auto& f : row.files) t.write(f, "x\n");
  std::vector<std::string> exclude{"--exclude-standard"};
  switch (source) {
    case Source::GitIgnore: t.write(".gitignore", row.rules); break;
    case Source::InfoExclude: t.write(".git/info/exclude", row.rules); break;
    case Source::GlobalExcludes: home.write(".config/git/ignore", row.rules); break;
    case Source::DotIgnore:
      t.write(".ignore", row.rules);
      exclude = {"--exclude-per-directory=.ignore"};
      break;
  }
  Listing of_row(row.files.begin(), row.files.end());
  auto narrowed = [&](const Listing& l) {
    Listing out;
    for (auto& p : l)
      if (of_row.count(p)) out.insert(p);
    return out;
  };
  Listing by_git = narrowed(git.untracked(t.root(), exclude));
  Listing by_walker = narrowed(walker_listing(t.root(), t.root()));
  EXPECT_EQ(by_git, row.git_lists) << "git listed:\n" << show(by_git);
  EXPECT_EQ(by_walker, row.walker_lists.value_or(row.git_lists)) << "walker listed:\n" << show(by_walker);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, IgnoreForms,
    ::testing::Combine(::testing::Range<std::size_t>(0, form_rows().size()),
                       ::testing::Values(Source::GitIgnore, Source::InfoExclude, Source::GlobalExcludes,
                                         Source::DotIgnore)),
    [](const auto& info) {
      return std::string(form_rows()[std::get<0>(info.param)].name) + "_" + source_name(std::get<1>(info.param));
    });

// Every named class against every ASCII character a file name can hold.
TEST_F(IgnoreFilesLikeGit, NamedClassesAgreeOnEveryAsciiCharacter) {
  for (const char* cls : {"alnum", "alpha", "blank", "cntrl", "digit", "graph", "lower", "print", "punct", "space",
                          "upper", "xdigit"}) {
    std::string dir = std::string("c-") + cls;
    t.write(dir + "/.gitignore", std::string("x[[:") + cls + ":]]\n");
    for (int c = 1; c < 128; ++c)
      if (c != '/') t.write(dir + "/x" + std::string(1, static_cast<char>(c)), "x\n");
  }
  Listing by_git = git.untracked(t.root(), {"--exclude-standard"});
  Listing by_walker = walker_listing(t.root(), t.root());
  std::erase_if(by_walker, inside_git_folder);
  EXPECT_GT(by_git.size(), 12u);
  EXPECT_EQ(by_walker, by_git);
}

// An ignore file inside the tree that is a link is not read; info/exclude
// and the global excludes file are read through a link.
TEST_F(IgnoreFilesLikeGit, InTreeLinksAreNotReadOthersAre) {
  t.write("rules/in-tree", "linked.txt\n");
  t.write("rules/exclude", "by-exclude.txt\n");
  home.write("rules/global", "by-global.txt\n");
  t.mkdir("sub");
  t.mkdir("other");
  t.symlink(t.path("rules/in-tree"), "sub/.gitignore");
  t.symlink(t.path("rules/in-tree"), "other/.ignore");
  fs::remove(t.path(".git/info/exclude"));
  t.symlink(t.path("rules/exclude"), ".git/info/exclude");
  home.mkdir(".config/git");
  home.symlink(home.path("rules/global"), ".config/git/ignore");
  for (auto f : {"sub/linked.txt", "other/linked.txt", "by-exclude.txt", "by-global.txt", "kept.txt"})
    t.write(f, "x\n");
  Listing by_git = git.untracked(t.root(), {"--exclude-standard"});
  std::erase_if(by_git, [&](const std::string& p) { return is_link(t.path(p)); });
  Listing by_walker = walker_listing(t.root(), t.root());
  std::erase_if(by_walker, inside_git_folder);
  EXPECT_EQ(by_git, (Listing{"kept.txt", "other/linked.txt", "rules/exclude", "rules/in-tree", "sub/linked.txt"}));
  EXPECT_EQ(by_walker, by_git);
}

// ---- Seeded random trees ----

// The names trees are made of. "?" and classes only ever replace a character
// of an ASCII name, and no ASCII name is one character away from a name with a
// multi-byte character, so the walker's one deliberate difference (a
// character, not a byte) never shows here; the form table shows it.
const std::vector<std::string> kFileNames = {
    "a", "b", "ab", "x1", "x2", "data1.csv", "data2.csv", "datax.csv", "foo.c", "foo.h", "bar.o", "main.cc",
    "a.log", "keep.log", "debug.log", "README.md", "Makefile", ".env", ".hidden", "x.{c,h}", "a{b", "b.txt ",
    "b.txt", "t\t", "]y", "[x]", "#h", "!x", "x\\", "a b", "UPPER.TXT", "-r", "a:b", "tmp", "\xEF\xBB\xBF" "bom",
    "日本語.md", "naïve.txt"};
const std::vector<std::string> kDirNames = {"src", "lib", "build", "out", "docs", "sub", "deep", "node_modules",
                                            "cache", "tmp", "Data", "tmp dir", "x1", "a", "données"};
const std::vector<std::string> kNoise = {
    "*.log", "!keep.log", "build/", "*.o", "**/tmp", "# a comment", "", "   ", "\\#h", "\\!x", "*.{c,h}",
    "[[:upper:]]*", "data[[:digit:]].csv", "out/**", "**/cache/**", "a[!b]c", "/*.md", "*/", "!*/", "deep/*/",
    "!/docs/", "**/", "*.txt\\ ", "[]x[]", "[!]]y", "\\[x]", "t\t", "x\\\\", "!b.txt ", "sub/**/*.c"};

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A name as a literal pattern: glob characters and leading markers escaped,
// the last trailing space protected from trimming.
std::string escaped(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    bool last_space = c == ' ' && i + 1 == name.size();
    if (std::string_view("*?[\\!#").find(c) != std::string_view::npos || last_space) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

class TreeMaker {
 public:
  TreeMaker(unsigned seed, const TempTree& t, const Git& git) : rng_(seed), t_(t), git_(git) {}

  struct Node {
    std::string rel;
    bool dir;
  };

  // Makes the tree and its ignore files; nested repositories get their own
  // git and info/exclude. Returns whether any ".ignore" file was written.
  bool make(std::string& global_rules) {
    git_.init(t_.root());
    folders_.push_back("");
    grow("", 0);
    for (auto& n : nodes_) {
      if (n.dir) t_.mkdir(n.rel);
      else t_.write(n.rel, "x\n");
    }
    std::vector<std::string> repos{""};
    if (chance(35)) {
      std::vector<std::string> deeper;
      for (auto& f : folders_)
        if (!f.empty()) deeper.push_back(f);
      if (!deeper.empty()) {
        repos.push_back(one(deeper));
        git_.init(t_.path(repos.back()));
      }
    }
    bool dot_ignore = false;
    for (auto& f : folders_) {
      std::string prefix = f.empty() ? "" : f + "/";
      if (chance(45)) write_rules(prefix + ".gitignore", f, true);
      if (chance(15)) {
        write_rules(prefix + ".ignore", f, false);
        dot_ignore = true;
      }
      if (chance(6)) {
        // A linked .gitignore is not read: its rules must not apply.
        std::string target = "linked-rules-" + std::to_string(links_++);
        write_rules(target, f, true);
        if (!fs::exists(t_.path(prefix + ".gitignore"))) t_.symlink(t_.path(target), prefix + ".gitignore");
      }
    }
    for (auto& r : repos)
      if (chance(50)) write_rules((r.empty() ? "" : r + "/") + ".git/info/exclude", r, true);
    global_rules = chance(60) ? rules_text("", true, false) : "";
    if (chance(40)) {
      auto file = one(nodes_);
      const std::string& at = one(folders_);
      if (!file.dir) t_.symlink(t_.path(file.rel), at.empty() ? "link.txt" : at + "/link.txt");
    }
    if (chance(30)) t_.symlink(t_.path(one(folders_)), "linkdir");
    return dot_ignore;
  }

  const std::map<std::string, std::string>& written() const { return written_; }
  int pick(std::size_t n) { return static_cast<int>(rng_() % n); }

 private:
  bool chance(int percent) { return pick(100) < percent; }
  template <class T>
  const T& one(const std::vector<T>& v) { return v[pick(v.size())]; }

  void grow(const std::string& rel, int depth) {
    std::string prefix = rel.empty() ? "" : rel + "/";
    int files = 1 + pick(5);
    for (int i = 0; i < files && nodes_.size() < 220; ++i) {
      std::string p = prefix + one(kFileNames);
      if (taken_.insert(p).second) nodes_.push_back({p, false});
    }
    int dirs = depth >= 4 ? 0 : pick(depth == 0 ? 5 : 3);
    for (int i = 0; i < dirs && nodes_.size() < 220; ++i) {
      std::string p = prefix + one(kDirNames);
      if (!taken_.insert(p).second) continue;
      nodes_.push_back({p, true});
      folders_.push_back(p);
      grow(p, depth + 1);
    }
  }

  void write_rules(const std::string& file, const std::string& folder, bool negations) {
    std::string text = rules_text(folder, negations, true);
    written_[file] = text;
    t_.write(file, text);
  }

  // A few lines, mostly aimed at entries below `folder`. Every in-tree file
  // starts with a comment, so grep finds letters in it.
  std::string rules_text(const std::string& folder, bool negations, bool in_tree) {
    std::string eol = chance(15) ? "\r\n" : "\n";
    std::string text = chance(10) ? "\xEF\xBB\xBF" : "";
    if (in_tree) text += "# rules" + eol;
    int lines = 1 + pick(5);
    for (int i = 0; i < lines; ++i) text += line(folder, negations) + eol;
    return text;
  }

  std::string line(const std::string& folder, bool negations) {
    std::vector<const Node*> under;
    for (auto& n : nodes_)
      if (folder.empty() || n.rel.starts_with(folder + "/")) under.push_back(&n);
    if (under.empty() || chance(20)) {
      std::string noise = one(kNoise);
      if (!negations && noise.starts_with("!")) noise.erase(0, 1);
      return noise;
    }
    const Node& n = *under[pick(under.size())];
    std::string rel = folder.empty() ? n.rel : n.rel.substr(folder.size() + 1);
    std::vector<std::string> parts;
    for (std::size_t i = 0; i <= rel.size();) {
      std::size_t j = std::min(rel.find('/', i), rel.size());
      parts.push_back(rel.substr(i, j - i));
      i = j + 1;
    }
    auto head = [&](std::size_t upto) {
      std::string s;
      for (std::size_t k = 0; k < upto; ++k) s += escaped(parts[k]) + "/";
      return s;
    };
    std::string last = name_form(parts.back());
    std::string pat;
    switch (pick(8)) {
      case 0: pat = last; break;
      case 1: pat = "/" + head(parts.size() - 1) + last; break;
      case 2: pat = head(parts.size() - 1) + last; break;
      case 3: pat = "**/" + last; break;
      case 4: pat = escaped(parts[0]) + (parts.size() > 1 || n.dir ? "/**" : ""); break;
      case 5: {
        std::size_t k = pick(parts.size());
        for (std::size_t i = 0; i < parts.size(); ++i)
          pat += (i ? "/" : "") + (i == k ? std::string(chance(50) ? "*" : "**") : escaped(parts[i]));
        break;
      }
      case 6: pat = parts.size() > 1 ? escaped(parts[0]) + "/**/" + last : last; break;
      case 7: pat = last + (n.dir ? "/" : ""); break;
    }
    if (chance(10) && !pat.ends_with("/")) pat += "/";
    if (chance(10) && !pat.starts_with("/")) pat = "/" + pat;
    if (negations && chance(25)) pat = "!" + pat;
    if (chance(8)) pat += chance(50) ? "  " : " ";
    return pat;
  }

  // The last part as a literal, or with one character turned into "?", a
  // class that holds it or one that does not, or a "*" in place of a head or
  // a tail.
  std::string name_form(const std::string& name) {
    if (!is_ascii(name)) {
      auto dot = name.rfind('.');
      return chance(50) || dot == std::string::npos ? escaped(name) : "*" + name.substr(dot);
    }
    std::size_t i = pick(name.size());
    // A "*" or "**" standing for the whole name would hide everything.
    if (i == 0 && name.size() > 1) i = 1;
    std::string before = escaped(name.substr(0, i)), after = escaped(name.substr(i + 1));
    char c = name[i];
    std::string esc = std::string("\\") + c;
    switch (pick(8)) {
      case 0:
      case 1: return escaped(name);
      case 2: return before + "?" + after;
      case 3: return before + "[q" + esc + "]" + after;
      case 4: {
        std::string cls = std::isdigit(static_cast<unsigned char>(c))   ? "[[:digit:]]"
                          : std::isupper(static_cast<unsigned char>(c)) ? "[[:upper:]]"
                          : std::islower(static_cast<unsigned char>(c)) ? (chance(50) ? "[a-z]" : "[[:alpha:]]")
                          : std::isspace(static_cast<unsigned char>(c)) ? "[[:space:]]"
                                                                        : "[[:punct:]]";
        return before + cls + after;
      }
      case 5: return before + (chance(50) ? "[!" + esc + "]" : "[^" + esc + "]") + after;
      case 6: return "*" + escaped(name.substr(i));
      case 7: return escaped(name.substr(0, i)) + (chance(50) ? "*" : "**");
    }
    return escaped(name);
  }

  std::mt19937 rng_;
  const TempTree& t_;
  const Git& git_;
  std::vector<Node> nodes_;
  std::vector<std::string> folders_;
  std::set<std::string> taken_;
  std::map<std::string, std::string> written_;
  int links_ = 0;
};

Listing under(const Listing& l, const std::string& folder) {
  Listing out;
  for (auto& p : l)
    if (p.starts_with(folder + "/")) out.insert(p);
  return out;
}

std::string diff(const Listing& expected, const Listing& actual) {
  std::string s;
  for (auto& p : expected)
    if (!actual.count(p)) s += "  missing \"" + p + "\"\n";
  for (auto& p : actual)
    if (!expected.count(p)) s += "  extra   \"" + p + "\"\n";
  return s;
}

// Test hosts shared by the trees of one group: one started with
// XDG_CONFIG_HOME set, one without.
struct Hosts {
  TempTree xdg;
  qv::testing::CmdHost plain;
  qv::testing::CmdHost with_xdg{{}, {{"XDG_CONFIG_HOME", xdg.root()}}};
};

// Writes the global excludes file where the seed says git and the walker
// find it (HOME's default, XDG_CONFIG_HOME, or core.excludesFile in
// ~/.gitconfig), after clearing what an earlier tree left.
void place_global_excludes(int via, const std::string& home, const std::string& xdg, const std::string& rules) {
  for (auto f : {home + "/.gitconfig", home + "/.config/git/ignore", home + "/global-excludes", xdg + "/git/ignore"})
    fs::remove(f);
  std::string file = via == 0   ? home + "/.config/git/ignore"
                     : via == 1 ? xdg + "/git/ignore"
                                : home + "/global-excludes";
  if (via == 2) std::ofstream(home + "/.gitconfig") << "[core]\n\texcludesFile = ~/global-excludes\n";
  fs::create_directories(fs::path(file).parent_path());
  std::ofstream(file, std::ios::binary) << rules;
}

// The file index at the root and at a sub-folder, and grep below a sub-path,
// each through the test host, list what git lists for the tree of `seed`.
void compare_tree(unsigned seed, Hosts& hosts) {
  TempTree t;
  const int global_via = static_cast<int>(seed % 3);
  qv::testing::CmdHost& host = global_via == 1 ? hosts.with_xdg : hosts.plain;
  const std::string home = host.home().string();
  Git git(home, global_via == 1 ? std::optional<std::string>(hosts.xdg.root()) : std::nullopt);

  TreeMaker maker(seed, t, git);
  std::string global;
  bool dot_ignore = maker.make(global);
  place_global_excludes(global_via, home, hosts.xdg.root(), global);

  Listing expected = expected_listing(git, t.root(), dot_ignore);
  std::string context = "seed " + std::to_string(seed) + "\nglobal excludes:\n" + global + "\n";
  for (auto& [file, text] : maker.written()) context += file + ":\n" + text + "\n";

  auto call = [&](const std::string& cmd, const object& args) {
    auto a = host.answer(host.call(cmd, boost::json::serialize(args)));
    EXPECT_TRUE(a.at("ok").as_bool()) << boost::json::serialize(a);
    return a.contains("result") ? a.at("result").as_object() : object{};
  };
  auto index_of = [&](const std::string& folder) {
    Listing out;
    auto r = call("workspace_file_index", {{"root", folder.empty() ? t.root() : t.path(folder)}});
    EXPECT_FALSE(r.at("truncated").as_bool());
    for (auto& f : r.at("files").as_array()) {
      std::string p = (folder.empty() ? "" : folder + "/") + std::string(f.as_string());
      if (!inside_git_folder(p)) out.insert(p);
    }
    return out;
  };

  Listing at_root = index_of("");
  EXPECT_EQ(at_root, expected) << "file index at the root\n" << diff(expected, at_root) << context;

  // Sub-folders git shows files in, so git does not ignore them.
  std::vector<std::string> folders;
  for (auto& p : expected)
    if (auto slash = p.rfind('/'); slash != std::string::npos) folders.push_back(p.substr(0, slash));
  if (folders.empty()) return;
  std::string sub = folders[maker.pick(folders.size())];
  Listing at_sub = index_of(sub);
  EXPECT_EQ(at_sub, under(expected, sub)) << "file index at " << sub << "\n"
                                          << diff(under(expected, sub), at_sub) << context;

  std::string grep_sub = folders[maker.pick(folders.size())];
  auto r = call("workspace_grep", {{"root", t.root()},
                                   {"path", grep_sub},
                                   {"pattern", "[a-z]"},
                                   {"outputMode", "count"},
                                   {"maxOutputBytes", 1 << 24}});
  Listing grepped;
  std::istringstream lines(std::string(r.at("output").as_string()));
  for (std::string l; std::getline(lines, l);) {
    std::string p = l.substr(0, l.rfind(':'));
    if (!inside_git_folder(p)) grepped.insert(p);
  }
  EXPECT_EQ(grepped, under(expected, grep_sub)) << "grep below " << grep_sub << "\n"
                                                << diff(under(expected, grep_sub), grepped) << context;
}

// Trees are checked in groups that share their test hosts; a failure names
// its seed, and QV_GIT_COMPARE_SEED_BASE shifts the seeds to explore others.
constexpr unsigned kTreesPerGroup = 10;

class GitCompare : public ::testing::TestWithParam<unsigned> {};

TEST_P(GitCompare, WalkerListsWhatGitLists) {
  unsigned base = 0;
  if (const char* b = std::getenv("QV_GIT_COMPARE_SEED_BASE")) base = static_cast<unsigned>(std::atoi(b));
  Hosts hosts;
  for (unsigned k = 1; k <= kTreesPerGroup; ++k) compare_tree(base + GetParam() * kTreesPerGroup + k, hosts);
}

INSTANTIATE_TEST_SUITE_P(Seeds, GitCompare, ::testing::Range(0u, 6u));

}  // namespace
}  // namespace qv::workspace
