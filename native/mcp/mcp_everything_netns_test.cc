// The protocol's reference server in its streamable-HTTP mode. It listens
// on every interface, so it runs inside the network namespace this test
// binary is started in (scripts/netns-run), never on the machine's network.
#include <gtest/gtest.h>

#include "core/process.h"
#include "http-server/local_proxy.h"
#include "mcp/mcp_test_support.h"
#include "testing/netns.h"

namespace qv::mcp {
namespace {

using testing::eventually;
using testing::McpHarness;
using testing::policy;

TEST(McpEverythingHttp, SessionAcrossCallsAndDeletedOnRestart) {
  ASSERT_TRUE(qv::testing::in_test_netns());
  McpHarness h;
  const int port = qv::fakes::free_loopback_port();
  const auto out = h.home() / "server.log";
  core::SpawnOptions o;
  o.program = "bash";
  o.args = {"-c", "exec node \"$0\" streamableHttp >\"$1\" 2>&1",
            std::string(QV_MCP_FAKES) + "/node_modules/@modelcontextprotocol/server-everything/dist/index.js",
            out.string()};
  o.env_overrides = {{"PORT", std::to_string(port)}};
  o.out = core::Stdio::Null;
  o.err = core::Stdio::Null;
  auto server = core::spawn_process(o);
  ASSERT_TRUE(server.ok()) << server.error();
  ASSERT_TRUE(eventually([&] { return testing::read_file(out).find("listening on port") != std::string::npos; }))
      << testing::read_file(out);

  h.configure(h.global_file(), R"({"everything":{"url":"http://127.0.0.1:)" + std::to_string(port) + R"(/mcp"}})");
  const auto fp = h.fingerprint(policy({}), "everything");
  auto p = policy({fp});
  auto ready = h.wait_state(p, "everything", "ready");
  ASSERT_EQ(ready.at("state"), "ready") << core::to_json(ready) << testing::read_file(out);
  EXPECT_EQ(ready.at("transport"), "http");
  // Every request after initialize travels in the session, or the server
  // would refuse it.
  for (const char* text : {"one", "two"}) {
    auto echo = h.call("mcp_call", {{"policy", p}, {"server", "everything"}, {"tool", "echo"},
                                    {"args", json::object{{"message", text}}}});
    ASSERT_TRUE(echo.ok) << echo.error;
    EXPECT_EQ(echo.value.at("content").at(0).at("text").as_string(), std::string("Echo: ") + text);
  }
  ASSERT_TRUE(h.call("mcp_restart", {{"server", "everything"}}).ok);
  EXPECT_TRUE(eventually([&] {
    return testing::read_file(out).find("Received session termination request") != std::string::npos;
  })) << testing::read_file(out);
  (void)core::kill_process_tree(*server->ref());
}

}  // namespace
}  // namespace qv::mcp
