#include "hooks/hook_exec.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <optional>
#include <random>
#include <thread>

#include "core/process_internal.h"
#include "core/process_registry.h"
#include "testing/temp_home.h"

namespace qv::hooks {
namespace {

namespace fs = std::filesystem;
namespace json = core::json;
using core::ReplyOutcome;
using std::chrono::milliseconds;

// A /proc file's text; empty when its process has gone meanwhile (the read then fails with
// ESRCH, which the stream reports by throwing).
std::string proc_text(const fs::path& path) {
  try {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
    return {};
  }
}

// Pids of live processes whose command line holds `marker`.
std::vector<pid_t> processes_with(const std::string& marker) {
  std::vector<pid_t> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    const auto stat = core::detail::read_proc_stat(pid);
    if (!stat || stat->state == 'Z') continue;
    if (proc_text(entry.path() / "cmdline").find(marker) != std::string::npos) out.push_back(pid);
  }
  return out;
}

// A sleep whose duration names this test run, so /proc shows only ours.
struct Sleeper {
  std::string seconds;
  std::string command() const { return "sleep " + seconds; }
};
Sleeper unique_sleep() {
  std::random_device rd;
  return {"3" + std::to_string(100 + rd() % 800) + "." + std::to_string(100000 + rd() % 800000)};
}

class HookExec : public ::testing::Test {
 protected:
  HookExec() { register_hook_exec_command(bodies_); }

  HookExecRequest request(std::string command, std::uint64_t timeout_ms = 20000) {
    HookExecRequest r;
    r.run_id = "hook-test-" + std::to_string(++counter_);
    r.command = std::move(command);
    r.payload = R"({"hook_event_name":"PreToolUse"})";
    r.timeout_ms = timeout_ms;
    return r;
  }
  core::Result<HookExecResult> run(const HookExecRequest& r, core::Clock& clock = core::system_clock()) {
    core::RunningProcesses::global().reserve(r.run_id);
    return run_hook_command(r, home_.path(), clock);
  }
  ReplyOutcome call(json::object args) {
    std::optional<ReplyOutcome> out;
    core::CommandCall c;
    c.name = "hook_exec";
    c.args = core::CommandArgs::from_object(std::move(args));
    c.reply = core::Reply([&out](ReplyOutcome o) { out = std::move(o); });
    (*bodies_.find("hook_exec"))(std::move(c));
    EXPECT_TRUE(out);
    return out.value_or(ReplyOutcome{ReplyOutcome::Kind::Error, nullptr, "unanswered"});
  }

  qv::testing::TempHome home_{"qv-hook-exec"};
  core::CommandBodies bodies_;
  int counter_ = 0;
};

struct ClampCase {
  std::uint64_t requested, expected;
};
class HookDeadline : public ::testing::TestWithParam<ClampCase> {};
TEST_P(HookDeadline, IsClampedToTheAllowedRange) {
  EXPECT_EQ(hook_time_limit(GetParam().requested), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(Limits, HookDeadline,
                         ::testing::Values(ClampCase{0, 100}, ClampCase{1, 100}, ClampCase{100, 100},
                                           ClampCase{5000, 5000}, ClampCase{3'600'000, 3'600'000},
                                           ClampCase{7'200'000, 3'600'000}));

TEST_F(HookExec, AnswersThePayloadExitCodeAndStreamsInKeyOrder) {
  auto out = call(json::object{{"runId", "hook-order"},
                               {"command", "cat; echo oops >&2; exit 2"},
                               {"commandWindows", "echo windows"},
                               {"payload", R"({"tool_name":"write_file"})"},
                               {"cwd", nullptr},
                               {"timeoutMs", 20000},
                               {"env", json::object{}}});
  ASSERT_EQ(out.kind, ReplyOutcome::Kind::Json) << out.bytes;
  const auto& o = out.value.as_object();
  std::vector<std::string> keys;
  for (const auto& kv : o) keys.emplace_back(kv.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"exitCode", "stdout", "stderr", "timedOut", "durationMs"}));
  EXPECT_EQ(o.at("exitCode").as_int64(), 2);
  EXPECT_EQ(o.at("stdout").as_string(), R"({"tool_name":"write_file"})");
  EXPECT_EQ(o.at("stderr").as_string(), "oops\n");
  EXPECT_FALSE(o.at("timedOut").as_bool());
  EXPECT_FALSE(core::RunningProcesses::global().contains("hook-order"));
}

TEST_F(HookExec, WorkingDirectoryDefaultsToTheAppHomeAndMustBeAFolder) {
  fs::create_directories(home_.app_home());
  auto r = run(request("pwd"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, fs::canonical(home_.path()).string() + "\n");

  std::ofstream(home_ / "plain.txt") << "x";
  auto req = request("pwd");
  req.cwd = (home_ / "plain.txt").string();
  auto refused = run(req);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "NOT_FOUND: hook working directory does not exist: " + (home_ / "plain.txt").string());
  EXPECT_FALSE(core::RunningProcesses::global().contains(req.run_id));

  auto blank = run(request("   "));
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), "INVALID_ARGUMENT: hook command is empty");
}

