#include "shell/pty_session.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/base64.h"
#include "shell/pty_commands.h"
#include "shell/shell_test_support.h"

namespace qv::shell {
namespace {

using testing::Answer;
using testing::ShellHarness;
using testing::eventually;
namespace json = qv::core::json;

json::object args_with(std::initializer_list<std::pair<const char*, json::value>> kv) {
  json::object o;
  for (const auto& [k, v] : kv) o[k] = v;
  return o;
}

TEST(PtyRun, ForegroundRunReturnsTheTranscript) {
  ShellHarness h(true);
  auto a = h.call("run_shell", args_with({{"runId", "p1"}, {"command", "printf 'hi\\nthere\\n'; exit 3"},
                                           {"workspace", json::value(h.workspace())}, {"approvedRisk", "write"}}));
  ASSERT_TRUE(a.ok) << a.error;
  auto r = h.obj(a);
  EXPECT_TRUE(r.at("pty").as_bool());
  EXPECT_FALSE(r.at("timedOut").as_bool());
  EXPECT_EQ(r.at("exitCode").as_int64(), 3);
  EXPECT_EQ(r.at("stdout").as_string(), "hi\nthere\n");
  EXPECT_EQ(r.at("stderr").as_string(), "");
  // The finished foreground record stays and reads as finished.
  auto out = h.call("shell_task_output", args_with({{"runId", "p1"}}));
  ASSERT_TRUE(out.ok);
  EXPECT_TRUE(h.obj(out).at("finished").as_bool());
  EXPECT_TRUE(h.obj(out).at("pty").as_bool());
}

TEST(PtyRun, PromptHandsTheRunBackAndInputFinishesIt) {
  ShellHarness h(true);
  Answer a;
  std::thread runner([&] {
    a = h.call("run_shell", args_with({{"runId", "ask"}, {"command", "printf 'Continue? [y/n] '; read x; echo got $x"},
                                       {"workspace", json::value(h.workspace())}, {"timeoutMs", 300000}, {"approvedRisk", "write"}}));
  });
  runner.join();  // the manual clock makes the 20 quiet seconds pass at once
  ASSERT_TRUE(a.ok) << a.error;
  auto r = h.obj(a);
  EXPECT_TRUE(r.at("timedOut").as_bool());
  EXPECT_EQ(r.at("exitCode").as_int64(), -1);
  EXPECT_EQ(r.at("backgroundRunId").as_string(), "ask");
  std::string note(r.at("stderr").as_string());
  EXPECT_NE(note.find("appears to be waiting for keyboard input"), std::string::npos) << note;
  EXPECT_NE(note.find("since=0,"), std::string::npos);
  EXPECT_EQ(r.at("stdout").as_string(), "Continue? [y/n]\n");
  ASSERT_TRUE(h.recorder.wait_for("pty-waiting-input", "ask"));

  auto w = h.call("pty_write", args_with({{"runId", "ask"}, {"data", json::value(qv::core::base64_encode("y\r"))}}));
  ASSERT_TRUE(w.ok) << w.error;
  auto exit = h.recorder.wait_for("shell-task-exit", "ask");
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->payload.as_object().at("exitCode").as_int64(), 0);
  auto after = h.call("pty_write", args_with({{"runId", "ask"}, {"data", ""}}));
  EXPECT_EQ(after.error, "terminal has exited");
  auto out = h.call("shell_task_output", args_with({{"runId", "ask"}}));
  std::string all;
  for (const auto& l : h.obj(out).at("lines").as_array()) all += std::string(l.as_object().at("text").as_string()) + "\n";
  EXPECT_NE(all.find("got y"), std::string::npos) << all;
}

TEST(PtyTerminal, TypedBytesComeBackWithConsistentSequenceNumbers) {
  ShellHarness h(true);
  auto spawn = h.call("shell_task_spawn", args_with({{"runId", "echo-back"}, {"command", "stty raw -echo; echo ready; exec cat"},
                                                     {"workspace", json::value(h.workspace())}, {"approvedRisk", "escalated"}}));
  ASSERT_TRUE(spawn.ok) << spawn.error;
  ASSERT_TRUE(eventually([&] {
    auto o = h.call("shell_task_output", args_with({{"runId", "echo-back"}}));
    for (const auto& l : h.obj(o).at("lines").as_array()) {
      if (l.as_object().at("text").as_string() == "ready") return true;
    }
    return false;
  }));
  std::string typed;
  for (int i = 0; typed.size() < 2 * 1024 * 1024; ++i) typed += static_cast<char>('a' + i % 26);
  for (std::size_t at = 0; at < typed.size(); at += 65536) {
    auto w = h.call("pty_write", args_with({{"runId", "echo-back"},
                                            {"data", json::value(qv::core::base64_encode(typed.substr(at, 65536)))}}));
    ASSERT_TRUE(w.ok) << w.error;
  }
  auto attach = h.call("pty_attach", args_with({{"runId", "echo-back"}}));
  std::uint64_t expected_end = 0;
  ASSERT_TRUE(eventually([&] {
    auto events = h.recorder.named("pty-data");
    std::uint64_t last = 0;
    for (const auto& e : events) {
      if (e.payload.as_object().at("runId").as_string() == "echo-back") last = e.payload.as_object().at("seq").as_uint64();
    }
    auto read = h.call("pty_read", args_with({{"runId", "echo-back"}, {"since", 0}}));
    expected_end = h.obj(read).at("seq").as_uint64();
    return last >= typed.size() && last == expected_end;
  }));
  std::string stream;
  std::uint64_t prev = 0;
  for (const auto& e : h.recorder.named("pty-data")) {
    const auto& p = e.payload.as_object();
    if (p.at("runId").as_string() != "echo-back") continue;
    auto data = *qv::core::base64_decode(std::string(p.at("data").as_string()));
    EXPECT_EQ(p.at("seq").as_uint64() - data.size() - p.at("skipped").as_uint64(), prev);
    prev = p.at("seq").as_uint64();
    if (p.at("skipped").as_uint64() == 0) stream += data;
  }
  EXPECT_EQ(prev, expected_end);
  EXPECT_NE(stream.find(typed.substr(typed.size() - 100000)), std::string::npos);
  (void)attach;
  // A since past the end asks the caller to attach again.
  auto past = h.call("pty_read", args_with({{"runId", "echo-back"}, {"since", expected_end + 1}}));
  EXPECT_TRUE(h.obj(past).at("reset").as_bool());
  auto same = h.call("pty_read", args_with({{"runId", "echo-back"}, {"since", expected_end}}));
  EXPECT_FALSE(h.obj(same).at("reset").as_bool());
  EXPECT_EQ(h.obj(same).at("data").as_string(), "");
  EXPECT_TRUE(h.call("shell_task_kill", args_with({{"runId", "echo-back"}})).value.as_bool());
  auto exit = h.recorder.wait_for("shell-task-exit", "echo-back");
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->payload.as_object().at("stoppedReason").as_string(), "stopped by request");
  EXPECT_EQ(exit->payload.as_object().at("exitCode").as_int64(), 129);
}

