/*
 * Drives the shell commands end to end through ShellHarness with real child processes, and checks
 * the JSON answers, the emitted output events and the files left behind. run_args builds the usual
 * request and the tests alter its fields before passing it to h.call. Where a result arrives
 * later, as with background runs, a test polls with eventually under the same run id. The clamping
 * and clipping helpers are called directly.
 */
#include "shell/shell_runner.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "core/process_internal.h"
#include "shell/run_output.h"
#include "shell/shell_test_support.h"

namespace qv::shell {
namespace {

using testing::Answer;
using testing::ShellHarness;
using testing::eventually;
namespace json = qv::core::json;
namespace fs = std::filesystem;

// Runs are approved up to escalated unless a test is about the gate.
json::object run_args(const ShellHarness& h, const std::string& id, const std::string& command,
                      const char* approved = "escalated") {
  // A null `approved` leaves the key out altogether, which the runner treats as approval for reads
  // only.
  json::object a;
  a["runId"] = id;
  a["command"] = command;
  a["workspace"] = h.workspace();
  if (approved) a["approvedRisk"] = approved;
  return a;
}

// Covers the plain pipe path: separate streams, the shell's own exit code, and the same output
// arriving as events.
TEST(RunShell, RunsInTheWorkspaceAndStreamsOutput) {
  ShellHarness h;
  auto a = h.call("run_shell", run_args(h, "r1", "echo hi; echo oops >&2; exit 4"));
  ASSERT_TRUE(a.ok) << a.error;
  auto r = h.obj(a);
  EXPECT_EQ(r.at("stdout").as_string(), "hi\n");
  EXPECT_EQ(r.at("stderr").as_string(), "oops\n");
  EXPECT_EQ(r.at("exitCode").as_int64(), 4);
  EXPECT_EQ(r.at("shell").as_string(), "bash");
  EXPECT_EQ(r.at("cwd").as_string(), h.workspace());
  EXPECT_EQ(r.at("risk").as_string(), "write");  // ">&2" counts as a write
  EXPECT_FALSE(r.at("pty").as_bool());
  EXPECT_FALSE(r.contains("backgroundRunId"));
  // The list pins the order of the keys as well as their names. backgroundRunId and outputPath are
  // missing because this run sets neither.
  std::vector<std::string> keys;
  for (const auto& kv : r) keys.emplace_back(kv.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"stdout", "stderr", "exitCode", "durationMs", "truncated", "stdoutBytes",
                                            "stderrBytes", "stdoutClipped", "stderrClipped", "timedOut", "shell", "cwd",
                                            "risk", "sandboxed", "pty"}));
  // A stream may arrive in several chunks, so they are joined before the comparison.
  std::string streamed;
  for (const auto& e : h.recorder.named("shell://output")) {
    const auto& p = e.payload.as_object();
    if (p.at("stream").as_string() == "stdout") streamed += std::string(p.at("chunk").as_string());
  }
  EXPECT_EQ(streamed, "hi\n");
}

// Checks three rules in one line of output: the command's FOO beats the hook's, LANG gets a
// default when the parent has none, and a variable of the parent process does not leak into the
// child.
TEST(RunShell, ChildEnvironmentHasTheLocaleAndTheCommandsVariables) {
  ShellHarness h;
  auto args = run_args(h, "r-env", "echo \"$LANG|$FOO|$HOOKED|$PYTHONIOENCODING|${SECRET_OF_APP:-unset}\"");
  json::object env, hook;
  env["FOO"] = "bar";
  hook["HOOKED"] = "yes";
  // Set in both maps on purpose; "bar" in the output shows that env was laid over hookEnv.
  hook["FOO"] = "hook";
  args["env"] = env;
  args["hookEnv"] = hook;
  ::setenv("SECRET_OF_APP", "x", 1);
  ::unsetenv("LANG");
  ::unsetenv("LC_ALL");
  auto a = h.call("run_shell", args);
  ::unsetenv("SECRET_OF_APP");
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(h.obj(a).at("stdout").as_string(), "C.UTF-8|bar|yes|utf-8|unset\n");
}

