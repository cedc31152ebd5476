// A client of the test host for tests: starts build/qv-cmd-host with a fresh
// temporary HOME, sends JSON-line requests and reads answers and events.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/json.h"

#ifndef QV_BINARY_DIR
#error "tests that use the test host need QV_BINARY_DIR"
#endif

namespace qv::testing {

namespace json = boost::json;
using namespace std::chrono_literals;

// Environment values of "<unset>" remove the variable in the child. A
// `launcher` (a program and its arguments) starts the host through it.
class CmdHost {
 public:
  explicit CmdHost(std::vector<std::string> args = {}, std::map<std::string, std::string> env = {},
                   std::vector<std::string> launcher = {}) {
    int in[2], out[2];
    // Close-on-exec keeps the pipe ends out of the started program; dup2 clears the flag on
    // descriptors 0 and 1, so those two remain. A child that kept the write end of its own input
    // would never see that input end.
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    // The process id separates test programs that run side by side, the counter separates hosts
    // within one program.
    home_ = std::filesystem::temp_directory_path() / ("qv-host-test-" + std::to_string(getpid()) + "-" +
                                                      std::to_string(counter_++));
    std::filesystem::create_directories(home_);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      setenv("HOME", home_.c_str(), 1);
      for (const char* v : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"}) unsetenv(v);
      // Applied after the defaults above, so a caller can replace HOME or set an XDG variable
      // again.
      for (auto& [k, v] : env) {
        if (v == "<unset>") unsetenv(k.c_str());
        else setenv(k.c_str(), v.c_str(), 1);
      }
      std::vector<std::string> argv_s = launcher;
      argv_s.push_back(std::string(QV_BINARY_DIR) + "/qv-cmd-host");
      argv_s.insert(argv_s.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (auto& s : argv_s) argv.push_back(s.data());
      argv.push_back(nullptr);
      // Looks the program up in PATH when its name has no slash, so a launcher can be given by
      // name alone.
      execvp(argv[0], argv.data());
      // Reached only when the start failed. _exit leaves without running the exit handlers copied
      // from the test process, and wait_exit then answers 127.
      _exit(127);
    }
    close(in[0]);
    // While the parent held this end, reading would never report the end of the output after the
    // host exits.
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~CmdHost() {
    if (to_ >= 0) close(to_);
    // wait_exit sets pid_ to -1, and kill with -1 would signal every process the user may signal.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      // Waits until the host is gone before its home is deleted, so it cannot write there
      // meanwhile.
      waitpid(pid_, nullptr, 0);
    }
    close(from_);
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }

  void send(const std::string& line) {
    std::string l = line + "\n";
    ASSERT_EQ(write(to_, l.data(), l.size()), static_cast<ssize_t>(l.size()));
  }
  // Sends a request and answers its id.
  int call(const std::string& cmd, const std::string& args_json = "{}") {
    int id = next_id_++;
    // Both texts are pasted in unescaped: cmd must need no JSON escaping and args_json must itself
    // be valid JSON.
    send(R"({"id":)" + std::to_string(id) + R"(,"cmd":")" + cmd + R"(","args":)" + args_json + "}");
    return id;
  }
  // Next line as JSON, or null after the timeout.
  json::value next(std::chrono::milliseconds timeout = 10s) {
    // One deadline covers the whole call, so output arriving in pieces does not extend the wait.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      // Buffered text comes first: one read can bring several lines or half of one, and the rest
      // stays in buf_ for the next call.
      auto nl = buf_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        auto v = qv::core::parse_json(line);
        EXPECT_TRUE(v.ok()) << line;
        // A line that is not JSON records a test failure and then looks like a timeout to the
        // caller.
        return v.ok() ? v->value : json::value();
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return nullptr;
      pollfd p{from_, POLLIN, 0};
      // Covers both a timeout and an interrupted wait; the deadline check above ends the loop.
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char tmp[4096];
      ssize_t n = read(from_, tmp, sizeof tmp);
      // Closed output answers null at once instead of waiting for the deadline.
      if (n <= 0) return nullptr;
      buf_.append(tmp, static_cast<std::size_t>(n));
    }
  }
  // The answer of one id (events and other answers in between are kept);
  // `timeout` bounds the wait for each line.
  json::object answer(int id, std::chrono::milliseconds timeout = 10s) {
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
      if (it->at("id").as_int64() == id) {
        auto o = *it;
        pending_.erase(it);
        return o;
      }
    }
    for (;;) {
      auto v = next(timeout);
      if (v.is_null()) {
        ADD_FAILURE() << "no answer for " << id;
        return {};
      }
      if (!v.as_object().contains("id")) continue;
      if (v.at("id").as_int64() == id) return v.as_object();
      // Kept for its own caller: after calls 1 and 2, answer(2) may read the answer to 1 first,
      // and answer(1) then finds it here.
      pending_.push_back(v.as_object());
    }
  }
  // Expects the request to fail; a success is recorded as a test failure.
  std::string error_of(int id) {
    auto a = answer(id);
    EXPECT_FALSE(a.at("ok").as_bool());
    return a.contains("error") ? std::string(a.at("error").as_string()) : "";
  }
  void close_input() {
    close(to_);
    // Tells the destructor that the descriptor is closed, since its number may have been reused by
    // then.
    to_ = -1;
  }
  // Waits without a time limit, so the host must already have a reason to exit. An end by signal
  // answers -1.
  int wait_exit() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  const std::filesystem::path& home() const { return home_; }

 private:
  static inline int counter_ = 0;
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  int next_id_ = 1;
  std::string buf_;
  std::vector<json::object> pending_;
  std::filesystem::path home_;
};


}  // namespace qv::testing