TEST(PtyTerminal, UserShellResizeClampsAndPipesHaveNoTerminal) {
  ShellHarness h(true);
  auto open = h.call("pty_open_user_shell", args_with({{"runId", "user-1"}, {"cols", 10}}));
  ASSERT_TRUE(open.ok) << open.error;
  auto size = [&] {
    auto a = h.call("pty_attach", args_with({{"runId", "user-1"}}));
    return std::make_pair(h.obj(a).at("cols").as_uint64(), h.obj(a).at("rows").as_uint64());
  };
  EXPECT_EQ(size(), std::make_pair(std::uint64_t{20}, std::uint64_t{40}));
  ASSERT_TRUE(h.call("pty_resize", args_with({{"runId", "user-1"}, {"cols", 0}, {"rows", 0}})).ok);
  EXPECT_EQ(size(), std::make_pair(std::uint64_t{20}, std::uint64_t{5}));
  ASSERT_TRUE(h.call("pty_resize", args_with({{"runId", "user-1"}, {"cols", 65535}, {"rows", 65535}})).ok);
  EXPECT_EQ(size(), std::make_pair(std::uint64_t{500}, std::uint64_t{300}));
  auto list = h.call("shell_task_list", {});
  bool user = false;
  for (const auto& t : list.value.as_array()) {
    if (t.as_object().at("runId").as_string() == "user-1") user = t.as_object().at("kind").as_string() == "user";
  }
  EXPECT_TRUE(user);
  ASSERT_TRUE(h.call("pty_write", args_with({{"runId", "user-1"}, {"data", json::value(qv::core::base64_encode("exit\r"))}})).ok);
  ASSERT_TRUE(h.recorder.wait_for("shell-task-exit", "user-1"));
  ASSERT_TRUE(h.call("pty_resize", args_with({{"runId", "user-1"}, {"cols", 30}, {"rows", 10}})).ok);
  auto ended = h.call("pty_attach", args_with({{"runId", "user-1"}}));
  EXPECT_EQ(h.obj(ended).at("status").as_string(), "exited");

  ShellHarness pipes;
  ASSERT_TRUE(pipes.call("shell_task_spawn", args_with({{"runId", "piped"}, {"command", "true"},
                                                         {"workspace", json::value(pipes.workspace())}})).ok);
  EXPECT_EQ(pipes.call("pty_read", args_with({{"runId", "piped"}})).error, "NOT_FOUND: no terminal for piped");
  EXPECT_EQ(pipes.call("pty_write", args_with({{"runId", "x"}, {"data", "!!"}})).error,
            "INVALID_ARGUMENT: data is not base64: invalid encoding");
}

// A terminal run whose output runs past the transcript's 5,000 lines still
// answers all of it, counted, clipped like a piped run, and saved whole.
struct LongRunCase {
  int lines;
  bool clipped;
};