TEST(RunShell, RefusalsComeInOrder) {
  ShellHarness h;
  // Two things are wrong at once, the blank text and the missing workspace. The error shows that
  // the text is checked first.
  auto blank = run_args(h, "r", "   ", nullptr);
  blank["workspace"] = "/no/such/workspace";
  EXPECT_EQ(h.call("run_shell", blank).error, "INVALID_ARGUMENT: command is empty");
  auto missing = run_args(h, "r", "ls", nullptr);
  missing["workspace"] = "/no/such/workspace";
  EXPECT_EQ(h.call("run_shell", missing).error,
            "WORKSPACE_UNAVAILABLE: workspace does not exist or is not accessible: No such file or directory (os error 2)");
  auto write = h.call("run_shell", run_args(h, "r", "touch x", nullptr));
  // Only the start of the message is compared; the text after it is left open.
  EXPECT_EQ(write.error.rfind("APPROVAL_REQUIRED: Approval required (writes inside the workspace): ", 0), 0u) << write.error;
  // A refusal must come before the command runs, so the file may not exist yet. The approved call
  // below uses the same command.
  EXPECT_FALSE(fs::exists(fs::path(h.workspace()) / "x"));
  auto approved = run_args(h, "r", "touch x", nullptr);
  approved["approvedRisk"] = "write";
  auto ok = h.call("run_shell", approved);
  ASSERT_TRUE(ok.ok) << ok.error;
  EXPECT_EQ(h.obj(ok).at("risk").as_string(), "write");
  // A level that is not known is an error in the arguments and is not treated like a missing
  // approval.
  auto bad_level = run_args(h, "r", "ls");
  bad_level["approvedRisk"] = "Critical";
  EXPECT_NE(h.call("run_shell", bad_level).error.find("invalid args `approvedRisk` for command `run_shell`"),
            std::string::npos);
}

// An unset field leaves its key out of the request, so an absent cwd and an empty one are separate
// cases. Besides the values named at `expect`, "sub" means the subfolder.
struct CwdCase {
  std::optional<std::string> cwd;
  std::optional<std::string> approved;
  std::optional<std::string> mode;
  std::string expect;  // "ws", "/", or the start of the error
};

class RunShellCwd : public ::testing::TestWithParam<CwdCase> {};

TEST_P(RunShellCwd, Resolves) {
  ShellHarness h;
  // Only "sub" is created. The cases with "proj" therefore have to fall back to the workspace.
  fs::create_directories(fs::path(h.workspace()) / "sub");
  auto args = run_args(h, "cwd", "pwd", nullptr);
  if (GetParam().cwd) args["cwd"] = *GetParam().cwd;
  if (GetParam().approved) args["approvedRisk"] = *GetParam().approved;
  if (GetParam().mode) {
    json::object s;
    s["mode"] = *GetParam().mode;
    args["sandbox"] = s;
  }
  auto a = h.call("run_shell", args);
  const auto& expect = GetParam().expect;
  if (expect == "ws" || expect == "/" || expect == "sub") {
    ASSERT_TRUE(a.ok) << a.error;
    // The reported cwd and what pwd prints are held to the same path, so a folder that is reported
    // but not used would show up.
    std::string want = expect == "ws" ? h.workspace() : expect == "sub" ? h.workspace() + "/sub" : "/";
    EXPECT_EQ(h.obj(a).at("cwd").as_string(), want);
    EXPECT_EQ(h.obj(a).at("stdout").as_string(), want + "\n");
  } else {
    EXPECT_EQ(a.error.rfind(expect, 0), 0u) << a.error;
  }
}

// The last two refusals come from different gates. "/" with mode "Full" and no approval stops at
// the risk check, while "../.." approved for writes gets past it and is stopped by the folder
// check.
INSTANTIATE_TEST_SUITE_P(
    Rules, RunShellCwd,
    ::testing::Values(CwdCase{std::nullopt, {}, {}, "ws"}, CwdCase{std::string("."), {}, {}, "ws"},
                      CwdCase{std::string(""), {}, {}, "ws"}, CwdCase{std::string("sub"), {}, {}, "sub"},
                      CwdCase{std::string("proj"), {}, {}, "ws"}, CwdCase{std::string("./proj"), {}, {}, "ws"},
                      CwdCase{std::string("nope"), {}, {}, "NOT_FOUND: cwd \"nope\" does not exist in the workspace."},
                      // Outside the workspace: refused for a read unless the
                      // mode is exactly "full" or the risk was escalated.
                      CwdCase{std::string("/"), std::string("escalated"), {}, "/"},
                      CwdCase{std::string("/"), {}, std::string("full"), "/"},
                      CwdCase{std::string("/"), std::string("escalated"), std::string("Full"), "/"},
                      CwdCase{std::string("/"), {}, std::string("Full"), "APPROVAL_REQUIRED"},
                      CwdCase{std::string("../.."), std::string("write"), {}, "OUTSIDE_WORKSPACE: cwd must be inside"}));

