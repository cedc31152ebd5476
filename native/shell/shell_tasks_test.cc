/*
 * Runs the shell commands in-process through a ShellHarness and checks both their replies and the
 * events its recorder collects; the line, registry, version and snapshot helpers are also called
 * directly. Spawning a task answers before the task ends, so these tests wait for the exit event
 * or poll until some output or process appears. Tasks live in one registry shared by the whole
 * test process, which is why run ids differ from test to test and lookups go by id.
 */
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/process_internal.h"
#include "core/process_registry.h"
#include "shell/board_exec.h"
#include "shell/machine_info.h"
#include "shell/shell_test_support.h"
#include "shell/task_registry.h"

namespace qv::shell {
namespace {

using testing::Answer;
using testing::ShellHarness;
using testing::eventually;
namespace json = qv::core::json;
namespace fs = std::filesystem;

// The "escalated" approval is granted up front so that the command is not turned away with
// APPROVAL_REQUIRED; the gate test erases or lowers it to see the refusal.
json::object task_args(const ShellHarness& h, const std::string& id, const std::string& command) {
  json::object a;
  a["runId"] = id;
  a["command"] = command;
  a["workspace"] = h.workspace();
  a["approvedRisk"] = "escalated";
  return a;
}

json::object id_args(const std::string& id) {
  json::object a;
  a["runId"] = id;
  return a;
}

TEST(ShellTasks, MonitorEmitsLinesThenExit) {
  ShellHarness h;
  // Four lines in all: a CRLF ending that must be stripped, a plain one, an invalid byte on
  // stderr, and a last line without a newline whose inner carriage return must stay.
  auto args = task_args(h, "mon-1", "printf 'a\\r\\nb\\n'; printf '\\377bad\\n' >&2; printf 'x\\ry'");
  args["emitLines"] = true;
  args["description"] = "watch";
  auto a = h.call("shell_task_spawn", args);
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value.as_string(), "mon-1");
  auto exit = h.recorder.wait_for("shell-task-exit", "mon-1");
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->payload.as_object().at("exitCode").as_int64(), 0);
  EXPECT_TRUE(exit->payload.as_object().at("stoppedReason").is_null());

  // Stdout and stderr have no fixed order between them, so the texts are compared without order,
  // while a duplicated line would still show.
  std::multiset<std::string> texts;
  for (const auto& e : h.recorder.named("shell-task-line")) {
    texts.insert(std::string(e.payload.as_object().at("line").as_object().at("text").as_string()));
  }
  // Invalid bytes become U+FFFD and the stream goes on.
  EXPECT_EQ(texts, (std::multiset<std::string>{"a", "b", "\xEF\xBF\xBD" "bad", "x\ry"}));

  auto out = h.call("shell_task_output", id_args("mon-1"));
  ASSERT_TRUE(out.ok);
  auto o = h.obj(out);
  EXPECT_TRUE(o.at("finished").as_bool());
  EXPECT_EQ(o.at("total").as_uint64(), 4u);
  EXPECT_FALSE(o.at("pty").as_bool());
  json::object since = id_args("mon-1");
  // The four lines have indexes 0 to 3, so 10 lies past the end and must give an empty list, not
  // an error.
  since["since"] = 10;
  EXPECT_TRUE(h.obj(h.call("shell_task_output", since)).at("lines").as_array().empty());

  bool listed = false;
  auto list = h.call("shell_task_list", {});
  for (const auto& t : list.value.as_array()) {
    const auto& e = t.as_object();
    // Tasks left by other tests in this process may be listed too.
    if (e.at("runId").as_string() != "mon-1") continue;
    listed = true;
    EXPECT_EQ(e.at("kind").as_string(), "monitor");
    EXPECT_TRUE(e.at("emitLines").as_bool());
    EXPECT_EQ(e.at("description").as_string(), "watch");
    EXPECT_TRUE(e.at("pid").is_null());
  }
  EXPECT_TRUE(listed);

  EXPECT_TRUE(h.call("shell_task_forget", id_args("mon-1")).value.as_bool());
  // The first call removed the entry, so a second finds nothing to erase and answers false.
  EXPECT_FALSE(h.call("shell_task_forget", id_args("mon-1")).value.as_bool());
  EXPECT_EQ(h.call("shell_task_output", id_args("mon-1")).error, "NOT_FOUND: no task mon-1");
}

