// Test support for the shell commands: a temporary HOME with a workspace, an
// event recorder, a manual clock and a way to call command bodies in-process.
#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/app_host.h"
#include "core/command_call.h"
#include "core/command_router.h"
#include "core/json.h"
#include "core/clock.h"
#include "shell/shell_commands.h"

namespace qv::shell::testing {

namespace fs = std::filesystem;
namespace json = qv::core::json;

using qv::core::ManualClock;

struct Event {
  std::string name;
  json::value payload;
};

// Events land in state shared with the host handle, so a worker that emits
// after its test has ended (an exit event of a task still winding down)
// writes into live memory.
class Recorder {
 public:
  std::shared_ptr<qv::core::AppHost> host() {
    return std::make_shared<qv::core::CallbackAppHost>([st = state_](std::string_view name, const json::value& payload) {
      std::lock_guard<std::mutex> lock(st->mu);
      st->events.push_back(Event{std::string(name), payload});
      st->cv.notify_all();
    });
  }
  std::vector<Event> named(const std::string& name) {
    std::lock_guard<std::mutex> lock(state_->mu);
    std::vector<Event> out;
    for (const auto& e : state_->events) {
      if (e.name == name) out.push_back(e);
    }
    return out;
  }
  // Waits (at most 10 s of real time) for an event; a failing test ends
  // instead of hanging.
  std::optional<Event> wait_for(const std::string& name, const std::string& run_id) {
    std::unique_lock<std::mutex> lock(state_->mu);
    std::optional<Event> found;
    state_->cv.wait_for(lock, std::chrono::seconds(10), [&] {
      for (const auto& e : state_->events) {
        if (e.name == name && e.payload.as_object().at("runId").as_string() == run_id) {
          found = e;
          return true;
        }
      }
      return false;
    });
    return found;
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<Event> events;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

struct Answer {
  bool ok = false;
  json::value value;
  std::string error;
};

class ShellHarness {
 public:
  // Runs use pipes unless a test asks for terminals.
  explicit ShellHarness(bool pty = false) {
    if (const char* v = std::getenv("QUORVIK_NO_PTY")) saved_no_pty_ = v;
    if (pty) {
      ::unsetenv("QUORVIK_NO_PTY");
    } else {
      ::setenv("QUORVIK_NO_PTY", "1", 1);
    }
    root_ = fs::path(QV_BINARY_DIR) / ("qv-shell-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
    fs::create_directories(root_ / "home" / "proj");
    workspace_ = fs::canonical(root_ / "home" / "proj").string();
    const char* h = std::getenv("HOME");
    saved_home_ = h ? h : "";
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    register_shell_commands(bodies_, ShellCommandOptions{&clock_});
  }
  // Puts the environment back, so that what runs later in this process
  // (a test host it starts, say) inherits none of the harness's choices.
  ~ShellHarness() {
    ::setenv("HOME", saved_home_.c_str(), 1);
    if (saved_no_pty_) {
      ::setenv("QUORVIK_NO_PTY", saved_no_pty_->c_str(), 1);
    } else {
      ::unsetenv("QUORVIK_NO_PTY");
    }
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  Answer call(const std::string& name, json::object args) {
    return call_with(name, qv::core::CommandArgs::from_object(std::move(args)));
  }
  // Arguments as JSON text, so a call can carry what an object cannot (a
  // key given twice).
  Answer call_json(const std::string& name, std::string_view args_json) {
    auto parsed = qv::core::parse_json(args_json);
    if (!parsed) return Answer{false, nullptr, "unparsable arguments: " + parsed.error()};
    return call_with(name, qv::core::CommandArgs::from_document(
                               std::make_shared<qv::core::ParsedJson>(std::move(parsed).value()), ""));
  }
  Answer call_with(const std::string& name, qv::core::CommandArgs args) {
    Answer out;
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    qv::core::CommandCall c;
    c.name = name;
    c.args = std::move(args);
    c.app = recorder.host();
    c.reply = qv::core::Reply([&](qv::core::ReplyOutcome o) {
      std::lock_guard<std::mutex> lock(mu);
      out.ok = o.kind == qv::core::ReplyOutcome::Kind::Json;
      if (out.ok) out.value = std::move(o.value);
      else out.error = o.bytes;
      done = true;
      cv.notify_all();
    });
    const auto* body = bodies_.find(name);
    if (!body) return Answer{false, nullptr, "no body"};
    (*body)(std::move(c));
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return done; });
    return out;
  }

  const json::object& obj(const Answer& a) { return a.value.as_object(); }
  const std::string& workspace() const { return workspace_; }
  fs::path home() const { return root_ / "home"; }
  ManualClock& clock() { return clock_; }
  Recorder recorder;

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }
  fs::path root_;
  std::string workspace_;
  std::string saved_home_;
  std::optional<std::string> saved_no_pty_;
  // Sessions and task threads keep the clock after the harness is gone, so
  // it is never freed.
  ManualClock& clock_ = *new ManualClock();
  qv::core::CommandBodies bodies_;
};

// Polls until the condition holds (at most 10 s); for waiting on processes,
// never for measuring time.
template <class F>
bool eventually(F f) {
  for (int i = 0; i < 1000; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return f();
}

}  // namespace qv::shell::testing