// Covers the default, both bounds and a value in range that must come back unchanged.
TEST(RunShell, WaitWindowClamps) {
  EXPECT_EQ(clamp_wait_window(std::nullopt), 30000u);
  EXPECT_EQ(clamp_wait_window(0), 100u);
  EXPECT_EQ(clamp_wait_window(10000000), 300000u);
  EXPECT_EQ(clamp_wait_window(5000), 5000u);
}

// Follows one pipe run through the hand-off: first the early answer, then the finished task, then
// its entry in the task list.
TEST(RunShell, OutlivingTheWindowMovesToTheBackground) {
  ShellHarness h;
  // read gets end of file when the sleep ends, after about 0.3 s. That is longer than the 100 ms
  // window and far below read's own limit of 5 s.
  auto args = run_args(h, "bg-1", "echo start; read -t 5 x < <(sleep 0.3); echo done >&2; exit 7");
  args["timeoutMs"] = 100;
  auto a = h.call("run_shell", args);
  ASSERT_TRUE(a.ok) << a.error;
  auto r = h.obj(a);
  EXPECT_TRUE(r.at("timedOut").as_bool());
  EXPECT_EQ(r.at("backgroundRunId").as_string(), "bg-1");
  EXPECT_EQ(r.at("exitCode").as_int64(), -1);
  // "start" has normally been printed by now, but a hand-off returns no output and zero counts;
  // the lines turn up in the task below.
  EXPECT_EQ(r.at("stdout").as_string(), "");
  EXPECT_EQ(r.at("stdoutBytes").as_uint64() + r.at("stderrBytes").as_uint64(), 0u);
  std::string note(r.at("stderr").as_string());
  // The note shows whole seconds, so a window of 100 ms reads as 0s.
  EXPECT_EQ(note.rfind("Still running after 0s;", 0), 0u) << note;
  EXPECT_NE(note.find("task_output(task_id=\"bg-1\", since=0,"), std::string::npos);

  json::object q;
  q["runId"] = "bg-1";
  Answer out;
  // The lines, the exit code and finished are stored under one lock, so once finished is seen the
  // lines are complete.
  ASSERT_TRUE(eventually([&] {
    out = h.call("shell_task_output", q);
    return out.ok && h.obj(out).at("finished").as_bool();
  }));
  auto o = h.obj(out);
  EXPECT_EQ(o.at("exitCode").as_int64(), 7);
  const auto& lines = o.at("lines").as_array();
  // Stdout lines are stored first and the index runs on across the streams, which is why "done"
  // from stderr has index 1.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].as_object().at("text").as_string(), "start");
  EXPECT_EQ(lines[0].as_object().at("stream").as_string(), "stdout");
  EXPECT_EQ(lines[1].as_object().at("text").as_string(), "done");
  EXPECT_EQ(lines[1].as_object().at("index").as_uint64(), 1u);
  json::object list_args;
  auto list = h.call("shell_task_list", list_args);
  bool listed = false;
  for (const auto& t : list.value.as_array()) {
    const auto& e = t.as_object();
    // The task registry is global to the process, so runs of other tests may be in the list.
    if (e.at("runId").as_string() != "bg-1") continue;
    listed = true;
    EXPECT_EQ(e.at("kind").as_string(), "background");
    EXPECT_EQ(e.at("description").as_string(), "Moved to the background after the foreground wait window elapsed");
  }
  EXPECT_TRUE(listed);
}

// A killed process stays in /proc as a zombie until its parent reaps it, so states Z and X count
// as ended.
bool alive(pid_t pid) {
  auto st = qv::core::detail::read_proc_stat(pid);
  return st && st->state != 'Z' && st->state != 'X';
}