TEST_F(HookExec, EnvEntriesWinOverTheInheritedPath) {
  auto req = request("printf '%s|%s' \"$PATH\" \"$QUORVIK_HOOK_EVENT\"");
  req.env = {{"PATH", "/opt/hook-tools:/usr/bin:/bin"}, {"QUORVIK_HOOK_EVENT", "Stop"}};
  auto r = run(req);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, "/opt/hook-tools:/usr/bin:/bin|Stop");
}

TEST_F(HookExec, KeepsExactlyTheCapOfALongOutputWithoutStallingTheCommand) {
  auto r = run(request("head -c 1048576 /dev/zero | tr '\\0' a; echo done >&2"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_EQ(r->out.size(), kHookOutputCap);
  EXPECT_EQ(r->out.find_first_not_of('a'), std::string::npos);
  EXPECT_EQ(r->err, "done\n");
  EXPECT_FALSE(r->timed_out);
}

TEST_F(HookExec, InvalidUtf8IsReplacedNotRefused) {
  auto r = run(request("printf 'ok \\377\\n'"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, "ok \xEF\xBF\xBD\n");
}

TEST_F(HookExec, ACommandThatNeverReadsALargePayloadStillAnswers) {
  auto req = request("exit 3");
  req.payload.assign(4 * 1024 * 1024, 'p');
  auto r = run(req);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->exit_code, 3);
}

// Manual time that stands still until the test opens it, so a deadline
// passes only once the tree it should end is all there.
class GatedClock final : public core::Clock {
 public:
  std::uint64_t now_ms() override { return inner_.now_ms(); }
  std::chrono::steady_clock::time_point steady_now() override { return inner_.steady_now(); }
  void sleep_for(milliseconds d) override {
    if (open_) inner_.sleep_for(d);
    else std::this_thread::sleep_for(milliseconds(2));
  }
  void open() { open_ = true; }

 private:
  core::ManualClock inner_;
  std::atomic<bool> open_{false};
};

bool wait_until(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return true;
}

TEST_F(HookExec, DeadlineEndsTheWholeTreeIncludingEscapees) {
  const Sleeper sleeper = unique_sleep();
  // The shell ignores SIGTERM; a double-forked child leaves the session.
  // The escaped shell has a second command, so no shell replaces itself with its last one.
  auto req = request("trap '' TERM; (setsid sh -c '" + sleeper.command() + "; :' &); " + sleeper.command() + "; echo late", 1);
  GatedClock clock;
  core::RunningProcesses::global().reserve(req.run_id);
  auto pending = std::async(std::launch::async, [&] { return run_hook_command(req, home_.path(), clock); });
  // Let time run whatever happens below: the pending run cannot end while the clock stands still,
  // and a failed assertion would otherwise wait on it for ever.
  struct OpenOnExit {
    GatedClock& clock;
    ~OpenOnExit() { clock.open(); }
  } open_on_exit{clock};
  // The shell, the escaped shell and the two sleeps.
  ASSERT_TRUE(wait_until([&] { return processes_with(sleeper.seconds).size() >= 4; }))
      << processes_with(sleeper.seconds).size() << " processes";
  clock.open();
  auto r = pending.get();
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->timed_out);
  EXPECT_EQ(r->exit_code, -1);
  EXPECT_EQ(r->out, "");
  EXPECT_GE(r->duration_ms, 100u);
  EXPECT_TRUE(wait_until([&] { return processes_with(sleeper.seconds).empty(); }));
}

TEST_F(HookExec, AGrandchildHoldingTheOutputDoesNotHoldTheAnswer) {
  const Sleeper sleeper = unique_sleep();
  auto started = std::chrono::steady_clock::now();
  auto r = run(request("(" + sleeper.command() + " &); echo answered"));
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_EQ(r->out, "answered\n");
  // The drain after the exit is shared by both streams.
  EXPECT_LT(took, std::chrono::milliseconds(900));
  // Nothing is killed after a normal exit: the background process lives on.
  auto left = processes_with(sleeper.seconds);
  EXPECT_EQ(left.size(), 1u);
  for (pid_t pid : left) ::kill(pid, SIGKILL);
}

TEST_F(HookExec, CancelBeforeTheStartEndsTheRunAsSoonAsItIsRegistered) {
  auto req = request("sleep 30");
  core::RunningProcesses::global().reserve(req.run_id);
  auto cancelled = core::RunningProcesses::global().kill(req.run_id);
  ASSERT_TRUE(cancelled);
  EXPECT_TRUE(*cancelled);
  auto started = std::chrono::steady_clock::now();
  auto r = run_hook_command(req, home_.path());
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->timed_out);
  EXPECT_EQ(r->exit_code, 128 + SIGKILL);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST_F(HookExec, CancelDuringTheRunEndsItWithoutATimeout) {
  const Sleeper sleeper = unique_sleep();
  auto req = request("(" + sleeper.command() + ") ; echo never");
  core::RunningProcesses::global().reserve(req.run_id);
  auto pending = std::async(std::launch::async, [&] { return run_hook_command(req, home_.path()); });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (processes_with(sleeper.seconds).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  ASSERT_FALSE(processes_with(sleeper.seconds).empty());
  auto killed = core::RunningProcesses::global().kill(req.run_id);
  ASSERT_TRUE(killed);
  EXPECT_TRUE(*killed);
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto r = pending.get();
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->timed_out);
  EXPECT_EQ(r->out, "");
  EXPECT_TRUE(processes_with(sleeper.seconds).empty());
}

}  // namespace
}  // namespace qv::hooks
