#include "browser/cdp_connect.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>

#include "browser/cdp_test_peer.h"
#include "core/base64.h"
#include "http-server/http_test_server.h"

namespace qv::browser {
namespace {

using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;
using qv::fakes::HttpConn;
using qv::fakes::HttpTestServer;
using qv::fakes::LoggedRequest;

// A loopback port nobody listens on.
std::uint16_t closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

class CdpConnectTest : public ::testing::Test {
 protected:
  CdpConnectOutcome connect(const std::string& url, std::uint16_t port) {
    CdpConnectArgs args;
    args.url = url;
    args.port = port;
    return testing::run_on(rt_, cdp_connect(std::move(args)));
  }
  core::Runtime rt_{2};
  HttpTestServer server_;
};

struct FailureCase {
  const char* name;
  const char* path;          // served by the scripted server
  std::string answer;        // raw answer bytes; empty: 403 through respond()
  std::string cause_prefix;  // after "failed to connect to the debugging port (<url>): "
  unsigned status;
};

class CdpConnectFailures : public CdpConnectTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(CdpConnectFailures, NameTheCause) {
  const auto& c = GetParam();
  server_.on(c.path, [&c](const LoggedRequest&, HttpConn& conn) {
    if (c.answer.empty()) conn.respond(403, "Forbidden", "Forbidden");
    else conn.write(c.answer);
  });
  const std::string url = "ws://127.0.0.1:" + std::to_string(server_.port()) + c.path;
  auto out = connect(url, static_cast<std::uint16_t>(server_.port()));
  ASSERT_FALSE(out.ok());
  const std::string head = "failed to connect to the debugging port (" + url + "): ";
  EXPECT_EQ(out.error.substr(0, head.size() + c.cause_prefix.size()), head + c.cause_prefix) << out.error;
  EXPECT_EQ(out.http_status, c.status);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CdpConnectFailures,
    ::testing::Values(
        FailureCase{"Forbidden", "/devtools/browser/a", "", "HTTP error: 403 Forbidden", 403},
        FailureCase{"WrongAcceptValue", "/devtools/browser/b",
                    "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                    "Sec-WebSocket-Accept: AAAAAAAAAAAAAAAAAAAAAAAAAAA=\r\n\r\n",
                    "WebSocket protocol error: ", 0},
        FailureCase{"NoUpgradeField", "/devtools/browser/c",
                    "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\n\r\n", "WebSocket protocol error: ", 0},
        FailureCase{"ClosedMidHandshake", "/devtools/browser/d", "HTTP/1.1 101 Swi", "IO error: ", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CdpConnectTest, RefusedPortAndUnusableUrls) {
  const std::uint16_t port = closed_port();
  const std::string url = "ws://127.0.0.1:" + std::to_string(port) + "/devtools/browser/x";
  auto refused = connect(url, port);
  EXPECT_EQ(refused.error, "failed to connect to the debugging port (" + url + "): IO error: Connection refused");
  EXPECT_EQ(refused.http_status, 0u);
  for (const char* bad : {"http://127.0.0.1:9222/x", "ws://127.0.0.1/x", "ws://127.0.0.1:92a2/x"}) {
    auto out = connect(bad, 9222);
    EXPECT_EQ(out.error.rfind(std::string("failed to connect to the debugging port (") + bad + "): URL error: ", 0), 0u)
        << out.error;
  }
}

TEST_F(CdpConnectTest, HandshakeSendsExactlyTheFieldsInOrder) {
  server_.on("/devtools/browser/log", [](const LoggedRequest&, HttpConn& conn) { conn.respond(404, "Not Found", ""); });
  const std::string authority = "127.0.0.1:" + std::to_string(server_.port());
  auto out = connect("ws://" + authority + "/devtools/browser/log", static_cast<std::uint16_t>(server_.port()));
  EXPECT_EQ(out.http_status, 404u);
  auto reqs = server_.requests_to("/devtools/browser/log");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].target, "/devtools/browser/log");
  std::vector<std::string> names;
  for (const auto& [k, v] : reqs[0].headers) names.push_back(k);
  EXPECT_EQ(names, (std::vector<std::string>{"host", "connection", "upgrade", "sec-websocket-version",
                                             "sec-websocket-key"}));
  EXPECT_EQ(*reqs[0].header("host"), authority);
  EXPECT_EQ(*reqs[0].header("connection"), "Upgrade");
  EXPECT_EQ(*reqs[0].header("upgrade"), "websocket");
  EXPECT_EQ(*reqs[0].header("sec-websocket-version"), "13");
  auto key = core::base64_decode(*reqs[0].header("sec-websocket-key"));
  ASSERT_TRUE(key);
  EXPECT_EQ(key->size(), 16u);
}

TEST_F(CdpConnectTest, StalledUpgradeWaitsUntilTheCallerGivesUp) {
  server_.on("/devtools/browser/stall", [this](const LoggedRequest&, HttpConn&) { server_.stall(); });
  const std::string url = "ws://127.0.0.1:" + std::to_string(server_.port()) + "/devtools/browser/stall";
  auto race = [&]() -> asio::awaitable<std::string> {
    asio::steady_timer limit(co_await asio::this_coro::executor, 500ms);
    CdpConnectArgs args;
    args.url = url;
    args.port = static_cast<std::uint16_t>(server_.port());
    auto r = co_await (cdp_connect(std::move(args)) || limit.async_wait(asio::use_awaitable));
    co_return r.index() == 1 ? "caller's limit" : "connect ended: " + std::get<0>(r).error;
  };
  EXPECT_EQ(testing::run_on(rt_, race()), "caller's limit");
  EXPECT_EQ(server_.requests_to("/devtools/browser/stall").size(), 1u);
}

TEST_F(CdpConnectTest, TwoConnectionsAreIndependentSessions) {
  testing::CdpTestPeer a, b;
  a.set_responder(testing::empty_result);
  b.set_responder(testing::empty_result);
  auto s1 = testing::connect_to(rt_, a, /*user_chrome=*/true);
  auto s2 = testing::connect_to(rt_, b);
  EXPECT_TRUE(s1->user_chrome);
  EXPECT_FALSE(s2->user_chrome);
  EXPECT_FALSE(s1->extension);
  EXPECT_NE(s1->request_tx, s2->request_tx);
  fire_close_signal(*s1);
  ASSERT_TRUE(a.wait_close_frame());
  auto r = testing::run_on(rt_, cdp_call(s2, "Still.open", json::object()));
  EXPECT_TRUE(r.ok()) << r.error();
}

}  // namespace
}  // namespace qv::browser