TEST(ShellTasks, BurstBreakerStopsAMonitorOnly) {
  ShellHarness h;
  // The sleep outlasts the recorder's 10 second wait, so an exit event in time shows that the task
  // was stopped and did not end by itself.
  auto args = task_args(h, "burst", "seq 1 1000; sleep 30");
  args["emitLines"] = true;
  ASSERT_TRUE(h.call("shell_task_spawn", args).ok);
  auto exit = h.recorder.wait_for("shell-task-exit", "burst");
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->payload.as_object().at("stoppedReason").as_string(), kBurstMessage);
  // 128 + 9, the shell convention for a process ended by SIGKILL.
  EXPECT_EQ(exit->payload.as_object().at("exitCode").as_int64(), 137);

  // The same flood without emitLines: the burst is counted but never stops the task, and all 1000
  // lines are kept, well under the cap of 5000.
  auto quiet = task_args(h, "no-burst", "seq 1 1000");
  ASSERT_TRUE(h.call("shell_task_spawn", quiet).ok);
  auto end = h.recorder.wait_for("shell-task-exit", "no-burst");
  ASSERT_TRUE(end);
  EXPECT_TRUE(end->payload.as_object().at("stoppedReason").is_null());
  EXPECT_EQ(h.obj(h.call("shell_task_output", id_args("no-burst"))).at("total").as_uint64(), 1000u);
}

TEST(ShellTasks, KillStopsARunningTaskAndSaysWhy) {
  ShellHarness h;
  ASSERT_TRUE(h.call("shell_task_spawn", task_args(h, "kill-me", "echo up; sleep 60")).ok);
  // Waiting for the first line makes sure the kill meets a command that is already running.
  ASSERT_TRUE(eventually([&] { return h.obj(h.call("shell_task_output", id_args("kill-me"))).at("total").as_uint64() == 1; }));
  auto killed = h.call("shell_task_kill", id_args("kill-me"));
  ASSERT_TRUE(killed.ok) << killed.error;
  EXPECT_TRUE(killed.value.as_bool());
  auto exit = h.recorder.wait_for("shell-task-exit", "kill-me");
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->payload.as_object().at("stoppedReason").as_string(), "stopped by request");
  // The task has finished by now, so there is nothing left to stop and the answer is false.
  EXPECT_FALSE(h.call("shell_task_kill", id_args("kill-me")).value.as_bool());
}

// The calling thread's effective capabilities without CAP_KILL while it lives:
// a root test thread then signals another user's process as any user would,
// and is refused with EPERM.
class WithoutKillCapability {
 public:
  WithoutKillCapability() {
    // On failure active_ stays false, so the destructor does not write back capabilities that were
    // never read.
    if (syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct dropped[2];
    std::memcpy(dropped, saved_, sizeof dropped);
    // CAP_KILL is number 5, so this clears bit 5 of word 0. The permitted set is left as it was,
    // which is what lets the destructor raise the capability again.
    dropped[CAP_TO_INDEX(CAP_KILL)].effective &= ~CAP_TO_MASK(CAP_KILL);
    active_ = syscall(SYS_capset, &header_, dropped) == 0;
  }
  ~WithoutKillCapability() {
    if (active_) (void)syscall(SYS_capset, &header_, saved_);
  }
  bool active() const { return active_; }

 private:
  // A pid of 0 means the calling thread; other threads keep their capabilities.
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  // Version 3 spreads the capability sets over two 32-bit words, so the kernel reads and writes
  // two elements.
  __user_cap_data_struct saved_[2]{};
  bool active_ = false;
};

// The process whose command line is exactly `argv`, 0 when none.
pid_t find_process(const std::vector<std::string>& argv) {
  // The kernel shows a command line with a NUL after each argument, so {"sleep", "4711"} is looked
  // for as "sleep", NUL, "4711", NUL.
  std::string wanted;
  for (const auto& a : argv) wanted.append(a).push_back('\0');
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process that ends during the scan yields an empty string here, which matches no wanted
    // command line.
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (line == wanted) return static_cast<pid_t>(std::stol(name));
  }
  return 0;
}

