/*
 * Runs the edit command end to end on real files in a temporary tree, checking both the JSON
 * answer and the bytes left on disk. Each test writes its files, builds the arguments with `edit`,
 * and sends them through `run` for an expected answer or `error` for an expected refusal. Together
 * they cover every status, the wording of diagnoses, how the hunk is cut, and what happens to
 * modes, links and workspace bounds.
 */
#include "workspace/edit_text.h"

#include <sys/stat.h>
#include <unistd.h>

#include "workspace/file_test_support.h"

namespace qv::workspace {
namespace {

using testing::FileCommandsTest;
using testing::object;
using testing::value;

// Adds builders for the command's arguments to the shared fixture, so a test spells out only what
// it varies.
class EditText : public FileCommandsTest {
 protected:
  // Fills in the required keys and leaves out `workspaceRoots` and `allowOutside`, which the tests
  // of bounds add themselves.
  object edit(const std::string& rel, const std::string& old_s, const std::string& new_s, bool all = false,
              bool dry = false, std::uint64_t keep = 4000) {
    return object{{"path", t_.path(rel)}, {"oldString", old_s}, {"newString", new_s}, {"replaceAll", all},
                  {"dryRun", dry}, {"keepChars", keep}, {"previewChars", 4000}};
  }
  core::json::object run(object args) { return ok("workspace_edit_text", std::move(args)).as_object(); }
};

// The context after a change runs to the end of the text when no further
// line break follows, so a final "\n" belongs to the hunk.
TEST_F(EditText, OutcomeHasElevenKeysInOrder) {
  t_.write("a.txt", "one\ntwo\n");
  auto o = run(edit("a.txt", "two", "2"));
  EXPECT_EQ(core::to_json(o),
            R"({"status":"ok","occurrences":1,"replaced":1,"line":1,"before":"one\ntwo\n","after":"one\n2\n",)"
            R"("truncated":false,"preview":"one\n2\n","bytes":6,"eolAligned":false,"diagnosis":null})");
  EXPECT_EQ(read("a.txt"), "one\n2\n");
}

TEST_F(EditText, NoOpComesFirstAndCreatesNothing) {
  // An empty oldString would normally create the file, but equal strings are settled first. The
  // size is 0 because a missing file reads as empty.
  auto o = run(edit("missing.txt", "", ""));
  EXPECT_EQ(o.at("status").as_string(), "no_op");
  EXPECT_EQ(o.at("bytes").as_uint64(), 0u);
  EXPECT_FALSE(std::filesystem::exists(t_.path("missing.txt")));
}

TEST_F(EditText, CreationFillsMissingOrBlankFilesOnly) {
  // Neither "new" nor "new/dir" is made beforehand, so the write has to create the parent folders
  // too.
  auto o = run(edit("new/dir/f.txt", "", "hello"));
  EXPECT_EQ(o.at("status").as_string(), "created");
  EXPECT_EQ(o.at("line").as_uint64(), 1u);
  EXPECT_EQ(o.at("bytes").as_uint64(), 5u);
  // There is no earlier text to show, so the hunk fields keep their defaults.
  EXPECT_EQ(o.at("before").as_string(), "");
  EXPECT_EQ(read("new/dir/f.txt"), "hello");

  // U+3000, the ideographic space, shows that blankness follows Unicode white space and not just
  // ASCII.
  t_.write("blank.txt", " \t\r\n\u3000\n");
  EXPECT_EQ(run(edit("blank.txt", "", "x")).at("status").as_string(), "created");
  EXPECT_EQ(read("blank.txt"), "x");

  // A byte-order mark is not white space, and invalid UTF-8 counts as content.
  t_.write("bom.txt", "\xEF\xBB\xBF");
  EXPECT_EQ(run(edit("bom.txt", "", "x")).at("status").as_string(), "would_overwrite");
  EXPECT_EQ(read("bom.txt"), "\xEF\xBB\xBF");
  t_.write("bin.txt", "\xFF");
  EXPECT_EQ(run(edit("bin.txt", "", "x")).at("status").as_string(), "would_overwrite");
}

TEST_F(EditText, AmbiguityAndReplaceAll) {
  t_.write("three.txt", "aaa");
  // "aa" also fits at offset 1, but overlapping matches are not counted, so this is one match and
  // the edit goes through without replaceAll.
  auto one = run(edit("three.txt", "aa", "b"));
  EXPECT_EQ(one.at("status").as_string(), "ok");
  EXPECT_EQ(read("three.txt"), "ba");

  t_.write("four.txt", "aaaa");
  // Two separate matches, at 0 and 2, are refused, and the answer gives their number so that the
  // caller can add context or ask for all.
  auto amb = run(edit("four.txt", "aa", "b"));
  EXPECT_EQ(amb.at("status").as_string(), "ambiguous");
  EXPECT_EQ(amb.at("occurrences").as_uint64(), 2u);
  EXPECT_EQ(read("four.txt"), "aaaa");
  auto all = run(edit("four.txt", "aa", "b", true));
  EXPECT_EQ(all.at("replaced").as_uint64(), 2u);
  EXPECT_EQ(read("four.txt"), "bb");

  // replaceAll with a single match is an ordinary edit, not an error.
  t_.write("single.txt", "xay");
  auto single = run(edit("single.txt", "a", "b", true));
  EXPECT_EQ(single.at("occurrences").as_uint64(), 1u);
  EXPECT_EQ(single.at("replaced").as_uint64(), 1u);
}

TEST_F(EditText, LineEndingsAreAlignedBothWays) {
  t_.write("crlf.txt", "a\r\nb\r\nc\r\n");
  // "a\nb" is not in the file as it stands, but "a\r\nb" is. The replacement is converted as well,
  // so the file keeps CRLF on every line.
  auto o = run(edit("crlf.txt", "a\nb", "x\ny"));
  EXPECT_EQ(o.at("status").as_string(), "ok");
  EXPECT_TRUE(o.at("eolAligned").as_bool());
  EXPECT_EQ(read("crlf.txt"), "x\r\ny\r\nc\r\n");

  t_.write("lf.txt", "a\nb\nc\n");
  // The other direction: the file has no "\r\n", so both strings lose their carriage returns.
  auto m = run(edit("lf.txt", "a\r\nb", "x\r\ny"));
  EXPECT_TRUE(m.at("eolAligned").as_bool());
  EXPECT_EQ(read("lf.txt"), "x\ny\nc\n");

  // Without "\n" in oldString nothing is converted.
  t_.write("plain.txt", "a\r\nb");
  EXPECT_EQ(run(edit("plain.txt", "zz", "q")).at("status").as_string(), "not_found");
}

TEST_F(EditText, DiagnosisSentences) {
  // With no file to read, the content is empty, so the first character of oldString is already
  // missing.
  auto missing = run(edit("nothing.txt", "x", "y"));
  EXPECT_EQ(missing.at("status").as_string(), "not_found");
  EXPECT_EQ(missing.at("bytes").as_uint64(), 0u);
  EXPECT_EQ(missing.at("diagnosis").as_string(),
            "old_string was not found, and its character `x` (U+0078) does not appear anywhere in this file.");

  // The closing quote comes first in the file, yet U+201C is named, because the table of
  // look-alikes lists it before U+201D.
  t_.write("quotes.txt", "say \u201Dhi\u201C");
  EXPECT_EQ(run(edit("quotes.txt", "\"hi\"", "x")).at("diagnosis").as_string(),
            "old_string was not found, and its character `\"` (U+0022) does not appear anywhere in this file."
            " The file does use `\u201C` (U+201C), which looks similar \u2014 copy the file's actual characters.");

  t_.write("tab.txt", "1\n2\n3\n4\n5\n6\nabc\tdef\n");
  EXPECT_EQ(run(edit("tab.txt", "abc def", "x")).at("diagnosis").as_string(),
            "Closest match is at line 7, which agrees with the first 3 character(s) of old_string and then differs:"
            " the file has a tab where old_string has a space.");

  // The whole file matches the first three characters, so nothing is left to compare with "d".
  t_.write("end.txt", "abc");
  EXPECT_EQ(run(edit("end.txt", "abcd", "x")).at("diagnosis").as_string(),
            "Closest match is at line 1, which agrees with the first 3 character(s) of old_string and then differs:"
            " the file has end of file where old_string has `d` (U+0064).");

  // The CRLF form "x\r\ny" does not occur either, so the diagnosis uses oldString as given: "x"
  // agrees, then "\r" meets "\n".
  t_.write("crz.txt", "x\r\nz");
  EXPECT_EQ(run(edit("crz.txt", "x\ny", "q")).at("diagnosis").as_string(),
            "Closest match is at line 1, which agrees with the first 1 character(s) of old_string and then differs:"
            " the file has a carriage return (this file uses CRLF line endings) where old_string has a newline.");
}

TEST_F(EditText, HunkLineAndKeepChars) {
  std::string text;
  for (int i = 1; i <= 12; ++i) text += "l" + std::to_string(i) + "\n";
  t_.write("lines.txt", text);
  EXPECT_EQ(run(edit("lines.txt", "l2\n", "L2\n", false, true)).at("line").as_uint64(), 1u);
  EXPECT_EQ(run(edit("lines.txt", "l10\n", "L10\n", false, true)).at("line").as_uint64(), 7u);

  // A limit of 0 keeps no text, and `truncated` tells that apart from a hunk that is really empty.
  auto zero = run(edit("lines.txt", "l5\n", "L5\n", false, true, 0));
  EXPECT_EQ(zero.at("before").as_string(), "");
  EXPECT_EQ(zero.at("after").as_string(), "");
  EXPECT_TRUE(zero.at("truncated").as_bool());
  auto seven = run(edit("lines.txt", "l5\n", "L5\n", false, true, 7));
  EXPECT_EQ(seven.at("before").as_string(), "l2\n");
  EXPECT_EQ(seven.at("after").as_string(), "l2\n");
  // Dry runs change nothing and answer what the real call answers.
  EXPECT_EQ(read("lines.txt"), text);
  // Comparing the serialized answers checks every field at once, with only dryRun changed between
  // the two calls.
  auto real = run(edit("lines.txt", "l5\n", "L5\n", false, false, 7));
  EXPECT_EQ(core::to_json(real), core::to_json(seven));
}

TEST_F(EditText, RefusalsAndUnreadableFiles) {
  t_.write("a.txt", "x");
  // The path would resolve to the existing a.txt, but any ".." component is refused before the
  // file is located.
  EXPECT_EQ(error("workspace_edit_text", edit("sub/../a.txt", "x", "y")),
            "INVALID_ARGUMENT: path must not contain '..'");
  t_.mkdir("folder");
  // The strings are equal, so this would be a no_op if the read did not come first and fail on the
  // folder.
  EXPECT_EQ(error("workspace_edit_text", edit("folder", "a", "a")), "Is a directory (os error 21)");
  auto args = edit("a.txt", "x", "y");
  args.erase("dryRun");
  EXPECT_EQ(error("workspace_edit_text", args),
            "invalid args `dryRun` for command `workspace_edit_text`: command workspace_edit_text missing required key dryRun");
}

TEST_F(EditText, ExecBitSymlinkAndHardLinksSurviveAnEdit) {
  t_.write("run.sh", "echo one\n");
  // An unusual mode makes it visible if the edit gives the file default permissions or loses the
  // execute bits.
  ASSERT_EQ(::chmod(t_.path("run.sh").c_str(), 0751), 0);
  t_.symlink("run.sh", "link.sh");
  EXPECT_EQ(run(edit("link.sh", "one", "two")).at("status").as_string(), "ok");
  struct stat st;
  // lstat looks at the link itself: it must still be a link, while the new text has gone to its
  // target.
  ASSERT_EQ(::lstat(t_.path("link.sh").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(::stat(t_.path("run.sh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  EXPECT_EQ(read("run.sh"), "echo two\n");

  // A file with two names is rewritten in place, so both names see the change.
  t_.write("h1.txt", "old");
  ASSERT_EQ(::link(t_.path("h1.txt").c_str(), t_.path("h2.txt").c_str()), 0);
  run(edit("h1.txt", "old", "new"));
  EXPECT_EQ(read("h2.txt"), "new");
  // No temporary files are left beside the targets.
  std::size_t entries = 0;
  // Adds one for each name starting with a dot; the test creates none itself, so any hit would be
  // a leftover.
  for (auto& e : std::filesystem::directory_iterator(t_.root())) entries += e.path().filename().string()[0] == '.';
  EXPECT_EQ(entries, 0u);
}

TEST_F(EditText, WorkspaceRootsBoundWritesAfterResolvingLinks) {
  testing::TempTree outside;
  outside.write("secret.txt", "keep");
  // The path lies under the root by its spelling, but the link leads into a second tree, so only
  // resolving it reveals where the write would land.
  t_.symlink(outside.root(), "escape");
  auto args = edit("escape/secret.txt", "keep", "gone");
  args["workspaceRoots"] = core::json::array{t_.root()};
  EXPECT_EQ(error("workspace_edit_text", args),
            "OUTSIDE_WORKSPACE: path is outside the workspace: " + t_.path("escape/secret.txt"));
  EXPECT_EQ(outside.path("secret.txt").empty(), false);
  // Reads the file by its own path in the other tree, to confirm that the refused edit left it
  // alone.
  std::ifstream in(outside.path("secret.txt"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");
  // The roots stay in the arguments, so it is this flag alone that lets the same edit through.
  args["allowOutside"] = true;
  EXPECT_EQ(run(args).at("status").as_string(), "ok");

  t_.write("inside.txt", "a");
  auto in_root = edit("inside.txt", "a", "b");
  in_root["workspaceRoots"] = core::json::array{t_.root()};
  EXPECT_EQ(run(in_root).at("status").as_string(), "ok");
  // A new file in a folder that does not exist yet is judged by its path.
  auto fresh = edit("brand/new.txt", "", "n");
  fresh["workspaceRoots"] = core::json::array{t_.root()};
  EXPECT_EQ(run(fresh).at("status").as_string(), "created");
}

}  // namespace
}  // namespace qv::workspace
