#include "host/setup_hook.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "core/panic_report.h"
#include "core/thread_name.h"

namespace qv::host {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each case runs as a program would, in a child with its own HOME: the panic
// report is process-wide and set once, and a failed setup ends the process.
class SetupHookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qv-setup-hook-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "home");
    fs::create_directories(root_ / "runtime");
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path panic_log() const { return root_ / "home" / ".quorvik" / "logs" / "panic.log"; }
  fs::path fallback_log() const { return root_ / "runtime" / "quorvik-panic.log"; }
  fs::path steps_file() const { return root_ / "steps.txt"; }

  // The exit status of a program whose main runs the setup hook with
  // `steps` under the main wrapper, then exits 0.
  int run_program(const SetupSteps& steps) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      rlimit no_core{0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      int fd = open((root_ / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      dup2(fd, STDERR_FILENO);
      setenv("HOME", (root_ / "home").c_str(), 1);
      setenv("XDG_RUNTIME_DIR", (root_ / "runtime").c_str(), 1);
      unsetenv("TMPDIR");
      core::install_panic_report();
      _exit(core::run_main_guarded([&]() -> int {
        run_setup_hook(steps);
        return 0;
      }));
    }
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    return status;
  }

  // A step that notes its name in the steps file.
  std::function<void()> note(const std::string& name) const {
    return [file = steps_file(), name] { std::ofstream(file, std::ios::app) << name << "\n"; };
  }

  fs::path root_;
};

TEST_F(SetupHookTest, AFailedTrayEndsTheProgramWithARecordInTheLogsFolder) {
  SetupSteps steps;
  steps.install_host = note("host");
  steps.services = {note("service 1"), note("service 2")};
  steps.desktop = note("desktop");
  steps.build_tray = []() -> core::Status { return core::err("the status notifier could not be exported"); };
  const int status = run_program(steps);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 101);
  // Every step before the tray ran, in order.
  EXPECT_EQ(read_file(steps_file()), "host\nservice 1\nservice 2\ndesktop\n");
  // The record is in the app's own logs folder, not the fallback, and says what failed.
  const std::string log = read_file(panic_log());
  static const std::regex kRecord(
      "==== \\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} UTC \\| quorvik [^|]+ \\| \\S+ ====\n"
      "thread:   main\nlocation: [^\n]*setup_hook\\.cc:\\d+:\\d+\n"
      "message:  setup failed: the status notifier could not be exported\n\n");
  EXPECT_TRUE(std::regex_match(log, kRecord)) << log;
  EXPECT_FALSE(fs::exists(fallback_log()));
  struct stat st {};
  ASSERT_EQ(stat(panic_log().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_NE(read_file(root_ / "stderr.txt").find("setup failed: the status notifier could not be exported"),
            std::string::npos);
}

TEST_F(SetupHookTest, ASetupThatSucceedsLeavesNoRecord) {
  SetupSteps steps;
  steps.install_host = note("host");
  steps.build_tray = [file = steps_file()]() -> core::Status {
    std::ofstream(file, std::ios::app) << "tray\n";
    return core::ok_status();
  };
  const int status = run_program(steps);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(steps_file()), "host\ntray\n");
  EXPECT_TRUE(fs::is_directory(panic_log().parent_path()));
  EXPECT_EQ(read_file(panic_log()), "");
  EXPECT_FALSE(fs::exists(fallback_log()));
}

}  // namespace
}  // namespace qv::host