// A killed process keeps its /proc entry as a zombie until its parent reaps it, so an entry alone
// does not count as running.
bool running(pid_t pid) {
  auto st = qv::core::detail::read_proc_stat(pid);
  return st && st->state != 'Z' && st->state != 'X';
}

// A kill the system refuses (the task's process now runs as another user)
// still answers true, for a background task and for a foreground run alike:
// the process was told to end, and the refusal is not the caller's to handle.
struct DeniedKillCase {
  const char* name;
  bool foreground;
  const char* stop_command;
};

class ShellKillDenied : public ::testing::TestWithParam<DeniedKillCase> {};

TEST_P(ShellKillDenied, AnswersTrueAndLeavesTheRefusalAlone) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root: only root can start a task that changes to another user, whose process an "
                    "ordinary user's signal is then refused";
  const DeniedKillCase& c = GetParam();
  ShellHarness h;
  const std::string id = std::string("denied-") + c.name;
  // The sleep length doubles as a tag for find_process, and differs per case so that neither can
  // pick up the other's process.
  const std::string marker = c.foreground ? "4712" : "4711";
  // With exec, setpriv and then sleep take over the shell's own process, so no root-owned shell is
  // left in between for the signal to end.
  const std::string command = "exec setpriv --reuid=65534 --regid=65534 --clear-groups sleep " + marker;
  Answer ran;
  std::thread runner;
  const json::object args = task_args(h, id, command);
  if (c.foreground) {
    // The foreground call blocks until the command ends, so it needs its own thread. The answer it
    // writes may be read only after the join below.
    runner = std::thread([&] { ran = h.call("run_shell", args); });
  } else {
    ASSERT_TRUE(h.call("shell_task_spawn", args).ok);
  }
  pid_t pid = 0;
  // The command line matches only once setpriv has changed user and started sleep. A stop sent
  // earlier could reach a process still owned by root, and would not be refused.
  ASSERT_TRUE(eventually([&] { return (pid = find_process({"sleep", marker})) != 0; }));
  Answer stopped;
  {
    // The inner scope gives CAP_KILL back before the test's own SIGKILL further down, which would
    // otherwise be refused as well.
    WithoutKillCapability unprivileged;
    ASSERT_TRUE(unprivileged.active());
    stopped = h.call(c.stop_command, id_args(id));
  }
  ASSERT_TRUE(stopped.ok) << stopped.error;
  EXPECT_TRUE(stopped.value.as_bool());
  // The refusal was real: the process is still there.
  EXPECT_TRUE(running(pid));

  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  if (c.foreground) {
    runner.join();
    ASSERT_TRUE(ran.ok) << ran.error;
    EXPECT_EQ(h.obj(ran).at("exitCode").as_int64(), 128 + 9);
  } else {
    auto exit = h.recorder.wait_for("shell-task-exit", id);
    ASSERT_TRUE(exit);
    // The process died from the test's signal, yet the event still carries the reason noted when
    // the stop was requested.
    EXPECT_EQ(exit->payload.as_object().at("stoppedReason").as_string(), "stopped by request");
  }
}

