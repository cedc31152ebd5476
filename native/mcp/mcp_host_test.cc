// The user's road through the real command channel: build/qv-cmd-host with
// a temporary HOME, a server added to the global mcp.json, and the
// protocol's reference server run as a stdio child.
#include <dirent.h>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "core/base64.h"
#include "core/json.h"
#include "testing/cmd_host_client.h"

namespace qv::mcp {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;

const std::string kEverything =
    std::string(QV_MCP_FAKES) + "/node_modules/@modelcontextprotocol/server-everything/dist/index.js";

// The stream is read to its end rather than by file size, because files under /proc report a size
// of 0. A file that cannot be opened gives an empty string, which processes_with_home relies on
// for processes that vanish while it looks.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The processes whose environment carries this HOME (the servers the host
// started, and their children).
std::vector<int> processes_with_home(const fs::path& home) {
  std::vector<int> out;
  const std::string needle = "HOME=" + home.string();
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string env = read_all(e.path() / "environ");
    std::string stat = read_all(e.path() / "stat");
    // The command name in stat stands in parentheses and may itself hold spaces or ')', so the
    // last ')' is the reliable mark. The state letter comes after one space: in "41 (a) b) S 1" it
    // is the S. A 'Z' is a zombie, which has exited and only waits for its parent, so it does not
    // count as a process left over.
    auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z') continue;
    // environ is a run of entries separated by NUL bytes. Each entry is compared whole, so for
    // HOME=/tmp/a neither HOME=/tmp/ab nor OLDHOME=/tmp/a matches.
    for (std::size_t i = 0; i < env.size();) {
      auto end = env.find('\0', i);
      if (env.compare(i, (end == std::string::npos ? env.size() : end) - i, needle) == 0) {
        out.push_back(std::stoi(name));
        break;
      }
      if (end == std::string::npos) break;
      i = end + 1;
    }
  }
  return out;
}

class Host {
 public:
  Host() : host_({}, {{"PYTHONIOENCODING", "<unset>"}}) {}
  qv::testing::CmdHost& h() { return host_; }

  // A failed expectation here does not stop the test and the answer is still returned, which is
  // why `row` checks for "result" before it reads the servers.
  json::object call_ok(const std::string& cmd, const json::value& args) {
    auto a = host_.answer(host_.call(cmd, core::to_json(args)));
    EXPECT_TRUE(a.contains("ok") && a.at("ok").as_bool()) << core::to_json(a);
    return a;
  }
  std::string call_err(const std::string& cmd, const json::value& args) {
    return host_.error_of(host_.call(cmd, core::to_json(args)));
  }
  json::value row(const json::object& policy, const std::string& name) {
    auto a = call_ok("mcp_catalog", json::object{{"policy", policy}});
    if (!a.contains("result")) return nullptr;
    for (const auto& r : a.at("result").at("servers").as_array()) {
      if (r.at("name").as_string() == name) return r;
    }
    return nullptr;
  }
  // Polls up to 200 times with 100 ms between, so about 20 seconds plus the time of the calls. The
  // last row comes back even when the state was never reached, so the caller has to assert on it.
  // Each poll hands the policy to mcp_catalog, and that is also what gets a trusted server
  // started.
  json::value wait_state(const json::object& policy, const std::string& name, const std::string& state) {
    json::value last;
    for (int i = 0; i < 200; ++i) {
      last = row(policy, name);
      if (last.is_object() && last.at("state") == state.c_str()) break;
      std::this_thread::sleep_for(100ms);
    }
    return last;
  }

 private:
  qv::testing::CmdHost host_;
};

json::object policy(const std::vector<std::string>& trusted, bool connect = true) {
  json::array t;
  for (const auto& s : trusted) t.emplace_back(s);
  return json::object{{"trusted", t}, {"connect", connect}};
}

