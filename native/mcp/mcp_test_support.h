// Test support for the MCP commands: a temporary HOME, a manual clock, a
// registry of its own and in-process calls of the command bodies; servers
// are the scripted one under tests/fakes/mcp, run as real children.
#pragma once

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "core/clock.h"
#include "core/command_call.h"
#include "core/command_router.h"
#include "core/json.h"
#include "mcp/mcp_commands.h"
#include "testing/temp_home.h"

namespace qv::mcp::testing {

namespace fs = std::filesystem;

struct Answer {
  bool ok = false;
  json::value value;
  std::string error;
};

inline std::string scripted_server() { return std::string(QV_MCP_FAKES) + "/scripted-server.mjs"; }

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Running: present and not a zombie (an ended process not yet collected).
inline bool pid_alive(int pid) {
  if (pid <= 0) return false;
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// Polls (at most 20 s of real time) until the condition holds; for waiting
// on processes, never for measuring time.
template <class F>
bool eventually(F f) {
  for (int i = 0; i < 2000; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return f();
}

class McpHarness {
 public:
  McpHarness() { register_mcp_commands(bodies_, McpCommandOptions{&registry_}); }
  ~McpHarness() {
    // Ends every session this harness started, once its start has settled:
    // a start task still at work when the test binary exits would run on
    // into the process's teardown.
    for (auto& c : registry_.take_all()) {
      for (int i = 0; i < 500; ++i) {
        {
          std::lock_guard<std::mutex> lock(c->state_mu);
          if (c->state.status != McpStatus::Starting) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      stop_mcp_connection(*c);
    }
  }

  Answer call(const std::string& name, json::object args) {
    Answer out;
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    core::CommandCall c;
    c.name = name;
    c.args = core::CommandArgs::from_object(std::move(args));
    c.reply = core::Reply([&](core::ReplyOutcome o) {
      std::lock_guard<std::mutex> lock(mu);
      out.ok = o.kind == core::ReplyOutcome::Kind::Json;
      if (out.ok) out.value = std::move(o.value);
      else out.error = o.bytes;
      done = true;
      cv.notify_all();
    });
    (*bodies_.find(name))(std::move(c));
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return done; });
    return out;
  }

  // Writes an mcp.json with the servers given as a JSON object text.
  void configure(const fs::path& file, const std::string& servers) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << R"({"mcpServers":)" << servers << "}";
  }
  fs::path global_file() const { return home_ / ".quorvik/mcp.json"; }
  fs::path project_file(const fs::path& root) const { return root / ".quorvik/mcp.json"; }
  fs::path home() const { return home_.path(); }

  static std::string scripted(const std::vector<std::string>& args, const std::string& extra = "") {
    json::array a;
    a.emplace_back(scripted_server());
    for (const auto& s : args) a.emplace_back(s);
    return R"({"command":"node","args":)" + core::to_json(a) + extra + "}";
  }

  // The fingerprint the catalog shows for a server.
  std::string fingerprint(const json::object& policy, const std::string& name) {
    auto row = this->row(policy, name);
    return row.is_object() ? std::string(row.at("fingerprint").as_string()) : "";
  }

  json::value row(const json::object& policy, const std::string& name) {
    auto a = call("mcp_catalog", {{"policy", policy}});
    EXPECT_TRUE(a.ok) << a.error;
    if (!a.ok) return nullptr;
    for (const auto& r : a.value.at("servers").as_array()) {
      if (r.at("name").as_string() == name) return r;
    }
    return nullptr;
  }

  // Polls the catalog until the server's state is `state` (or 20 s pass).
  json::value wait_state(const json::object& policy, const std::string& name, const std::string& state) {
    json::value last;
    eventually([&] {
      last = row(policy, name);
      return last.is_object() && last.at("state").as_string() == state;
    });
    return last;
  }

  std::vector<std::string> logs(const std::string& name) {
    std::vector<std::string> out;
    auto a = call("mcp_logs", {{"server", name}});
    for (const auto& l : a.value.as_array()) out.emplace_back(l.as_string());
    return out;
  }

  core::ManualClock& clock() { return clock_; }
  McpRegistry& registry() { return registry_; }

 private:
  qv::testing::TempHome home_;
  // Start tasks may outlive the harness, so neither is ever freed.
  core::ManualClock& clock_ = *new core::ManualClock();
  McpRegistry& registry_ = *new McpRegistry(clock_);
  core::CommandBodies bodies_;
};

inline json::object policy(std::vector<std::string> trusted, bool connect = true,
                           std::optional<std::string> workspace = std::nullopt,
                           std::vector<std::string> disabled = {}) {
  json::object p;
  json::array t, d;
  for (auto& s : trusted) t.emplace_back(s);
  for (auto& s : disabled) d.emplace_back(s);
  p["trusted"] = t;
  p["disabled"] = d;
  p["connect"] = connect;
  if (workspace) p["workspace"] = *workspace;
  return p;
}

}  // namespace qv::mcp::testing