// Uses two processes that are hard to end. One ignores TERM, and exec passes that on to its sleep;
// the other sits in a session of its own, where a signal to the shell's process group does not
// reach it.
TEST(RunShell, CancelEndsTheWholeTree) {
  ShellHarness h;
  auto pids = h.home() / "pids";
  // $BASHPID is the pid of the subshell itself, and exec keeps it, so the file ends up holding the
  // pids of the sleeps.
  std::string script =
      "(trap '' TERM; echo $BASHPID >> " + pids.string() + "; exec sleep 60) & "
      "setsid bash -c '(echo $BASHPID >> " + pids.string() + "; exec sleep 60 </dev/null >/dev/null 2>&1) &'; "
      "echo ready; sleep 60";
  Answer answer;
  // run_shell blocks until the run ends, so it needs its own thread for the cancel to arrive
  // meanwhile. answer may be read only after the join.
  std::thread runner([&] { answer = h.call("run_shell", run_args(h, "cancel-me", script)); });
  std::vector<pid_t> found;
  ASSERT_TRUE(eventually([&] {
    // The file is read from its start on each attempt, so the pids of the last attempt must go.
    // Waiting for two of them makes sure both processes exist before the cancel.
    found.clear();
    std::ifstream in(pids);
    pid_t p;
    while (in >> p) found.push_back(p);
    return found.size() >= 2;
  }));
  json::object c;
  c["runId"] = "cancel-me";
  auto cancelled = h.call("shell_cancel", c);
  ASSERT_TRUE(cancelled.ok) << cancelled.error;
  EXPECT_TRUE(cancelled.value.as_bool());
  runner.join();
  ASSERT_TRUE(answer.ok) << answer.error;
  // A cancelled run ends as an ordinary exit inside the window, not as a hand-off. The code is 128
  // plus 9, the number of SIGKILL.
  EXPECT_FALSE(h.obj(answer).at("timedOut").as_bool());
  EXPECT_EQ(h.obj(answer).at("exitCode").as_int64(), 128 + 9);
  // Processes vanish a little after the signal, so each pid is polled instead of checked once.
  for (pid_t p : found) EXPECT_TRUE(eventually([&] { return !alive(p); })) << "pid " << p << " survived";
  // Nothing is registered any more.
  EXPECT_FALSE(h.call("shell_cancel", c).value.as_bool());
}

// 250000 bytes are over both limits: the answer keeps the first 200000 and the file gets the whole
// text.
TEST(RunShell, LargeOutputIsClippedAndSavedWhole) {
  ShellHarness h;
  auto a = h.call("run_shell", run_args(h, "big/run 1", "head -c 250000 /dev/zero | tr '\\0' 'a'"));
  ASSERT_TRUE(a.ok) << a.error;
  auto r = h.obj(a);
  EXPECT_EQ(r.at("stdoutBytes").as_uint64(), 250000u);
  EXPECT_EQ(r.at("stdout").as_string().size(), 200000u);
  EXPECT_TRUE(r.at("stdoutClipped").as_bool());
  ASSERT_TRUE(r.contains("outputPath"));
  std::string path(r.at("outputPath").as_string());
  // The slash and the space in the run id become underscores, so the id cannot add a folder to the
  // path.
  EXPECT_EQ(fs::path(path).filename(), "big_run_1.txt");
  std::ifstream f(path);
  std::stringstream content;
  content << f.rdbuf();
  EXPECT_EQ(content.str().rfind("# command: head -c 250000", 0), 0u);
  EXPECT_NE(content.str().find("# stdout: 250000 bytes\n# stderr: 0 bytes\n"), std::string::npos);
  // The exact size, made up of header, 250000 bytes and an empty stderr section, shows that
  // nothing was lost or written twice.
  EXPECT_EQ(content.str().size(), std::string("# command: head -c 250000 /dev/zero | tr '\\0' 'a'\n# stdout: 250000 "
                                              "bytes\n# stderr: 0 bytes\n\n===== stdout =====\n")
                                          .size() +
                                      250000 + std::string("\n\n===== stderr =====\n\n").size());
}

