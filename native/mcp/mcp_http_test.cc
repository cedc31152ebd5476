// Streamable HTTP against a loopback fake: session header, event streams
// with a server request inside, the checks of URL and headers, a
// cross-origin redirect, the deletion of a dropped session and a 404.
#include <gtest/gtest.h>

#include <atomic>

#include "http-server/http_test_server.h"
#include "mcp/mcp_http.h"
#include "mcp/mcp_test_support.h"

namespace qv::mcp {
namespace {

using namespace std::chrono_literals;
using qv::fakes::HttpConn;
using qv::fakes::HttpTestServer;
using qv::fakes::LoggedRequest;
using testing::eventually;
using testing::McpHarness;
using testing::policy;

std::string rpc_result(const json::value& id, json::value result) {
  return core::to_json(json::object{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}});
}

// A minimal MCP endpoint: JSON answers, tools/list as an event stream that
// first asks us for a ping, 202 for what is not a request, and a session
// that can be made to expire.
class FakeMcpEndpoint {
 public:
  explicit FakeMcpEndpoint(HttpTestServer& server, const std::string& path = "/mcp") {
    server.on(path, [this](const LoggedRequest& r, HttpConn& c) { serve(r, c); });
  }
  // Atomic because the test sets it while the server's handler may be reading it.
  std::atomic<bool> expired{false};

