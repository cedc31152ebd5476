/*
 * Runs the three hook commands through their registered bodies inside a temporary home, and checks
 * both the reply and what is left on disk. The base fixture registers the bodies for each test,
 * and its `call` helper turns a command name and a JSON object into a finished reply. The
 * parameterised fixtures build on it for tables of append paths and of argument errors, while the
 * location table asks `hooks_file_path` directly. Expected paths are built from the temporary
 * home, so the user's folder has to resolve there.
 */
#include "hooks/hook_file_commands.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <optional>

#include "core/args_cases_test.h"
#include "hooks/hook_files.h"
#include "testing/temp_home.h"

namespace qv::hooks {
namespace {

namespace fs = std::filesystem;
namespace json = core::json;
using core::ReplyOutcome;

// `home_` is declared before `bodies_`, and both are built before the constructor body runs, so
// the temporary home is in place when the commands are registered and outlives them at the end.
class HookFiles : public ::testing::Test {
 protected:
  HookFiles() { register_hook_file_commands(bodies_); }

  // The reply lands in a local through a captured reference, so this works only for a body that
  // answers before it returns. A body that does not answer fails the test and yields an Error
  // outcome, which lets the caller go on reading the fields. `name` must be a registered command,
  // because the look-up result is dereferenced unchecked.
  ReplyOutcome call(const std::string& name, json::object args) {
    std::optional<ReplyOutcome> out;
    core::CommandCall c;
    c.name = name;
    c.args = core::CommandArgs::from_object(std::move(args));
    c.reply = core::Reply([&out](ReplyOutcome o) { out = std::move(o); });
    (*bodies_.find(name))(std::move(c));
    EXPECT_TRUE(out) << name;
    return out.value_or(ReplyOutcome{ReplyOutcome::Kind::Error, nullptr, "unanswered"});
  }
  // A file that cannot be opened reads as an empty string, so comparing with "" does not prove
  // that the file exists.
  static std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  qv::testing::TempHome home_{"qv-hooks"};
  core::CommandBodies bodies_;
};

// `ok` decides how `expected` is read: as a path when true, as the whole error text when false.
struct LocationCase {
  const char* source;
  std::optional<std::string> root;
  const char* expected;  // the path under the temporary home ("~" stands for it), or the error
  bool ok;
  friend void PrintTo(const LocationCase& c, std::ostream* os) {
    *os << c.source << " " << c.root.value_or("<none>");
  }
};

class HooksLocation : public HookFiles, public ::testing::WithParamInterface<LocationCase> {};

TEST_P(HooksLocation, FollowsSourceAndRoot) {
  const auto& p = GetParam();
  // The null host makes the user's folder come from the environment, which the fixture's temporary
  // home controls.
  auto path = hooks_file_path(p.source, p.root, nullptr);
  ASSERT_EQ(path.ok(), p.ok) << (path ? path->string() : path.error());
  std::string expected = p.expected;
  // Dropping only the tilde keeps the slash after it: with a home of /tmp/h,
  // "~/.quorvik/hooks.json" becomes "/tmp/h/.quorvik/hooks.json".
  if (expected.starts_with("~")) expected = home_.path().string() + expected.substr(1);
  EXPECT_EQ(path ? path->string() : path.error(), expected);
}

// The rows fix three finer rules: a root given with "user" is ignored, spaces around a project
// root are kept as part of the path, and the source is matched with its case, so "User" is
// unknown.
INSTANTIATE_TEST_SUITE_P(
    Table, HooksLocation,
    ::testing::Values(LocationCase{"user", std::nullopt, "~/.quorvik/hooks.json", true},
                      LocationCase{"user", "/ignored", "~/.quorvik/hooks.json", true},
                      LocationCase{"project", "/w", "/w/.quorvik/hooks.json", true},
                      LocationCase{"project", " /w ", " /w /.quorvik/hooks.json", true},
                      LocationCase{"project", std::nullopt,
                                   "WORKSPACE_UNAVAILABLE: project-level hooks require workspaceRoot", false},
                      LocationCase{"project", " \t", "WORKSPACE_UNAVAILABLE: workspaceRoot is empty", false},
                      LocationCase{"User", std::nullopt, "INVALID_ARGUMENT: unknown hooks source: User", false}));

TEST_F(HookFiles, ProjectWriteCreatesTheFolderAndReadsBack) {
  const fs::path ws = home_ / "w";
  fs::create_directories(ws);
  // The workspace exists but its ".quorvik" folder does not; reading then answers null and must
  // not create anything or fail.
  EXPECT_TRUE(call("hooks_read", {{"source", "project"}, {"workspaceRoot", ws.string()}}).value.is_null());
  // The content is deliberately malformed JSON: writing and reading carry the text through without
  // parsing it.
  auto written = call("hooks_write", {{"source", "project"}, {"workspaceRoot", ws.string()}, {"content", "not json {"}});
  ASSERT_EQ(written.kind, ReplyOutcome::Kind::Json) << written.bytes;
  EXPECT_EQ(written.value, json::value((ws / ".quorvik" / "hooks.json").string()));
  EXPECT_EQ(slurp(ws / ".quorvik" / "hooks.json"), "not json {");

  auto read = call("hooks_read", {{"source", "project"}, {"workspaceRoot", ws.string()}});
  ASSERT_TRUE(read.value.is_object()) << read.bytes;
  EXPECT_EQ(read.value.at("content"), json::value("not json {"));
  EXPECT_EQ(read.value.at("path"), json::value((ws / ".quorvik" / "hooks.json").string()));
  struct stat st {};
  ::stat((ws / ".quorvik" / "hooks.json").c_str(), &st);
  // Nanoseconds are cut, not rounded, to milliseconds, as in the reader: 1 s and 999999 ns give
  // 1000.
  EXPECT_EQ(read.value.at("mtimeMs").as_int64(), st.st_mtim.tv_sec * 1000 + st.st_mtim.tv_nsec / 1000000);
}

TEST_F(HookFiles, UserWriteKeepsTheApplicationFolderPrivate) {
  auto written = call("hooks_write", {{"source", "user"}, {"content", "{}"}});
  EXPECT_EQ(written.value, json::value((home_ / ".quorvik" / "hooks.json").string()));
  struct stat st {};
  ASSERT_EQ(::stat((home_ / ".quorvik").c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions, which must give the owner
  // everything and others nothing.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(call("hooks_write", {{"source", "project"}, {"content", "{}"}}).bytes,
            "WORKSPACE_UNAVAILABLE: project-level hooks require workspaceRoot");
}

// Renaming a new file over the link itself would turn the link into a plain file and could lose
// the target's mode. The link must survive, the target must receive the text, and its owner-only
// read and write mode must stay.
TEST_F(HookFiles, RewritingKeepsSymlinksAndModes) {
  const fs::path ws = home_ / "w";
  fs::create_directories(ws / ".quorvik");
  const fs::path real = home_ / "shared-hooks.json";
  // The unnamed stream closes at the end of the statement, so "old" is on disk before the mode
  // changes.
  std::ofstream(real) << "old";
  fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink(real, ws / ".quorvik" / "hooks.json");
  call("hooks_write", {{"source", "project"}, {"workspaceRoot", ws.string()}, {"content", "new"}});
  EXPECT_TRUE(fs::is_symlink(ws / ".quorvik" / "hooks.json"));
  EXPECT_EQ(slurp(real), "new");
  EXPECT_EQ(fs::status(real).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(HookFiles, AppendLineAddsOneLineFeedAndCreatesFolders) {
  const fs::path log = home_ / "logs" / "deep" / "hooks.log";
  ASSERT_TRUE(call("hooks_append_line", {{"path", log.string()}, {"line", "first"}}).value.is_null());
  // An empty line still adds its line feed, which shows up as the blank second line in the
  // expected text.
  call("hooks_append_line", {{"path", log.string()}, {"line", ""}});
  call("hooks_append_line", {{"path", log.string()}, {"line", "a\nb"}});
  EXPECT_EQ(slurp(log), "first\n\na\nb\n");
  // A relative path is refused even without a workspace root.
  EXPECT_EQ(call("hooks_append_line", {{"path", "logs/hooks.log"}, {"line", "x"}}).bytes,
            "INVALID_ARGUMENT: append_log requires an absolute path");
}

// `name` also becomes the suffix of the generated test's name, so it has to be unique and made of
// letters, digits and underscores.
struct AppendCase {
  const char* name;
  const char* path;  // relative to the temporary home
  bool inside;
  friend void PrintTo(const AppendCase& c, std::ostream* os) { *os << c.name; }
};

class AppendInsideWorkspace : public HookFiles, public ::testing::WithParamInterface<AppendCase> {
 protected:
  // Builds links in both directions: "ws/escape" and "ws/linked.log" sit inside the workspace but
  // lead out, while "alias" sits outside and leads in. "ws-other" shares its first letters with
  // "ws" without being part of it.
  void SetUp() override {
    fs::create_directories(home_ / "ws" / "sub");
    fs::create_directories(home_ / "elsewhere");
    fs::create_directories(home_ / "ws-other");
    fs::create_directory_symlink(home_ / "elsewhere", home_ / "ws" / "escape");
    fs::create_directory_symlink(home_ / "ws" / "sub", home_ / "alias");
    // The target exists and is empty, so the links to it are not dangling and a line written
    // through one would show.
    std::ofstream(home_ / "elsewhere" / "target.log") << "";
    fs::create_symlink(home_ / "elsewhere" / "target.log", home_ / "ws" / "linked.log");
  }
};

TEST_P(AppendInsideWorkspace, PathMustResolveInsideTheRoot) {
  const auto& p = GetParam();
  // Joining does not normalise, so ".." reaches the command as written in the table.
  const std::string path = (home_ / p.path).string();
  auto out = call("hooks_append_line",
                  {{"path", path}, {"line", "entry"}, {"workspaceRoot", (home_ / "ws").string()}});
  if (p.inside) {
    EXPECT_EQ(out.kind, ReplyOutcome::Kind::Json) << out.bytes;
  } else {
    EXPECT_EQ(out.bytes, "OUTSIDE_WORKSPACE: append_log path is outside the workspace: " + path);
  }
  // These two checks run for accepted rows as well, since no row may touch the outside folder.
  EXPECT_EQ(slurp(home_ / "elsewhere" / "target.log"), "") << "nothing written outside";
  EXPECT_FALSE(fs::exists(home_ / "elsewhere" / "new")) << "no folder created outside";
}

// "ws/sub/../hooks.log" ends in the workspace and passes. "ws/new/../../elsewhere/new/x.log" steps
// back through a folder that does not exist and must be refused before anything is created. For
// "ws/linked.log" the parent folder is inside and only the last name leads out.
INSTANTIATE_TEST_SUITE_P(
    Table, AppendInsideWorkspace,
    ::testing::Values(AppendCase{"plain", "ws/hooks.log", true}, AppendCase{"new_folders", "ws/a/b/hooks.log", true},
                      AppendCase{"dotdot_resolved", "ws/sub/../hooks.log", true},
                      AppendCase{"link_to_inside", "alias/hooks.log", true},
                      AppendCase{"sibling_prefix", "ws-other/hooks.log", false},
                      AppendCase{"dotdot_out", "ws/../elsewhere/x.log", false},
                      AppendCase{"dotdot_in_missing_tail", "ws/new/../../elsewhere/new/x.log", false},
                      AppendCase{"folder_link_out", "ws/escape/target.log", false},
                      AppendCase{"file_link_out", "ws/linked.log", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Which key fails first and the exact text, for each command.
class HookArgumentErrors : public HookFiles, public ::testing::WithParamInterface<core::testing::ArgCase> {};

TEST_P(HookArgumentErrors, RejectWithTheReadersText) {
  auto r = call(GetParam().command, core::testing::args_object(GetParam()));
  EXPECT_EQ(r.kind, ReplyOutcome::Kind::Error);
  EXPECT_EQ(r.bytes, GetParam().error);
}

// Three rows hold two bad keys each and so fix the order of checking: `source` before
// `workspaceRoot`, `workspaceRoot` before `content`, and `path` before `workspaceRoot`. The second
// row also shows that `workspaceRoot` is type-checked for the "user" source, which makes no use of
// its value.
INSTANTIATE_TEST_SUITE_P(
    Table, HookArgumentErrors,
    ::testing::Values(
        core::testing::ArgCase{"hooks_read", R"({"workspaceRoot":5})",
                               "invalid args `source` for command `hooks_read`: command hooks_read missing required "
                               "key source"},
        core::testing::ArgCase{"hooks_write", R"({"source":"user","workspaceRoot":5,"content":1})",
                               "invalid args `workspaceRoot` for command `hooks_write`: invalid type: integer `5`, "
                               "expected a string"},
        core::testing::ArgCase{"hooks_write", R"({"source":"user","content":1})",
                               "invalid args `content` for command `hooks_write`: invalid type: integer `1`, expected "
                               "a string"},
        core::testing::ArgCase{"hooks_append_line", R"({"line":"x","workspaceRoot":5})",
                               "invalid args `path` for command `hooks_append_line`: command hooks_append_line missing "
                               "required key path"},
        core::testing::ArgCase{"hooks_append_line", R"({"path":"/p","line":"x","workspaceRoot":5})",
                               "invalid args `workspaceRoot` for command `hooks_append_line`: invalid type: integer "
                               "`5`, expected a string"}));

}  // namespace
}  // namespace qv::hooks