// Output far past the part kept in memory (the rest is kept in a spill):
// counted, clipped and saved whole, characters across the point where the
// keeping moves on included, on both streams.
TEST(RunShell, OutputPastTheMemoryPartIsCountedAndSavedWhole) {
  ShellHarness h;
  auto text = [](std::size_t n, char fill) {
    std::string s;
    s.reserve(n + 4);
    while (s.size() < n) {
      // Number of the next MiB mark. At size 1048574 it is 1 and two bytes remain to 1048576, so
      // the four-byte character takes bytes 1048574 to 1048577 and lies across the mark.
      std::size_t mib = (s.size() >> 20) + 1;
      // Four-byte characters end right across every MiB mark.
      if ((mib << 20) - s.size() == 2) {
        s += "\xF0\x9F\x98\x80";
      } else {
        // Line breaks fall where the position leaves 96 modulo 97, giving lines of 96 characters
        // apart from those around a four-byte one.
        s += s.size() % 97 == 96 ? '\n' : fill;
      }
    }
    return s;
  };
  // A text can end a little past n: the last character of `out` starts two bytes before 3 MiB, so
  // it holds 3145730 bytes. The checks use size() for that reason.
  std::string out = text(3u << 20, 'o'), err = text((2u << 20) + 5, 'e');
  std::ofstream(fs::path(h.workspace()) / "out.bin", std::ios::binary) << out;
  std::ofstream(fs::path(h.workspace()) / "err.bin", std::ios::binary) << err;
  auto a = h.call("run_shell", run_args(h, "spilled", "cat out.bin; cat err.bin >&2"));
  ASSERT_TRUE(a.ok) << a.error;
  auto r = h.obj(a);
  EXPECT_EQ(r.at("stdoutBytes").as_uint64(), out.size());
  EXPECT_EQ(r.at("stderrBytes").as_uint64(), err.size());
  // The first 200000 bytes lie before the first MiB mark and are plain ASCII, so the cut is exact.
  // Comparing inside EXPECT_TRUE keeps a failure from printing the whole text.
  EXPECT_TRUE(r.at("stdout").as_string() == out.substr(0, 200000));
  EXPECT_TRUE(r.at("stdoutClipped").as_bool());
  // Moving output to the spill is no loss; clipped and truncated are separate flags.
  EXPECT_FALSE(r.at("truncated").as_bool());
  ASSERT_TRUE(r.contains("outputPath"));
  std::ifstream f(std::string(r.at("outputPath").as_string()), std::ios::binary);
  std::stringstream content;
  content << f.rdbuf();
  std::string expected = "# command: cat out.bin; cat err.bin >&2\n# stdout: " + std::to_string(out.size()) +
                         " bytes\n# stderr: " + std::to_string(err.size()) + " bytes\n\n===== stdout =====\n" + out +
                         "\n\n===== stderr =====\n" + err + "\n";
  EXPECT_TRUE(content.str() == expected) << content.str().size() << " bytes instead of " << expected.size();
}

// A run handed to the background keeps the lines of all its output, the
// part past what is kept in memory included.
TEST(RunShell, ABackgroundRunKeepsTheLinesOfALargeOutput) {
  ShellHarness h;
  // The sleep outlasts the 100 ms window, so the hand-off happens before seq prints anything.
  auto args = run_args(h, "bg-large", "sleep 0.3; seq 1 400000");
  args["timeoutMs"] = 100;
  auto a = h.call("run_shell", args);
  ASSERT_TRUE(a.ok) << a.error;
  ASSERT_TRUE(h.obj(a).at("timedOut").as_bool());
  json::object q;
  q["runId"] = "bg-large";
  Answer out;
  ASSERT_TRUE(eventually([&] {
    out = h.call("shell_task_output", q);
    return out.ok && h.obj(out).at("finished").as_bool();
  }));
  auto o = h.obj(out);
  // total counts the lines ever added, while `lines` may hold fewer.
  EXPECT_EQ(o.at("total").as_uint64(), 400000u);
  const auto& lines = o.at("lines").as_array();
  ASSERT_FALSE(lines.empty());
  // The lines kept are the last ones, in order, none split or lost.
  std::uint64_t first = 400000 - lines.size() + 1;
  // If 1000 lines were kept, first would be 399001 and entry i would have to read 399001 + i. A
  // line cut between two pieces would break the sequence.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    ASSERT_EQ(lines[i].as_object().at("text").as_string(), std::to_string(first + i));
  }
}