 private:
  void serve(const LoggedRequest& r, HttpConn& c) {
    if (r.method == "DELETE") {
      c.respond(200, "OK", "");
      return;
    }
    // Only requests that carry a session id are refused, so a fresh initialize, which has none,
    // could still open a new session.
    if (expired && r.has_header("mcp-session-id")) {
      c.respond(404, "Not Found", "no such session");
      return;
    }
    auto m = core::parse_json(r.body);
    // A notification has a method but no id, and the client's answer to our ping has an id but no
    // method. Both fall in here and get a bare 202.
    if (!m || !m->value.is_object() || !m->value.as_object().contains("method") ||
        !m->value.as_object().contains("id")) {
      c.respond(202, "Accepted", "");
      return;
    }
    const auto& o = m->value.as_object();
    const std::string method(o.at("method").as_string());
    const json::value& id = o.at("id");
    if (method == "initialize") {
      c.respond(200, "OK",
                rpc_result(id, json::object{{"protocolVersion", "2025-06-18"},
                                            {"capabilities", json::object{{"tools", json::object{}}}},
                                            {"serverInfo", json::object{{"name", "fake"}, {"version", "1"}}}}),
                {{"Content-Type", "application/json"}, {"Mcp-Session-Id", "sess-1"}});
    } else if (method == "tools/list") {
      json::array tools{json::object{{"name", "echo"}, {"inputSchema", json::object{{"type", "object"}}}}};
      // One body holds two events with a comment between them. The client has to answer the ping
      // with a POST of its own, skip the keep-alive, and still match the second event to its
      // tools/list request.
      std::string body = "event: message\ndata: " +
                         core::to_json(json::object{{"jsonrpc", "2.0"}, {"id", "srv-1"}, {"method", "ping"}}) +
                         "\n\n: keep-alive\n\nevent: message\ndata: " +
                         rpc_result(id, json::object{{"tools", tools}}) + "\n\n";
      c.respond(200, "OK", body, {{"Content-Type", "text/event-stream"}});
    } else if (method == "tools/call") {
      json::value text = o.at("params").at("arguments").at("text");
      c.respond(200, "OK",
                rpc_result(id, json::object{{"content", json::array{json::object{{"type", "text"}, {"text", text}}}}}),
                {{"Content-Type", "application/json; charset=utf-8"}});
    } else {
      c.respond(200, "OK",
                core::to_json(json::object{{"jsonrpc", "2.0"}, {"id", id},
                                           {"error", json::object{{"code", -32601}, {"message", "nope"}}}}),
                {{"Content-Type", "application/json"}});
    }
  }
};

// `headers` is JSON text that goes in as it stands, so a test can write duplicate-looking names
// and escapes exactly as a user's file would hold them.
std::string http_server(const std::string& url, const std::string& headers) {
  return R"({"url":")" + url + R"(","headers":)" + headers + "}";
}

TEST(McpHttp, SessionHeadersEventStreamsDeleteAndExpiry) {
  McpHarness h;
  HttpTestServer server;
  FakeMcpEndpoint endpoint(server);
  // Each header tests one rule: spaces around a name are trimmed, X-A and x-a collapse into one,
  // and a tab inside a value is allowed. The \t is a JSON escape here, since the raw string leaves
  // it untouched.
  h.configure(h.global_file(),
              R"({"s":)" +
                  http_server(server.origin() + "/mcp",
                              R"({"Authorization":"Bearer t"," X-Request-Source ":"abc","X-A":"1","x-a":"2","X-Tab":"a\tb "})") +
                  "}");
  // The fingerprint is looked up with nothing trusted, and only the policy built from it allows
  // the connection.
  const auto fp = h.fingerprint(policy({}), "s");
  auto p = policy({fp});
  auto ready = h.wait_state(p, "s", "ready");
  ASSERT_EQ(ready.at("state"), "ready") << core::to_json(ready);
  // The fake sends no description for its tool, so the catalog is expected to fill in an empty
  // one.
  EXPECT_EQ(core::to_json(ready.at("tools")), R"([{"name":"echo","description":"","inputSchema":{"type":"object"}}])");
  // The catalog lists the names as configured: untrimmed, with both X-A and x-a although only one
  // is sent, and in byte order, where the space comes before 'A', and 'X' before 'x'.
  EXPECT_EQ(core::to_json(ready.at("headerKeys")), R"([" X-Request-Source ","Authorization","X-A","X-Tab","x-a"])");
  auto echo = h.call("mcp_call", {{"policy", p}, {"server", "s"}, {"tool", "echo"}, {"args", json::object{{"text", "hi"}}}});
  ASSERT_TRUE(echo.ok) << echo.error;
  EXPECT_EQ(echo.value.at("content").at(0).at("text"), "hi");

  auto reqs = server.requests_to("/mcp");
  // The initialize, the tools/list, the answer to its ping and the echo call make at least four
  // requests.
  ASSERT_GE(reqs.size(), 4u);
  EXPECT_FALSE(reqs[0].has_header("mcp-session-id"));
  bool ping_answered = false;
  for (std::size_t i = 0; i < reqs.size(); ++i) {
    const auto& r = reqs[i];
    EXPECT_EQ(r.header("authorization"), std::optional<std::string>("Bearer t"));
    EXPECT_EQ(r.header("x-request-source"), std::optional<std::string>("abc"));
    // Only the start is compared, because the value ends in a space and HTTP lets a receiver strip
    // white space at the end of a header value.
    EXPECT_EQ(r.header("x-tab").value_or("").rfind("a\tb", 0), 0u);
    int xa = 0;
    for (const auto& [k, v] : r.headers) {
      if (k == "x-a") {
        ++xa;
        EXPECT_EQ(v, "2");
      }
    }
    EXPECT_EQ(xa, 1);
    // Request 0 is the initialize, sent before a session or an agreed version exists. From then on
    // every request has to carry both.
    if (i > 0) {
      EXPECT_EQ(r.header("mcp-session-id"), std::optional<std::string>("sess-1")) << r.body;
      EXPECT_EQ(r.header("mcp-protocol-version"), std::optional<std::string>("2025-06-18")) << r.body;
    }
    // The ping's answer is known by the id the fake chose, srv-1, together with an empty result
    // object.
    if (r.body.find("\"srv-1\"") != std::string::npos && r.body.find("\"result\":{}") != std::string::npos) {
      ping_answered = true;
    }
  }
  EXPECT_TRUE(ping_answered);

  // A restart deletes the session on the server.
  ASSERT_TRUE(h.call("mcp_restart", {{"server", "s"}}).ok);
  // The DELETE is sent without anyone waiting for its answer, so it may reach the server's log
  // after the restart has returned.
  ASSERT_TRUE(eventually([&] {
    for (const auto& r : server.requests_to("/mcp")) {
      if (r.method == "DELETE" && r.header("mcp-session-id") == std::optional<std::string>("sess-1")) return true;
    }
    return false;
  }));

  // A 404 ends the session: the call fails and the catalog says so.
  ASSERT_EQ(h.wait_state(p, "s", "ready").at("state"), "ready");
  // Set only once the restarted server is ready again, so that the 404 meets a live session and
  // not the handshake.
  endpoint.expired = true;
  // In the texts below the literal is split after \xB7 because the 'e' of "echo" is a hex digit
  // and would otherwise be read as part of the escape.
  auto lost = h.call("mcp_call", {{"policy", p}, {"server", "s"}, {"tool", "echo"}, {"args", json::object{{"text", "x"}}}});
  // The call's own request or the open event stream may meet the 404 first; both end the session.
  EXPECT_TRUE(lost.error == "calling s\xC2\xB7" "echo failed: the server answered HTTP 404 Not Found" ||
              lost.error == "calling s\xC2\xB7" "echo failed: connection closed: the server ended the session (HTTP 404)")
      << lost.error;
  // The session's end reaches the catalog on its own path, which may finish after the call's answer.
  const json::value lost_detail(
      "connection lost (the remote closed the session or the network dropped). Click Restart to try again");
  // Declared outside the lambda so that a failure prints the last detail seen.
  json::value detail;
  EXPECT_TRUE(eventually([&] {
    detail = h.row(policy({fp}, false), "s").at("detail");
    return detail == lost_detail;
  })) << json::serialize(detail);
}

// `name` becomes the end of the gtest name, so it must be unique and hold only letters, digits or
// underscores. `detail` is the start of the expected text, not all of it.
struct Refusal {
  const char* name;
  std::string server;
  std::string detail;
};

class HttpRefusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(HttpRefusals, FailTheStartAndAreTheOnlyLogLine) {
  McpHarness h;
  h.configure(h.global_file(), R"({"s":)" + GetParam().server + "}");
  const auto fp = h.fingerprint(policy({}), "s");
  auto row = h.wait_state(policy({fp}), "s", "error");
  const std::string detail(row.at("detail").as_string());
  // Compared as a prefix because the reason after "MCP handshake failed: " is not fixed by the
  // case table.
  EXPECT_EQ(detail.rfind(GetParam().detail, 0), 0u) << detail;
  // The log must hold exactly one line equal to the detail, so a refusal that logged twice, or
  // logged other words, would fail here.
  EXPECT_EQ(h.logs("s"), std::vector<std::string>{detail});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HttpRefusals,
    ::testing::Values(
        Refusal{"scheme", http_server("HTTP://127.0.0.1:1/mcp", "{}"),
                "INVALID_ARGUMENT: URL must start with http:// or https://, got \"HTTP://127.0.0.1:1/mcp\""},
        Refusal{"name", http_server("http://127.0.0.1:1/mcp", R"({"X Y":"v"})"),
                "INVALID_ARGUMENT: invalid HTTP header name \"X Y\" (only ASCII letters, digits and hyphens are "
                "allowed)"},
        Refusal{"value", http_server("http://127.0.0.1:1/mcp", R"({"X-Ok":"v","X-V":"a\nb"})"),
                "INVALID_ARGUMENT: the value of HTTP header \"X-V\" contains a newline or control character and "
                "cannot be sent"},
        // The right scheme and nothing else: the handshake fails.
        Refusal{"unreachable", http_server("http://", "{}"), "MCP handshake failed: "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(McpHttp, NoConfiguredHeaderFollowsARedirectToAnotherOrigin) {
  McpHarness h;
  HttpTestServer first, second;
  FakeMcpEndpoint real(second);
  // A 307 keeps the method and the body, so the second server receives the real initialize POST
  // and only the headers can differ.
  first.on("/mcp", [&](const LoggedRequest&, HttpConn& c) {
    c.respond(307, "Temporary Redirect", "", {{"Location", second.origin() + "/mcp"}});
  });
  h.configure(h.global_file(), R"({"s":)" + http_server(first.origin() + "/mcp", R"({"X-Token":"secret","Authorization":"Bearer t"})") + "}");
  const auto fp = h.fingerprint(policy({}), "s");
  // The row itself is not used: asking for it with a trusted fingerprint is what starts the
  // connection.
  h.row(policy({fp}), "s");
  // Without a request at the second server the loop below would have nothing to check and would
  // pass.
  ASSERT_TRUE(second.wait_requests("/mcp", 1));
  ASSERT_FALSE(first.requests_to("/mcp").empty());
  // Shows that the header was really configured and sent, so its absence at the second server
  // comes from the redirect.
  EXPECT_EQ(first.requests_to("/mcp")[0].header("x-token"), std::optional<std::string>("secret"));
  for (const auto& r : second.requests_to("/mcp")) {
    EXPECT_FALSE(r.has_header("x-token")) << r.body;
    EXPECT_FALSE(r.has_header("authorization")) << r.body;
  }
}

TEST(McpSse, SplitsEventsAcrossReads) {
  std::vector<std::string> events;
  SseReader sse([&](std::string d) { events.push_back(std::move(d)); });
  // The cuts fall inside a JSON text and between the CR and LF of a blank line. The first event is
  // complete only when the third piece brings that LF. The comment block and the lone id yield
  // nothing, and "tail" has no line end at all, so it appears only through finish.
  for (std::string_view piece : {"data: {\"a\"", ":1}\r\n\r", "\n: comment\n\nevent: x\ndata:one\ndata: two\n\nid: 3\n\n",
                                 "data: tail"}) {
    sse.feed(piece);
  }
  sse.finish();
  // "data:one" and "data: two" give the same kind of value, with or without the space, and are
  // joined by one LF.
  EXPECT_EQ(events, (std::vector<std::string>{"{\"a\":1}", "one\ntwo", "tail"}));
}

}  // namespace
}  // namespace qv::mcp
