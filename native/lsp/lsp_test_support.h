// Test support for the language-server tests: a temporary HOME with a PATH
// of our own, fake programs on it, lsp.json files, and a service on a
// manual clock whose status events are recorded.
#pragma once

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lsp/lsp_server.h"
#include "testing/scoped_env.h"
#include "testing/temp_home.h"

#ifndef QV_LSP_FAKES
#error "the language-server tests need QV_LSP_FAKES"
#endif

namespace qv::lsp::testing {

namespace fs = std::filesystem;

inline const std::string kScriptedServer = std::string(QV_LSP_FAKES) + "/scripted-server.mjs";

inline void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A HOME, a workspace and a PATH of two folders: the programs a test makes,
// and links to the few system tools the scripts use, so that no language
// server installed on this machine is found.
class LspSandbox {
 public:
  LspSandbox()
      : path_("PATH", (home_.path() / "bin").string() + ":" + (home_.path() / "tools").string()),
        gopath_("GOPATH", std::nullopt),
        gobin_("GOBIN", std::nullopt) {
    fs::create_directories(bin());
    fs::create_directories(home_.path() / "tools");
    fs::create_directories(workspace());
    for (const char* tool : {"node", "sh", "head", "tr", "mkdir", "chmod", "sleep", "printf", "touch", "cat",
                             "echo", "env"}) {
      for (const char* dir : {"/usr/bin/", "/bin/"}) {
        std::error_code ec;
        if (fs::exists(std::string(dir) + tool)) {
          fs::create_symlink(std::string(dir) + tool, home_.path() / "tools" / tool, ec);
          break;
        }
      }
    }
  }
  fs::path home() const { return home_.path(); }
  fs::path bin() const { return home_.path() / "bin"; }
  fs::path workspace() const { return home_.path() / "ws"; }
  std::string ws() const { return workspace().string(); }

  // An executable shell script on PATH.
  fs::path program(const std::string& name, const std::string& body) const {
    fs::path p = bin() / name;
    write_file(p, "#!/bin/sh\n" + body + "\n");
    ::chmod(p.c_str(), 0755);
    return p;
  }

 private:
  qv::testing::TempHome home_;
  qv::testing::ScopedEnv path_, gopath_, gobin_;
};

// Time that runs `speed` times faster than real time, for every thread at
// once, and jumps when a test advances it. Waits for a server's answers use
// it: the limits pass quickly, yet a server that is slow to start on a busy
// machine still answers long before a limit, which a manual clock (whose
// time races ahead while anyone sleeps) cannot promise.
class FastClock final : public core::Clock {
 public:
  explicit FastClock(int speed = 5) : speed_(speed) {}
  std::uint64_t now_ms() override {
    return core::ManualClock::kDefaultStartMs +
           static_cast<std::uint64_t>(
               std::chrono::duration_cast<std::chrono::milliseconds>(steady_now() - base_).count());
  }
  std::chrono::steady_clock::time_point steady_now() override {
    auto real = std::chrono::steady_clock::now() - base_;
    return base_ + real * speed_ + std::chrono::milliseconds(jumped_.load());
  }
  void sleep_for(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d / speed_); }
  void advance(std::chrono::milliseconds d) { jumped_ += d.count(); }

 private:
  const int speed_;
  const std::chrono::steady_clock::time_point base_ = std::chrono::steady_clock::now();
  std::atomic<long long> jumped_{0};
};

struct StatusEvent {
  std::string name, root, status;
  std::optional<std::string> detail;
};

class EventLog {
 public:
  LspStatusSink sink() {
    return [this](const std::string& n, const std::string& r, const std::string& s,
                  const std::optional<std::string>& d) {
      std::lock_guard<std::mutex> lock(mu_);
      events_.push_back({n, r, s, d});
    };
  }
  std::vector<std::string> statuses() {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<std::string> out;
    for (const auto& e : events_) out.push_back(e.status);
    return out;
  }
  std::vector<StatusEvent> events() {
    std::lock_guard<std::mutex> lock(mu_);
    return events_;
  }

 private:
  std::mutex mu_;
  std::vector<StatusEvent> events_;
};

// The JSON of an lsp.json entry that runs the scripted server.
inline std::string fake_entry(const std::string& script_json, const std::string& ext = ".fk") {
  json::object env;
  env["FAKE_LSP"] = script_json;
  json::object exts;
  exts[ext] = "fake";
  json::object e;
  e["command"] = "node";
  e["args"] = json::array{kScriptedServer};
  e["env"] = std::move(env);
  e["extensions"] = std::move(exts);
  return core::to_json(e);
}

inline bool process_alive(int pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return false;
  auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

}  // namespace qv::lsp::testing
