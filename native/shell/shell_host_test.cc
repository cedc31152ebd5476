// The shell commands through the real test host.
#include <gtest/gtest.h>

#include <filesystem>

#include "testing/cmd_host_client.h"

namespace qv::shell {
namespace {

using boost::json::object;

std::string args(const object& o) { return boost::json::serialize(o); }

class ShellHost : public ::testing::Test {
 protected:
  explicit ShellHost(std::map<std::string, std::string> env = {}) : host({}, std::move(env)) {}
  void SetUp() override {
    workspace = std::filesystem::temp_directory_path() / ("qv-shell-host-" + std::to_string(::getpid()));
    std::filesystem::create_directories(workspace);
    auto a = host.answer(host.call("shell_policy", args({{"command", "ls"}})));
    if (!a.at("ok").as_bool() &&
        std::string(a.at("error").as_string()).find("does not provide the command yet") != std::string::npos)
      GTEST_SKIP() << "the shell commands are not registered in this build yet";
  }
  void TearDown() override { std::filesystem::remove_all(workspace); }
  // The next event of this name, answers and other events kept aside.
  object event(const std::string& name) {
    for (;;) {
      auto v = host.next();
      if (v.is_null()) return {};
      if (v.as_object().contains("event") && v.at("event").as_string() == name) return v.at("payload").as_object();
    }
  }
  qv::testing::CmdHost host;
  std::filesystem::path workspace;
};

class PipeHost : public ShellHost {
 protected:
  PipeHost() : ShellHost({{"QUORVIK_NO_PTY", "1"}}) {}
};

TEST_F(PipeHost, RunStreamsOutputAndCancelEndsIt) {
  int id = host.call("run_shell", args({{"runId", "h1"}, {"command", "echo streamed; sleep 30"},
                                        {"workspace", workspace.string()}}));
  auto out = event("shell://output");
  EXPECT_EQ(out.at("runId").as_string(), "h1");
  EXPECT_EQ(out.at("chunk").as_string(), "streamed\n");
  auto cancel = host.answer(host.call("shell_cancel", args({{"runId", "h1"}})));
  ASSERT_TRUE(cancel.at("ok").as_bool()) << boost::json::serialize(cancel);
  EXPECT_TRUE(cancel.at("result").as_bool());
  auto a = host.answer(id);
  ASSERT_TRUE(a.at("ok").as_bool()) << boost::json::serialize(a);
  EXPECT_EQ(a.at("result").at("exitCode").as_int64(), 137);
  EXPECT_FALSE(a.at("result").at("timedOut").as_bool());
  EXPECT_FALSE(a.at("result").at("pty").as_bool());
}

TEST_F(ShellHost, TerminalRunsGivePtyDataAndExit) {
  int id = host.call("run_shell", args({{"runId", "t1"}, {"command", "echo in-terminal"},
                                        {"workspace", workspace.string()}}));
  // The exit event may come before or after the answer.
  object answer, exit;
  bool data = false;
  while (answer.empty() || exit.empty()) {
    auto v = host.next();
    ASSERT_FALSE(v.is_null()) << "no answer or no exit event";
    const auto& o = v.as_object();
    if (o.contains("id") && o.at("id").as_int64() == id) answer = o;
    if (o.contains("event") && o.at("event").as_string() == "shell-task-exit") exit = o.at("payload").as_object();
    if (o.contains("event") && o.at("event").as_string() == "pty-data") data = true;
  }
  // The exit event may also come before the last (here: the only) "pty-data".
  while (!data) {
    auto v = host.next();
    ASSERT_FALSE(v.is_null()) << "no pty-data event";
    const auto& o = v.as_object();
    if (o.contains("event") && o.at("event").as_string() == "pty-data") data = true;
  }
  ASSERT_TRUE(answer.at("ok").as_bool()) << boost::json::serialize(answer);
  EXPECT_TRUE(answer.at("result").at("pty").as_bool());
  EXPECT_EQ(answer.at("result").at("stdout").as_string(), "in-terminal\n");
  EXPECT_EQ(exit.at("runId").as_string(), "t1");
  EXPECT_EQ(exit.at("exitCode").as_int64(), 0);
}

}  // namespace
}  // namespace qv::shell