TEST(McpHost, ReferenceServerOverStdioEndToEnd) {
  Host host;
  const fs::path home = host.h().home();
  // The user's own configuration, written through the command the settings
  // page uses.
  const std::string config = R"({"mcpServers":{"everything":{"command":"node","args":[")" + kEverything +
                             R"(","stdio"]},"env":{"command":"node","args":[")" + kEverything +
                             R"(","stdio"],"env":{"PYTHONIOENCODING":"latin-1"}}}})";
  // Both entries run the same script and differ only in the `env` block. The write answers with
  // one fingerprint per server, and a policy has to list a server's fingerprint before it leaves
  // needs_approval.
  auto written = host.call_ok("mcp_config_write", json::object{{"scope", "global"}, {"content", config}});
  const auto& fps = written.at("result").at("fingerprints").as_object();
  const std::string fp(fps.at("everything").as_string()), fp_env(fps.at("env").as_string());

  EXPECT_EQ(host.row(policy({}), "everything").at("state"), "needs_approval");
  auto p = policy({fp, fp_env});
  auto ready = host.wait_state(p, "everything", "ready");
  ASSERT_EQ(ready.at("state"), "ready") << core::to_json(ready);
  std::set<std::string> tools;
  for (const auto& t : ready.at("tools").as_array()) tools.insert(std::string(t.at("name").as_string()));
  for (const char* t : {"echo", "get-tiny-image", "trigger-long-running-operation", "get-env"}) {
    EXPECT_TRUE(tools.count(t)) << t;
  }

  auto echo = host.call_ok("mcp_call", json::object{{"policy", p}, {"server", "everything"}, {"tool", "echo"},
                                                    {"args", json::object{{"message", "hello"}}}});
  EXPECT_EQ(echo.at("result").at("content").at(0).at("text"), "Echo: hello");

  // The image block comes back byte for byte as the server holds it.
  const std::string js = read_all(fs::path(kEverything).parent_path() / "tools/get-tiny-image.js");
  // The 18 is the length of `MCP_TINY_IMAGE = "` including the opening quote, so `start` is the
  // first character of the image data and the next quote ends it.
  const auto start = js.find("MCP_TINY_IMAGE = \"") + 18;
  const std::string png = js.substr(start, js.find('"', start) - start);
  auto image = host.call_ok("mcp_call", json::object{{"policy", p}, {"server", "everything"}, {"tool", "get-tiny-image"},
                                                     {"args", nullptr}});
  // Without this flag an answer with no image block would pass, since the loop would then compare
  // nothing.
  bool found = false;
  for (const auto& block : image.at("result").at("content").as_array()) {
    if (block.at("type") == "image") {
      found = true;
      EXPECT_EQ(block.at("data").as_string(), png.c_str());
      EXPECT_EQ(block.at("mimeType"), "image/png");
    }
  }
  EXPECT_TRUE(found);

  // A long operation ended by the page's cancel.
  const int long_id = host.h().call(
      "mcp_call", core::to_json(json::object{{"policy", p}, {"server", "everything"},
                                             {"tool", "trigger-long-running-operation"},
                                             {"args", json::object{{"duration", 60}, {"steps", 2}}},
                                             {"cancelId", "long-1"}}));
  // The call above was sent without waiting for its answer, and the pause gives it time to get
  // under way. With a duration of 60 seconds it cannot have ended by itself when the cancel
  // arrives.
  std::this_thread::sleep_for(500ms);
  host.call_ok("native_cancel", json::object{{"id", "long-1"}});
  EXPECT_EQ(host.h().error_of(long_id), "cancelled");

  // The configured environment wins over the encoding the app sets.
  ASSERT_EQ(host.wait_state(p, "env", "ready").at("state"), "ready");
  auto env = host.call_ok("mcp_call", json::object{{"policy", p}, {"server", "env"}, {"tool", "get-env"}, {"args", nullptr}});
  auto vars = core::parse_json(env.at("result").at("content").at(0).at("text").as_string());
  ASSERT_TRUE(vars.ok());
  EXPECT_EQ(vars->value.at("PYTHONIOENCODING"), "latin-1");
  // This entry configures no encoding, so it shows the value a server gets by default. Only
  // together with the latin-1 above does it prove that the configuration overrides something.
  auto plain = host.call_ok("mcp_call", json::object{{"policy", p}, {"server", "everything"}, {"tool", "get-env"},
                                                     {"args", nullptr}});
  auto plain_vars = core::parse_json(plain.at("result").at("content").at(0).at("text").as_string());
  ASSERT_TRUE(plain_vars.ok());
  EXPECT_EQ(plain_vars->value.at("PYTHONIOENCODING"), "utf-8");

  // The end of input is the host's quit: no server process is left.
  EXPECT_FALSE(processes_with_home(home).empty());
  // The check just above shows that the search does find the running servers; otherwise the empty
  // result expected below would prove nothing.
  host.h().close_input();
  EXPECT_EQ(host.h().wait_exit(), 0);
  std::vector<int> left;
  // A server may outlast the host by a moment, so the processes get 50 looks 100 ms apart, about 5
  // seconds, to disappear.
  for (int i = 0; i < 50; ++i) {
    left = processes_with_home(home);
    if (left.empty()) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(left.empty()) << left.size() << " processes left";
}

TEST(McpHost, ArgumentErrorsComeFromTheCommandLayer) {
  Host host;
  EXPECT_EQ(host.call_err("mcp_catalog", json::object{}),
            "invalid args `policy` for command `mcp_catalog`: command mcp_catalog missing required key policy");
  // rfind(prefix, 0) can match only at position 0, so this is a "starts with" test that leaves the
  // rest of the message free.
  EXPECT_EQ(host.call_err("mcp_logs", json::object{{"server", 5}}).rfind("invalid args `server` for command `mcp_logs`", 0),
            0u);
  EXPECT_EQ(host.call_err("mcp_config_read", json::object{{"scope", "cursor"}}).rfind("INVALID_ARGUMENT: ", 0), 0u);
  // A server name that is not configured is no error for mcp_logs: the answer is ok with an empty
  // list.
  auto logs = host.call_ok("mcp_logs", json::object{{"server", "none"}});
  EXPECT_TRUE(logs.at("result").as_array().empty());
}

}  // namespace
}  // namespace qv::mcp
