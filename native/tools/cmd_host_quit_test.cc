// The test host's quit (end of input) ends what it started: background tasks
// with every descendant, however stubborn, but not a detached child.
#include <signal.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "core/process_internal.h"
#include "testing/cmd_host_client.h"
#include "testing/temp_dir.h"

namespace {

using Host = qv::testing::CmdHost;
using namespace std::chrono_literals;

// Running: listed in /proc and not a zombie.
bool running(pid_t pid) {
  const auto stat = qv::core::detail::read_proc_stat(pid);
  return stat && stat->state != 'Z';
}

template <class F>
bool eventually(F f, std::chrono::milliseconds limit = 5s) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    if (f()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return f();
}

pid_t read_pid(const std::filesystem::path& file) {
  pid_t pid = 0;
  eventually([&] {
    std::ifstream in(file);
    return static_cast<bool>(in >> pid);
  });
  return pid;
}

struct Mode {
  const char* name;
  std::map<std::string, std::string> env;
};
void PrintTo(const Mode& m, std::ostream* os) { *os << m.name; }

class QuitEndsBackgroundTasks : public ::testing::TestWithParam<Mode> {};

TEST_P(QuitEndsBackgroundTasks, EvenAGrandchildThatLeftTheSessionAndIgnoresTermAndHup) {
  qv::testing::TempDir dir("qv-quit-host");
  const auto pid_file = dir / "grandchild";
  Host h({}, GetParam().env);
  const std::string command = "setsid bash -c 'trap \"\" TERM HUP; echo $$ > " + pid_file.string() +
                              "; exec sleep 60' </dev/null >/dev/null 2>&1 & sleep 60";
  boost::json::object args{{"runId", "quit-bg"}, {"command", command}, {"workspace", dir.path().string()},
                           {"approvedRisk", "escalated"}};
  auto spawned = h.answer(h.call("shell_task_spawn", boost::json::serialize(args)));
  ASSERT_TRUE(spawned.at("ok").as_bool()) << boost::json::serialize(spawned);
  const pid_t grandchild = read_pid(pid_file);
  ASSERT_GT(grandchild, 0);
  ASSERT_TRUE(running(grandchild));

  h.close_input();
  EXPECT_EQ(h.wait_exit(), 0);
  EXPECT_TRUE(eventually([&] { return !running(grandchild); })) << "pid " << grandchild << " outlived the host";
  if (running(grandchild)) ::kill(grandchild, SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(Modes, QuitEndsBackgroundTasks,
                         ::testing::Values(Mode{"pipe", {{"QUORVIK_NO_PTY", "1"}}},
                                           Mode{"terminal", {{"QUORVIK_NO_PTY", "<unset>"}}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CmdHostQuit, ADetachedChildOutlivesTheHostAndAKeptOneDoesNot) {
  Host h;
  auto detached = h.answer(h.call("__test_spawn", R"({"program":"sleep","args":["30"],"detach":true})"));
  auto kept = h.answer(h.call("__test_spawn", R"({"program":"sleep","args":["30"]})"));
  ASSERT_TRUE(detached.at("ok").as_bool() && kept.at("ok").as_bool());
  const auto detached_pid = static_cast<pid_t>(detached.at("result").as_int64());
  const auto kept_pid = static_cast<pid_t>(kept.at("result").as_int64());
  h.close_input();
  EXPECT_EQ(h.wait_exit(), 0);
  EXPECT_TRUE(eventually([&] { return !running(kept_pid); }));
  EXPECT_TRUE(running(detached_pid));
  ::kill(detached_pid, SIGKILL);
}

}  // namespace