class PtyLongRun : public ::testing::TestWithParam<LongRunCase> {};

TEST_P(PtyLongRun, KeepsEveryLineInTheAnswerAndTheOutputFile) {
  ShellHarness h(true);
  const int n = GetParam().lines;
  const std::string command = "seq 1 " + std::to_string(n);
  const std::string run_id = "long-" + std::to_string(n);
  auto a = h.call("run_shell", args_with({{"runId", json::value(run_id)}, {"command", json::value(command)},
                                           {"workspace", json::value(h.workspace())}, {"timeoutMs", 300000}}));
  ASSERT_TRUE(a.ok) << a.error;
  auto r = h.obj(a);
  ASSERT_TRUE(r.at("pty").as_bool());
  ASSERT_FALSE(r.at("timedOut").as_bool());
  EXPECT_EQ(r.at("exitCode").as_int64(), 0);
  std::string expected;
  for (int i = 1; i <= n; ++i) expected += std::to_string(i) + "\n";
  EXPECT_EQ(r.at("stdoutBytes").as_uint64(), expected.size());
  EXPECT_EQ(r.at("stdoutClipped").as_bool(), GetParam().clipped);
  EXPECT_TRUE(r.at("stdout").as_string() == expected.substr(0, 200000)) << r.at("stdout").as_string().size();
  EXPECT_FALSE(r.at("truncated").as_bool());
  ASSERT_TRUE(r.contains("outputPath"));
  std::ifstream f(std::string(r.at("outputPath").as_string()), std::ios::binary);
  std::stringstream content;
  content << f.rdbuf();
  EXPECT_TRUE(content.str() == "# command: " + command + "\n# stdout: " + std::to_string(expected.size()) +
                                   " bytes\n# stderr: 0 bytes\n\n===== stdout =====\n" + expected +
                                   "\n\n===== stderr =====\n\n")
      << content.str().size() << " bytes";
}

// 6,000 short lines stay under the output file's size threshold, yet the
// transcript dropped some of them: the file is written all the same.
INSTANTIATE_TEST_SUITE_P(Sizes, PtyLongRun,
                         ::testing::Values(LongRunCase{6000, false}, LongRunCase{20000, false},
                                           LongRunCase{60000, true}));

TEST(PtyTranscript, KeepsDroppedLinesUpToTheBoundThenCountsThemLost) {
  PtySession s;
  auto& t = s.terminal;
  t.keep_dropped = true;
  t.dropped_text.assign(kDroppedTextBytes - 3, 'x');
  for (std::size_t i = 0; i < kTranscriptLines + 3; ++i) pty_push_transcript_line(t, "l" + std::to_string(i), "");
  // "l0\n" fills the bound exactly; "l1" and "l2" no longer fit.
  EXPECT_EQ(t.dropped_text.size(), kDroppedTextBytes);
  EXPECT_EQ(t.dropped_text.substr(kDroppedTextBytes - 4), "xl0\n");
  EXPECT_EQ(t.dropped_lost, 2u);
  auto out = pty_take_run_output(s, 0);
  EXPECT_TRUE(out.dropped);
  EXPECT_TRUE(out.lost);
  EXPECT_EQ(out.total, kTranscriptLines + 3);
  // The transcript's lines follow the kept head.
  std::string kept;
  for (std::size_t i = 3; i < kTranscriptLines + 3; ++i) kept += "l" + std::to_string(i) + "\n";
  ASSERT_EQ(out.text.size(), kDroppedTextBytes + kept.size());
  EXPECT_EQ(out.text.substr(kDroppedTextBytes - 4, 4), "xl0\n");
  EXPECT_TRUE(out.text.substr(kDroppedTextBytes) == kept);
  // Once taken, later drops are not kept.
  EXPECT_TRUE(t.dropped_text.empty());
  pty_push_transcript_line(t, "after", "");
  EXPECT_TRUE(t.dropped_text.empty());
}

TEST(PtyRing, KeepsTheNewestMebibyteWithAbsoluteOffsets) {
  ByteRing ring;
  ring.append(std::string(1000000, 'a'));
  ring.append(std::string(100000, 'b'));
  EXPECT_EQ(ring.base(), 51424u);
  EXPECT_EQ(ring.end(), 1100000u);
  EXPECT_EQ(ring.copy_from(1099998), "bb");
  EXPECT_EQ(ring.copy_from(ring.base()).size(), kRingBytes);
  ring.append("");
  EXPECT_EQ(ring.end(), 1100000u);
}

TEST(PtyEcho, CleansTheCommand) {
  EXPECT_EQ(pty_echo_line("/w", "a\r\nb\rc\nd\te\x07"),
            "\x1b[0m\x1b[2m/w\x1b[0m \x1b[1;32m>\x1b[0m \x1b[1ma\r\nb\r\nc\r\nd\te\x1b[0m\r\n");
  EXPECT_EQ(pty_echo_line("/w", std::string(100, 'x')).size(), 36u + 2 + 100);
}

}  // namespace
}  // namespace qv::shell
