// The model commands through the real test host, as the page reaches them.
#include <gtest/gtest.h>

#include "core/base64.h"
#include "http-server/http_test_server.h"
#include "testing/cmd_host_client.h"

namespace qv::model {
namespace {

using fakes::Gate;
using fakes::HttpConn;
using fakes::HttpTestServer;
using fakes::LoggedRequest;
namespace json = qv::core::json;

class ModelHost : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.listening());
    host = std::make_unique<qv::testing::CmdHost>(std::vector<std::string>{"--service-origin", server.origin()},
                                                  std::map<std::string, std::string>{{"DBUS_SESSION_BUS_ADDRESS", "<unset>"}});
    const std::string probe = host->error_of(host->call("model_fetch_read", R"({"id":"probe"})"));
    if (probe.find("does not provide the command yet") != std::string::npos) {
      GTEST_SKIP() << "the model commands are not registered in the app yet";
    }
  }
  // model_fetch_start with an empty byte body.
  int start(const std::string& id, const std::string& path, const json::object& extra = {}) {
    json::object meta;
    meta["id"] = id;
    meta["url"] = server.origin() + path;
    meta["method"] = "GET";
    meta["headers"] = json::array();
    for (const auto& kv : extra) meta[kv.key()] = kv.value();
    const std::string m = qv::core::to_json(meta);
    const int n = next_++;
    json::object line;
    line["id"] = n;
    line["cmd"] = "model_fetch_start";
    line["payload"] = "";
    line["headers"] = json::object{{"x-qv-fetch", m}};
    line["label"] = "main";
    host->send(qv::core::to_json(line));
    return n;
  }
  std::string read(const std::string& id) {
    auto a = host->answer(host->call("model_fetch_read", R"({"id":")" + id + R"("})"));
    if (!a.at("ok").as_bool()) return "error: " + std::string(a.at("error").as_string());
    return *qv::core::base64_decode(std::string(a.at("bytes").as_string()));
  }

  Gate gate;
  HttpTestServer server;
  std::unique_ptr<qv::testing::CmdHost> host;
  int next_ = 100000;
};

TEST_F(ModelHost, LockStepFramesNoContentAndCancel) {
  const std::vector<std::string> frames = {"data: 1\n\n", "data: \"two\"\n\n", "data: [DONE]\n\n"};
  server.on("/sse", [&](const LoggedRequest&, HttpConn& c) {
    c.head(200, "OK", {{"Content-Type", "text/event-stream"}, {"Transfer-Encoding", "chunked"}});
    for (std::size_t k = 0; k < frames.size(); ++k) {
      if (k > 0 && !gate.wait_for(static_cast<int>(k), server.stopping())) return;
      c.chunk(frames[k]);
    }
    if (gate.wait_for(static_cast<int>(frames.size()), server.stopping())) c.end_chunks();
  });
  server.on("/204", [](const LoggedRequest&, HttpConn& c) { c.respond(204, "No Content", ""); });
  server.on("/stall", [&](const LoggedRequest&, HttpConn&) { server.stall(); });

  auto head = host->answer(start("s", "/sse"));
  ASSERT_TRUE(head.at("ok").as_bool()) << qv::core::to_json(head);
  EXPECT_EQ(qv::core::to_json(head.at("result").at("status")), "200");
  for (const auto& f : frames) {
    EXPECT_EQ(read("s"), f + std::string(1, '\0'));
    gate.open();
  }
  EXPECT_EQ(read("s"), std::string(1, '\x01'));
  EXPECT_EQ(read("s"), "error: Request cancelled");

  ASSERT_TRUE(host->answer(start("n", "/204")).at("ok").as_bool());
  EXPECT_EQ(read("n"), std::string(1, '\x01'));

  const int stalled = start("st", "/stall");
  ASSERT_TRUE(server.wait_requests("/stall", 1));
  EXPECT_TRUE(host->answer(host->call("model_fetch_cancel", R"({"id":"st"})")).at("result").is_null());
  EXPECT_EQ(host->error_of(stalled), "Request cancelled");
  EXPECT_TRUE(host->answer(host->call("model_fetch_cancel", R"({"id":"unknown"})")).at("result").is_null());
}

TEST_F(ModelHost, GatewayRequestCarriesTheStoredKey) {
  server.on("/v1/chat", [](const LoggedRequest&, HttpConn& c) { c.respond(200, "OK", "{}"); });
  auto synced = host->answer(host->call(
      "gateway_sync", R"({"routes":[{"id":"gw","bases":[")" + server.origin() + R"(/v1/"],"proxy":{"mode":"direct"}}]})"));
  ASSERT_TRUE(synced.at("ok").as_bool()) << qv::core::to_json(synced);
  auto set = host->answer(host->call("gateway_key_set", R"({"id":"gw","key":"sk-host-gateway-1"})"));
  if (!set.at("ok").as_bool()) GTEST_SKIP() << "no credential store in this test host: " << qv::core::to_json(set);
  EXPECT_EQ(qv::core::to_json(set.at("result")), R"({"present":true,"hint":"sk-…ay-1"})");
  auto head = host->answer(start("g", "/v1/chat", {{"gateway", "gw"}, {"headers", json::array{json::array{"authorization", "Bearer page"}}}}));
  ASSERT_TRUE(head.at("ok").as_bool()) << qv::core::to_json(head);
  EXPECT_EQ(server.requests_to("/v1/chat").at(0).header("authorization"), "Bearer sk-host-gateway-1");
  EXPECT_EQ(host->error_of(host->call("gateway_auth", R"({"id":"gw","url":"x"})")),
            "NOT_SUPPORTED: gateway keys are injected by model_fetch and never returned to the webview");
}

TEST_F(ModelHost, RiskProfileIsStable) {
  auto a = host->answer(host->call("collect_native_risk"));
  ASSERT_TRUE(a.at("ok").as_bool()) << qv::core::to_json(a);
  const auto& r = a.at("result").as_object();
  EXPECT_EQ(r.at("platform"), "linux");
  EXPECT_EQ(r.at("app_version"), "1.5.1");
  EXPECT_EQ(qv::core::to_json(host->answer(host->call("collect_native_risk")).at("result")), qv::core::to_json(r));
  EXPECT_TRUE(std::filesystem::exists(host->home() / ".quorvik/.install_ts"));
}

}  // namespace
}  // namespace qv::model
