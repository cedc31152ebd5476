// A terminal that cannot be opened: runs and background tasks go through
// pipes instead, say so once on standard error, and run the command once.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>

#include "shell/pty_opener.h"
#include "shell/shell_runner.h"
#include "shell/shell_test_support.h"
#include "shell/task_registry.h"
#include "shell/task_spawn.h"

namespace qv::shell {
namespace {

using testing::ShellHarness;
using testing::eventually;

constexpr const char* kOpenError = "openpty failed: No such device (os error 19)";

class FailingPtyOpener final : public PtyOpener {
 public:
  qv::core::Result<PtyPair> open(int, int) override {
    ++calls;
    return qv::core::err(std::string(kOpenError));
  }
  int calls = 0;
};

struct FallbackCase {
  const char* name;
  const char* no_pty;  // QUORVIK_NO_PTY, or unset
  bool task;           // shell_task_spawn rather than a foreground run
  bool tries_terminal;
};

std::string read_file(const std::filesystem::path& p) {
  std::ifstream f(p);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Sets QUORVIK_NO_PTY for one case (or clears it) and puts the old value back.
class NoPtyEnv {
 public:
  explicit NoPtyEnv(const char* value) {
    if (const char* old = std::getenv("QUORVIK_NO_PTY")) old_ = old;
    if (value) ::setenv("QUORVIK_NO_PTY", value, 1);
    else ::unsetenv("QUORVIK_NO_PTY");
  }
  ~NoPtyEnv() {
    if (old_) ::setenv("QUORVIK_NO_PTY", old_->c_str(), 1);
    else ::unsetenv("QUORVIK_NO_PTY");
  }
  NoPtyEnv(const NoPtyEnv&) = delete;
  NoPtyEnv& operator=(const NoPtyEnv&) = delete;

 private:
  std::optional<std::string> old_;
};

class PtyFallback : public ::testing::TestWithParam<FallbackCase> {};

TEST_P(PtyFallback, RunsOnceThroughPipes) {
  const auto& c = GetParam();
  ShellHarness h(true);
  NoPtyEnv env(c.no_pty);
  FailingPtyOpener opener;
  std::string run_id = std::string("fallback-") + c.name;
  // The marker file shows how often the command ran.
  std::string command = "echo ran >> ran.txt; echo out";

  ::testing::internal::CaptureStderr();
  std::string out;
  bool pty = true;
  if (c.task) {
    TaskSpawnRequest req;
    req.run_id = run_id;
    req.command = command;
    req.workspace = h.workspace();
    req.approved_risk = RiskLevel::Escalated;
    req.app = h.recorder.host();
    req.pty_opener = &opener;
    auto r = shell_task_spawn(req, h.clock());
    std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r) << r.error();
    auto task = ShellTaskRegistry::global().find(run_id);
    ASSERT_TRUE(task);
    ASSERT_TRUE(eventually([&] {
      std::lock_guard<std::mutex> lock(task->mu);
      return task->finished;
    }));
    std::lock_guard<std::mutex> lock(task->mu);
    pty = task->pty != nullptr;
    for (const auto& l : task->lines) out += l.text + "\n";
    EXPECT_EQ(err.find("falling back to pipes") != std::string::npos, c.tries_terminal) << err;
    if (c.tries_terminal) {
      EXPECT_EQ(err, "[quorvik] pty unavailable for " + run_id + ", falling back to pipes: " + kOpenError + "\n");
    }
  } else {
    ShellRunRequest req;
    req.run_id = run_id;
    req.command = command;
    req.workspace = h.workspace();
    req.approved_risk = RiskLevel::Escalated;
    req.app = h.recorder.host();
    req.pty_opener = &opener;
    auto r = run_shell_command(req, h.clock());
    std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r) << r.error();
    pty = r->pty;
    out = r->out;
    EXPECT_EQ(r->exit_code, 0);
    if (c.tries_terminal) {
      EXPECT_EQ(err, "[quorvik] pty unavailable for " + run_id + ", falling back to pipes: " + kOpenError + "\n");
    } else {
      EXPECT_EQ(err, "");
    }
  }
  EXPECT_EQ(opener.calls, c.tries_terminal ? 1 : 0);
  EXPECT_FALSE(pty);
  EXPECT_EQ(out, "out\n");
  EXPECT_EQ(read_file(std::filesystem::path(h.workspace()) / "ran.txt"), "ran\n");
}

INSTANTIATE_TEST_SUITE_P(
    Entries, PtyFallback,
    ::testing::Values(FallbackCase{"run_unset", nullptr, false, true},
                      FallbackCase{"run_zero", "0", false, true},
                      FallbackCase{"run_one", "1", false, false},
                      FallbackCase{"run_upper_true", "TRUE", false, false},
                      FallbackCase{"task_unset", nullptr, true, true},
                      FallbackCase{"task_true", "true", true, false}),
    [](const ::testing::TestParamInfo<FallbackCase>& i) { return std::string(i.param.name); });

// The real opener gives a working pair with the requested window.
TEST(PtyOpener, SystemOpenerSizesTheWindow) {
  auto pair = system_pty_opener().open(91, 17);
  if (!pair) GTEST_SKIP() << "no pseudo-terminals here: " << pair.error();
  winsize ws{};
  ASSERT_EQ(::ioctl(pair->slave.get(), TIOCGWINSZ, &ws), 0);
  EXPECT_EQ(ws.ws_col, 91);
  EXPECT_EQ(ws.ws_row, 17);
  EXPECT_TRUE(::isatty(pair->slave.get()));
  EXPECT_NE(::fcntl(pair->master.get(), F_GETFD) & FD_CLOEXEC, 0);
}

}  // namespace
}  // namespace qv::shell