// The case name becomes the test name's suffix, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Commands, ShellKillDenied,
                         ::testing::Values(DeniedKillCase{"task", false, "shell_task_kill"},
                                           DeniedKillCase{"foreground", true, "shell_cancel"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ShellTasks, GateMatchesTheForegroundRun) {
  ShellHarness h;
  auto blank = task_args(h, "t", " ");
  // The workspace is bad as well, so the expected error shows that the empty command is reported
  // first.
  blank["workspace"] = "/none";
  EXPECT_EQ(h.call("shell_task_spawn", blank).error, "INVALID_ARGUMENT: command is empty");
  auto write = task_args(h, "t", "touch x");
  write.erase("approvedRisk");
  // A search with rfind from position 0 can match only at the start, so this compares the prefix
  // and leaves the rest of the message free.
  EXPECT_EQ(h.call("shell_task_spawn", write).error.rfind("APPROVAL_REQUIRED: Approval required (writes inside", 0), 0u);
  auto outside = task_args(h, "t", "ls");
  outside["approvedRisk"] = "write";
  outside["cwd"] = "/";
  // An absolute cwd outside the workspace is itself an escalation finding.
  EXPECT_EQ(h.call("shell_task_spawn", outside).error.rfind("APPROVAL_REQUIRED: Approval required (leaves the sandbox)", 0), 0u);
}

TEST(TaskLines, CapsCountAndLength) {
  ShellTask task;
  testing::ManualClock clock;
  for (int i = 0; i < 6000; ++i) {
    clock.advance(std::chrono::milliseconds(100));  // slow enough for any burst window
    record_task_line(nullptr, "r", task, "stdout", std::to_string(i), clock);
  }
  // 6000 lines against a cap of 5000: indexes 0 to 999 are dropped, and numbering goes on without
  // reuse.
  EXPECT_EQ(task.lines.size(), 5000u);
  EXPECT_EQ(task.dropped, 1000u);
  EXPECT_EQ(task.lines.front().index, 1000u);
  EXPECT_EQ(task.next_index, 6000u);
  std::string wide;
  // Each character takes two bytes, so 2001 of them make 4002 bytes. The cap counts characters:
  // the cut falls at byte 4000 and an ellipsis follows, while exactly 2000 characters pass
  // unchanged.
  for (int i = 0; i < 2001; ++i) wide += "\xC3\xA9";
  EXPECT_EQ(clip_task_line(wide), wide.substr(0, 4000) + "\xE2\x80\xA6");
  EXPECT_EQ(clip_task_line(wide.substr(0, 4000)), wide.substr(0, 4000));
}

TEST(TaskRegistry, PrunesOldestFinishedBeyondTwoHundred) {
  auto& reg = ShellTaskRegistry::global();
  for (int i = 0; i < 205; ++i) {
    auto t = std::make_shared<ShellTask>();
    t->finished = true;
    t->started_at = 1000 + static_cast<std::uint64_t>(i / 2);  // pairs share a start: the run id breaks ties
    char id[32];
    std::snprintf(id, sizeof id, "prune-%03d", i);
    reg.insert(id, t);
  }
  // Inserting prunes before it adds. Starting from an empty registry, the loop has removed 000 to
  // 003, and this insert removes 004, which shares its start with 005 but sorts first by id.
  reg.insert("prune-new", std::make_shared<ShellTask>());
  EXPECT_FALSE(reg.find("prune-000"));
  EXPECT_FALSE(reg.find("prune-004"));
  EXPECT_TRUE(reg.find("prune-204"));
  EXPECT_TRUE(reg.find("prune-new"));
  for (int i = 0; i < 205; ++i) {
    char id[32];
    std::snprintf(id, sizeof id, "prune-%03d", i);
    // The registry outlives the test, so its entries are taken out again; forgetting an id that
    // was already pruned does no harm.
    reg.forget(id);
  }
}

// Unlike task_args, this carries no approvedRisk.
json::object board_args(const ShellHarness& h, const std::string& id, const std::string& command) {
  json::object a;
  a["runId"] = id;
  a["command"] = command;
  a["workspace"] = h.workspace();
  return a;
}

TEST(BoardExec, LimitsAndCaps) {
  // A missing limit means 20 seconds; a given one is clamped to between 1 and 60 seconds.
  EXPECT_EQ(board_time_limit(std::nullopt), 20000u);
  for (std::uint64_t v : {0ULL, 500ULL, 1000ULL}) EXPECT_EQ(board_time_limit(v), 1000u);
  for (std::uint64_t v : {60001ULL, 120000ULL}) EXPECT_EQ(board_time_limit(v), 60000u);

  ShellHarness h;
  auto exact = h.call("board_exec", board_args(h, "b1", "head -c 262144 /dev/zero | tr '\\0' a"));
  ASSERT_TRUE(exact.ok) << exact.error;
  EXPECT_EQ(h.obj(exact).at("stdout").as_string().size(), 262144u);
  EXPECT_FALSE(h.obj(exact).at("stdoutTruncated").as_bool());
  auto over = h.call("board_exec", board_args(h, "b2", "head -c 262145 /dev/zero | tr '\\0' a"));
  // One byte over the limit empties stdout and sets the flag, rather than returning a cut text.
  EXPECT_EQ(h.obj(over).at("stdout").as_string(), "");
  EXPECT_TRUE(h.obj(over).at("stdoutTruncated").as_bool());
  // 16,385 bytes of stderr whose cut falls inside a two-byte character.
  auto tail = h.call("board_exec", board_args(h, "b3", "printf 'x'; for i in $(seq 8192); do printf '\\303\\251'; done >&2; printf x >&2"));
  ASSERT_TRUE(tail.ok);
  // The first printf goes to stdout. Keeping the last 16,384 bytes would start on the second half
  // of a character, so that byte goes too and 16,383 remain.
  std::string err(h.obj(tail).at("stderr").as_string());
  EXPECT_LT(err.size(), 16384u);
  EXPECT_EQ(err.substr(0, 2), "\xC3\xA9");
  EXPECT_FALSE(h.obj(tail).at("sandboxed").as_bool());
  // The tail of a stderr far larger than what is kept in memory.
  auto big = h.call("board_exec", board_args(h, "b4", "head -c 3000000 /dev/zero | tr '\\0' e >&2; printf 'END' >&2"));
  ASSERT_TRUE(big.ok) << big.error;
  std::string big_err(h.obj(big).at("stderr").as_string());
  EXPECT_EQ(big_err, std::string(16384 - 3, 'e') + "END");
}

TEST(BoardExec, TimeLimitAndRefusals) {
  ShellHarness h;
  auto args = board_args(h, "slow", "echo before; sleep 30");
  // The manual clock moves 20 ms per real millisecond: 20 s of it leave the
  // shell about a real second to print, even on a loaded machine.
  args["timeoutMs"] = 20000;
  auto a = h.call("board_exec", args);
  // Running out of time is a normal reply with the output so far, not an error.
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_TRUE(h.obj(a).at("timedOut").as_bool());
  EXPECT_EQ(h.obj(a).at("stdout").as_string(), "before\n");
  EXPECT_EQ(h.obj(a).at("exitCode").as_int64(), 137);
  auto crit = h.call("board_exec", board_args(h, "c", "sudo ls"));
  EXPECT_EQ(crit.error,
            "INVALID_ARGUMENT: refused: a board data source cannot run a command classified as critical (This command "
            "can damage the operating system itself)");
  // The refusal comes before anything is registered under the run id.
  EXPECT_FALSE(qv::core::RunningProcesses::global().contains("c"));
  auto fail = h.call("board_exec", board_args(h, "f", "echo bad >&2; exit 3"));
  ASSERT_TRUE(fail.ok);
  EXPECT_EQ(h.obj(fail).at("exitCode").as_int64(), 3);
  EXPECT_FALSE(h.obj(fail).at("timedOut").as_bool());
}

void write_tool(const fs::path& dir, const std::string& name, const std::string& body) {
  auto p = dir / name;
  // The temporary stream closes at the end of the statement, so the script is complete and no
  // longer open for writing when it is run.
  std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
  ::chmod(p.c_str(), 0755);
}

TEST(MachineInfo, ProbesFakeToolsInOrderWithTimeLimits) {
  ShellHarness h;
  auto bin = h.home() / "fakebin";
  fs::create_directories(bin);
  write_tool(bin, "git", "echo 'git version 2.43.0'");
  write_tool(bin, "node", "echo 'v20.1.0' >&2");
  write_tool(bin, "python3", "echo 'Python 3.12.1'");
  // Runs past the probe limit, so it must be missing from the result even though its output would
  // parse.
  write_tool(bin, "go", "sleep 30; echo 'go version go1.22.0 linux/amd64'");
  write_tool(bin, "cargo", "true");
  // These silent stubs come first in PATH and hide any real tools of the machine, whose versions
  // would otherwise appear in the list.
  for (auto t : {"pnpm", "npm", "python", "rustc"}) write_tool(bin, t, "exit 0");
  const char* old = std::getenv("PATH");
  std::string saved = old ? old : "";
  ::setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
  // Two seconds per probe: room for a tiny script on a loaded machine, far
  // below the thirty that "go" sleeps.
  const auto limit = std::chrono::milliseconds(2000);
  // All three calls run before the first assertion, so a failed one cannot leave the fake PATH in
  // place.
  auto info = machine_info(h.workspace(), limit);
  auto missing = machine_info(std::string("/no/such/ws"), limit);
  auto none = machine_info(std::nullopt, limit);
  ::setenv("PATH", saved.c_str(), 1);
  ASSERT_TRUE(info.ok()) << info.error();
  const auto& o = *info;
  EXPECT_EQ(o.at("os").as_string(), "linux");
  EXPECT_EQ(o.at("defaultShell").as_string(), "bash");
  EXPECT_EQ(o.at("workspace").as_string(), h.workspace());
  std::vector<std::pair<std::string, std::string>> tools;
  for (const auto& t : o.at("tools").as_array()) {
    tools.emplace_back(t.as_object().at("name").as_string(), t.as_object().at("version").as_string());
  }
  EXPECT_EQ(tools, (std::vector<std::pair<std::string, std::string>>{
                       {"git", "2.43.0"}, {"node", "v20.1.0"}, {"python3", "3.12.1"}}));
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(missing->at("workspace").as_string(), "/no/such/ws");
  EXPECT_TRUE(none->at("workspace").is_null());
}

TEST(MachineInfo, VersionExtraction) {
  EXPECT_EQ(extract_version("git", "git version 2.43.0.windows.1"), "2.43.0.windows.1");
  EXPECT_EQ(extract_version("python3", "Python 3.12.1"), "3.12.1");
  EXPECT_EQ(extract_version("go", "go version go1.22.0 linux/amd64"), "1.22.0 linux/amd64");
  EXPECT_EQ(extract_version("npm", "10.2.4"), "10.2.4");
  // Without the full "git version " prefix the text is kept whole.
  EXPECT_EQ(extract_version("git", "gitx"), "gitx");
  EXPECT_EQ(extract_version("node", std::string(200, 'v')).size(), 160u);
}

TEST(ProcessSnapshot, RanksAndGroups) {
  // By memory the order is pid 2, 3, 4, 1, 5. The groups cover every entry, not just the two top
  // processes: svc adds up to 10 + 30 + 20 = 60 MiB, ahead of Foo with 25.
  std::vector<ProcessEntry> e = {{1, 10 << 20, "svc", "/usr/bin/svc"}, {2, 30 << 20, "svc", "/usr/bin/svc"},
                                 {3, 25 << 20, "bar", "/Applications/Foo.app/bar"}, {4, 20 << 20, "svc", "svc"},
                                 {5, 1, "odd", "/x/.app/odd"}};
  auto o = snapshot_json(e, 2);
  const auto& procs = o.at("topProcesses").as_array();
  ASSERT_EQ(procs.size(), 2u);
  EXPECT_EQ(procs[0].as_object().at("pid").as_int64(), 2);
  EXPECT_EQ(procs[1].as_object().at("pid").as_int64(), 3);
  const auto& apps = o.at("topApps").as_array();
  ASSERT_EQ(apps.size(), 2u);
  EXPECT_EQ(apps[0].as_object().at("name").as_string(), "svc");
  EXPECT_EQ(apps[0].as_object().at("processCount").as_uint64(), 3u);
  EXPECT_EQ(apps[0].as_object().at("rssBytes").as_uint64(), 60u << 20);
  EXPECT_EQ(apps[1].as_object().at("name").as_string(), "Foo");
  // A bundle with nothing before ".app" gives no usable name, so the executable's name is used.
  EXPECT_EQ(app_name_of("/x/.app/odd"), "odd");
  EXPECT_TRUE(o.at("totalMemoryBytes").is_null());

  ShellHarness h;
  // Pairs of requested limit and largest allowed count: 0 is raised to 1, 51 is lowered to 50, and
  // -1 stands for leaving the argument out, which gives 10.
  for (auto [limit, most] : {std::pair<int, std::size_t>{0, 1}, {51, 50}, {-1, 10}}) {
    json::object args;
    if (limit >= 0) args["limit"] = limit;
    auto a = h.call("process_snapshot", args);
    ASSERT_TRUE(a.ok) << a.error;
    auto n = h.obj(a).at("topProcesses").as_array().size();
    EXPECT_LE(n, most);
    EXPECT_GE(n, 1u);
  }
}

}  // namespace
}  // namespace qv::shell
