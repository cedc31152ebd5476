// Test support: a helper process (X server, bus daemon, fake watcher) that
// reports on a pipe and is ended, with its whole process group, when the
// owning object goes away.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/process_path.h"

extern char** environ;

namespace qv::testing {

class TestChild {
 public:
  // Starts `argv` (argv[0] an absolute path) with its descriptor `report_fd`
  // connected to a pipe that `read_line` reads; stdin is /dev/null. `env`
  // entries ("NAME=value") replace or extend this process's environment.
  static std::unique_ptr<TestChild> start(const std::vector<std::string>& argv, int report_fd,
                                          const std::vector<std::string>& env = {}) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return nullptr;
    std::vector<std::string> env_strings = merged_environment(env);
    std::vector<char*> env_ptrs;
    for (auto& e : env_strings) env_ptrs.push_back(e.data());
    env_ptrs.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> arg_ptrs;
    for (auto& a : args) arg_ptrs.push_back(a.data());
    arg_ptrs.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], report_fd);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = -1;
    const int rc =
        ::posix_spawn(&pid, arg_ptrs[0], &actions, &attr, arg_ptrs.data(), env_ptrs.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(fds[1]);
    if (rc != 0) {
      ::close(fds[0]);
      return nullptr;
    }
    return std::unique_ptr<TestChild>(new TestChild(pid, fds[0]));
  }

  TestChild(const TestChild&) = delete;
  TestChild& operator=(const TestChild&) = delete;
  ~TestChild() {
    stop();
    ::close(read_fd_);
  }

  // The next line the child reports, without its newline; nothing on end of
  // file or when none arrives within `limit` (a guard against hanging, not a
  // measurement).
  std::optional<std::string> read_line(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
      if (const auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{read_fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[256];
      const ssize_t n = ::read(read_fd_, buf, sizeof buf);
      if (n == 0) return std::nullopt;
      if (n > 0) buffer_.append(buf, static_cast<std::size_t>(n));
    }
  }

  // Ends the child's process group and reaps the child; safe to call twice.
  // The group is killed before the leader is reaped, so its id cannot have
  // been reused by then.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGTERM);
    for (int i = 0; i < 100; ++i) {
      siginfo_t info{};
      if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          info.si_pid == pid_) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  TestChild(pid_t pid, int read_fd) : pid_(pid), read_fd_(read_fd) {}

  static std::vector<std::string> merged_environment(const std::vector<std::string>& overrides) {
    std::vector<std::string> out;
    auto name_of = [](const std::string& e) { return e.substr(0, e.find('=')); };
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry(*e);
      bool replaced = false;
      for (const auto& o : overrides) replaced = replaced || name_of(o) == name_of(entry);
      if (!replaced) out.push_back(entry);
    }
    out.insert(out.end(), overrides.begin(), overrides.end());
    return out;
  }

  pid_t pid_;
  int read_fd_;
  std::string buffer_;
};

// The program's path on this process's PATH, else the bare name (which then
// fails to start and says so).
inline std::string program(const char* name) {
  const char* path = std::getenv("PATH");
  auto found = core::find_executable_on(name, path ? std::optional<std::string>(path) : std::nullopt);
  return found ? found->string() : std::string(name);
}

}  // namespace qv::testing
