#include "model/proxy_settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "core/curl_proxy.h"
#include "core/service_config.h"
#include "http-server/http_test_server.h"
#include "http-server/local_proxy.h"
#include "http-server/test_ca.h"
#include "model/model_test_support.h"

namespace qv::model {
namespace {

namespace fs = std::filesystem;
using fakes::HttpConn;
using fakes::HttpTestServer;
using fakes::LoggedRequest;
using testing::Harness;
using testing::meta;
using testing::Outcome;
namespace json = qv::core::json;

using fakes::NoProxyEnv;
using fakes::on_system_path;
using fakes::ProxyProgram;
using fakes::ScopedEnv;
using fakes::TempDir;
using fakes::Tinyproxy;

struct StatusCase {
  const char* name;
  std::optional<std::string> env_https;  // HTTPS_PROXY
  const char* override_args;             // net_proxy_set_override arguments
  std::string expected;                  // the ProxyStatus record, or the error
};

class NetProxyCommands : public ::testing::TestWithParam<StatusCase> {};

TEST_P(NetProxyCommands, StatusAfterTheOverride) {
  NoProxyEnv clean;
  ScopedEnv env("HTTPS_PROXY", GetParam().env_https ? GetParam().env_https->c_str() : nullptr);
  Harness h;
  ASSERT_TRUE(set_proxy_override(std::nullopt).ok());
  auto o = h.call("net_proxy_set_override", GetParam().override_args);
  EXPECT_EQ(o.kind == Outcome::Kind::Json ? qv::core::to_json(o.value) : o.bytes, GetParam().expected);
  if (o.kind == Outcome::Kind::Json) {
    EXPECT_EQ(qv::core::to_json(h.result_of("net_proxy_status")), GetParam().expected);
  }
  ASSERT_TRUE(set_proxy_override(std::nullopt).ok());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NetProxyCommands,
    ::testing::Values(
        StatusCase{"Trimmed", std::nullopt, R"({"url":"  http://p:3128 \n"})",
                   R"({"effective":"http://p:3128","source":"override","overrideUrl":"http://p:3128","envUrl":null,"systemUrl":null})"},
        StatusCase{"BlanksClear", "http://env:1", R"({"url":"   "})",
                   R"({"effective":"http://env:1","source":"env","overrideUrl":null,"envUrl":"http://env:1","systemUrl":null})"},
        StatusCase{"NullClears", std::nullopt, R"({"url":null})",
                   R"({"effective":null,"source":"none","overrideUrl":null,"envUrl":null,"systemUrl":null})"},
        StatusCase{"OverrideHidesEnv", "http://env:1", R"({"url":"HTTP://Upper:1"})",
                   R"({"effective":"HTTP://Upper:1","source":"override","overrideUrl":"HTTP://Upper:1","envUrl":"http://env:1","systemUrl":null})"},
        StatusCase{"Socks5h", std::nullopt, R"({"url":"socks5h://s:1080"})",
                   R"({"effective":"socks5h://s:1080","source":"override","overrideUrl":"socks5h://s:1080","envUrl":null,"systemUrl":null})"},
        StatusCase{"PasswordMasked", "http://u:envpw@env:1", R"({"url":"http://user:s3cret@p:3128/"})",
                   R"({"effective":"http://user:***@p:3128/","source":"override","overrideUrl":"http://user:***@p:3128/","envUrl":"http://u:***@env:1","systemUrl":null})"},
        StatusCase{"Socks4Refused", std::nullopt, R"({"url":"socks4://s:1080"})",
                   "INVALID_ARGUMENT: proxy address must start with http://, https:// or socks5://: socks4://s:1080"},
        StatusCase{"NoHost", std::nullopt, R"({"url":"http://  "})", "INVALID_ARGUMENT: proxy address has no host"},
        StatusCase{"NotText", std::nullopt, R"({"url":5})",
                   "invalid args `url` for command `net_proxy_set_override`: invalid type: integer `5`, expected a "
                   "string"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EnvProxy, BlankVariablesArePassedOver) {
  NoProxyEnv clean;
  ScopedEnv a("https_proxy", "   ");
  ScopedEnv b("HTTP_PROXY", " http://second:2 ");
  EXPECT_EQ(env_proxy_url(), "http://second:2");
}

TEST(ClientCache, ANinthProxyEmptiesTheCache) {
  clear_client_cache();
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(client_for_proxy("http://p" + std::to_string(i) + ":1").ok());
  ASSERT_EQ(cached_client_count(), 8u);
  auto first = client_for_proxy("http://p0:1");
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->get(), client_for_proxy("http://p0:1")->get());  // shared, not rebuilt
  // Direct is a key of its own: the ninth, which empties the cache.
  ASSERT_TRUE(client_for_proxy(std::nullopt).ok());
  EXPECT_EQ(cached_client_count(), 1u);
  EXPECT_NE(first->get(), client_for_proxy("http://p0:1")->get());
  EXPECT_EQ(cached_client_count(), 2u);
  auto bad = client_for_proxy("ftp://p:1");
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().starts_with("proxy address is unusable (ftp://p:1): ")) << bad.error();
  EXPECT_EQ(cached_client_count(), 2u);
}

class ProxyRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.listening());
    server.on("/v1/chat", [](const LoggedRequest&, HttpConn& c) { c.respond(200, "OK", "ok"); });
  }
  void sync(const std::string& base, const std::string& proxy_json) {
    ASSERT_TRUE(h.result_of("gateway_sync", R"({"routes":[{"id":"gw","bases":[")" + base + R"("],"proxy":)" +
                                                proxy_json + "}]}")
                    .is_null());
    h.result_of("gateway_key_set", R"({"id":"gw","key":"sk-proxy-test-1"})");
  }
  Outcome fetch(const std::string& id, const std::string& url) {
    json::object m = meta(id, url, "POST");
    m["gateway"] = "gw";
    auto f = h.start(m, "{}");
    return Harness::wait(f);
  }
  NoProxyEnv clean;
  TempDir dir;
  HttpTestServer server{"::"};  // both address families, for names that resolve to either
  Harness h;
};

TEST_F(ProxyRoutes, HttpsThroughTinyproxyUsesConnect) {
  if (!on_system_path("tinyproxy")) GTEST_SKIP() << "tinyproxy is not installed";
  Tinyproxy proxy(dir.path());
  ASSERT_TRUE(proxy.ready()) << proxy.output();
  auto log = [&] { return proxy.log(); };
  const std::string proxy_url = proxy.url();

  // The test server speaks no TLS: the handshake fails after the tunnel is up.
  sync("https://127.0.0.1:" + std::to_string(server.port()) + "/v1/", R"({"mode":"custom","url":")" + proxy_url + R"("})");
  EXPECT_EQ(fetch("a", "https://127.0.0.1:" + std::to_string(server.port()) + "/v1/chat").kind, Outcome::Kind::Error);
  ASSERT_TRUE(testing::eventually([&] { return log().find("CONNECT 127.0.0.1:") != std::string::npos; }))
      << log();
  EXPECT_NE(log().find("CONNECT 127.0.0.1:" + std::to_string(server.port())), std::string::npos);

  // Plain http through an explicit proxy goes through it, even to loopback.
  sync("http://127.0.0.1:" + std::to_string(server.port()) + "/v1/", R"({"mode":"custom","url":")" + proxy_url + R"("})");
  ASSERT_EQ(fetch("b", "http://127.0.0.1:" + std::to_string(server.port()) + "/v1/chat").kind, Outcome::Kind::Json);
  EXPECT_TRUE(testing::eventually([&] { return log().find("POST http://127.0.0.1:") != std::string::npos; }))
      << log();
  EXPECT_EQ(server.requests_to("/v1/chat").at(0).header("authorization"), "Bearer sk-proxy-test-1");

  // "inherit" with the override set: loopback still goes direct.
  const std::size_t before = log().size();
  ASSERT_TRUE(set_proxy_override(proxy_url).ok());
  sync("http://127.0.0.1:" + std::to_string(server.port()) + "/v1/", R"({"mode":"inherit"})");
  EXPECT_EQ(fetch("c", "http://127.0.0.1:" + std::to_string(server.port()) + "/v1/chat").kind, Outcome::Kind::Json);
  EXPECT_EQ(server.requests_to("/v1/chat").size(), 2u);
  EXPECT_EQ(log().substr(before).find("POST http://"), std::string::npos);
  ASSERT_TRUE(set_proxy_override(std::nullopt).ok());
}

TEST_F(ProxyRoutes, Socks5hThroughMicrosocksSendsTheHostName) {
  if (!on_system_path("microsocks")) GTEST_SKIP() << "microsocks is not installed";
  const int port = fakes::free_loopback_port();
  ProxyProgram proxy({"microsocks", "-i", "127.0.0.1", "-p", std::to_string(port)}, dir.path() / "socks.log");
  ASSERT_TRUE(testing::eventually([&] { return fakes::loopback_accepts(port); }));
  const std::string base = "http://localhost:" + std::to_string(server.port()) + "/v1/";
  sync(base, R"({"mode":"custom","url":"socks5h://127.0.0.1:)" + std::to_string(port) + R"("})");
  auto o = fetch("a", base + "chat");
  ASSERT_EQ(o.kind, Outcome::Kind::Json) << o.bytes;
  EXPECT_TRUE(testing::eventually([&] {
    return proxy.output().find("localhost:" + std::to_string(server.port())) != std::string::npos;
  })) << proxy.output();
}

TEST(ProxyPrecedence, OverrideOverEnvironmentOverNone) {
  NoProxyEnv clean;
  ASSERT_TRUE(set_proxy_override(std::nullopt).ok());
  EXPECT_EQ(effective_proxy_url(), std::nullopt);
  ScopedEnv env("ALL_PROXY", "socks5://env:1");
  EXPECT_EQ(effective_proxy_url(), "socks5://env:1");
  ASSERT_TRUE(set_proxy_override(" http://over:2 ").ok());
  EXPECT_EQ(effective_proxy_url(), "http://over:2");
  ASSERT_TRUE(set_proxy_override(std::nullopt).ok());
}

}  // namespace
}  // namespace qv::model

namespace qv::model {
namespace {

// HTTPS against a server whose certificate comes from a CA of this test,
// trusted only through the client cache's test setting.
TEST(TestCaTrust, HttpsByAddressAndThroughAnExplicitProxy) {
  NoProxyEnv clean;
  TempDir dir;
  fakes::TestCa ca(dir.path());
  ASSERT_TRUE(ca.ok());
  HttpTestServer tls("127.0.0.1", ca.server_context({"IP:127.0.0.1", "DNS:localhost"}));
  tls.on("/v1/chat", [](const LoggedRequest&, HttpConn& c) { c.respond(200, "OK", "secure"); });
  Harness h;
  ASSERT_TRUE(h.result_of("gateway_sync", R"({"routes":[{"id":"gw","bases":[")" + tls.origin() +
                                              R"(/v1/"],"proxy":{"mode":"direct"}}]})")
                  .is_null());
  h.result_of("gateway_key_set", R"({"id":"gw","key":"sk-tls-test-0001"})");
  auto fetch = [&](const std::string& id) {
    json::object m = meta(id, tls.origin() + "/v1/chat", "POST");
    m["gateway"] = "gw";
    auto f = h.start(m, "{}");
    return Harness::wait(f);
  };
  // Unknown to the system store: refused.
  clear_client_cache();
  EXPECT_EQ(fetch("untrusted").kind, Outcome::Kind::Error);
  set_test_ca_file(ca.ca_file().string());
  auto o = fetch("trusted");
  ASSERT_EQ(o.kind, Outcome::Kind::Json) << o.bytes;
  EXPECT_EQ(h.read("trusted").bytes, std::string("secure") + std::string(1, '\0'));
  EXPECT_EQ(tls.requests_to("/v1/chat").at(0).header("authorization"), "Bearer sk-tls-test-0001");

  if (on_system_path("tinyproxy")) {
    Tinyproxy proxy(dir.path());
    ASSERT_TRUE(proxy.ready()) << proxy.output();
    const int port = proxy.port();
    auto log = [&] { return proxy.log(); };
    ASSERT_TRUE(h.result_of("gateway_sync", R"({"routes":[{"id":"gw","bases":[")" + tls.origin() +
                                                R"(/v1/"],"proxy":{"mode":"custom","url":"http://127.0.0.1:)" +
                                                std::to_string(port) + R"("}}]})")
                    .is_null());
    auto p = fetch("proxied");
    ASSERT_EQ(p.kind, Outcome::Kind::Json) << p.bytes;
    EXPECT_NE(log().find("CONNECT 127.0.0.1:" + std::to_string(tls.port())), std::string::npos) << log();
    EXPECT_EQ(tls.requests_to("/v1/chat").size(), 2u);
  }
  set_test_ca_file("");
}

}  // namespace
}  // namespace qv::model