// Sits on both sides of the limit: 20000 + 10000 bytes leave no file, and one byte more does.
// Neither stream reaches the limit alone, so the sizes must be added up.
TEST(RunShell, SmallOutputsWriteNoFile) {
  ShellHarness h;
  auto a = h.call("run_shell", run_args(h, "small", "head -c 20000 /dev/zero; head -c 10000 /dev/zero >&2"));
  ASSERT_TRUE(a.ok);
  EXPECT_FALSE(h.obj(a).contains("outputPath"));
  auto b = h.call("run_shell", run_args(h, "small2", "head -c 20000 /dev/zero; head -c 10001 /dev/zero >&2"));
  EXPECT_TRUE(h.obj(b).contains("outputPath"));
}

TEST(RunShell, SplitCharacterArrivesWholeAndGarbageStillFinishes) {
  ShellHarness h;
  // One four-byte character is written in two halves 0.2 s apart, so the reader is likely to get
  // them in separate reads.
  auto a = h.call("run_shell", run_args(h, "utf", "printf '\\xf0\\x9f'; sleep 0.2; printf '\\x98\\x80'"));
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(h.obj(a).at("stdout").as_string(), "\xF0\x9F\x98\x80");
  // Some event has to carry the complete character as its chunk; two broken halves would not
  // match.
  bool whole = false;
  for (const auto& e : h.recorder.named("shell://output")) {
    whole = whole || e.payload.as_object().at("chunk").as_string() == "\xF0\x9F\x98\x80";
  }
  EXPECT_TRUE(whole);
  // Octal 377 is the byte 0xFF, which never occurs in valid UTF-8. The run must still end normally
  // and be clipped.
  auto g = h.call("run_shell", run_args(h, "garbage", "head -c 300000 /dev/zero | tr '\\0' '\\377'; echo end"));
  ASSERT_TRUE(g.ok) << g.error;
  EXPECT_EQ(h.obj(g).at("exitCode").as_int64(), 0);
  EXPECT_TRUE(h.obj(g).at("stdoutClipped").as_bool());
}

// An event needs both the denial text on stderr and an exit code other than 0.
TEST(RunShell, DenialIsLoggedWithItsKeyOrder) {
  ShellHarness h;
  auto a = h.call("run_shell", run_args(h, "deny", "echo 'x: Operation not permitted' >&2; exit 1"));
  ASSERT_TRUE(a.ok);
  std::ifstream f(h.home() / ".quorvik" / "sandbox-events.jsonl");
  std::string line;
  ASSERT_TRUE(std::getline(f, line));
  // The comparison stops at the "ts" key, whose value changes from run to run.
  EXPECT_EQ(line.rfind(R"({"command":"echo 'x: Operation not permitted' >&2; exit 1","enforced":false,"runId":"deny",)"
                       R"("stderr":"x: Operation not permitted","ts":)", 0),
            0u)
      << line;
  auto ok = h.call("run_shell", run_args(h, "deny0", "echo 'Operation not permitted' >&2"));
  // f still stands after the first line, so a failed read means that the second run, with the same
  // phrase but exit code 0, added nothing.
  EXPECT_FALSE(std::getline(f, line));
}

// The sleep inherits the output pipes and would hold off end of file for 30 s. The run has to
// finish with the shell's own exit and still deliver both lines.
TEST(RunShell, ADescendantHoldingThePipesDoesNotHoldTheRun) {
  ShellHarness h;
  auto a = h.call("run_shell", run_args(h, "linger", "echo a; sleep 30 & echo b"));
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(h.obj(a).at("stdout").as_string(), "a\nb\n");
  EXPECT_EQ(h.obj(a).at("exitCode").as_int64(), 0);
}

TEST(RunOutput, ClipsOnCharacterBoundaries) {
  std::string text(199999, 'a');
  // The text has 200002 bytes and a cut at 200000 would leave one byte of the character, so the
  // clip goes back to 199999.
  text += "\xE2\x82\xAC";  // a three-byte character straddling the cut
  auto [clipped, cut] = clip_output(text);
  EXPECT_TRUE(cut);
  EXPECT_EQ(clipped.size(), 199999u);
  EXPECT_EQ(clip_log_text(std::string(400, 'x')), std::string(400, 'x'));
  // 400 characters stay as they are; with 401 the first 400 are kept and an ellipsis is added,
  // which is three bytes in UTF-8.
  EXPECT_EQ(clip_log_text(std::string(401, 'x')), std::string(400, 'x') + "\xE2\x80\xA6");
}

}  // namespace
}  // namespace qv::shell
