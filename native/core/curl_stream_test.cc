// The core HTTP layer against loopback servers of the test: addresses pinned
// per hop, redirect checks, and credentials kept to their origin.
#include "core/curl_stream.h"

#include <gtest/gtest.h>

#include <future>

#include "core/curl_fetch.h"
#include "http-server/http_test_server.h"

namespace qv::core {
namespace {

using fakes::HttpConn;
using fakes::HttpTestServer;
using fakes::LoggedRequest;

std::shared_ptr<HttpClient> direct_client() {
  auto c = HttpClient::create({});
  EXPECT_TRUE(c) << c.error();
  return *c;
}

Result<HttpWholeResponse> get(const std::string& url, std::function<void(HttpRequest&)> adjust = {}) {
  HttpRequest r;
  auto u = parse_url(url);
  EXPECT_TRUE(u) << url;
  r.url = *u;
  r.method = "GET";
  if (adjust) adjust(r);
  return fetch_whole(direct_client(), std::move(r), 1 << 20);
}

struct PinCase {
  const char* name;
  const char* host;                     // the URL's host; the server listens on 127.0.0.1
  std::vector<std::string> pin;         // what the pin answers
  std::optional<std::string> refusal;   // or the refusal it answers instead
  std::string expected_error;           // "" when the request must arrive
};

class Pinning : public ::testing::TestWithParam<PinCase> {};

TEST_P(Pinning, EachHopConnectsOnlyToWhatItsPinAnswered) {
  HttpTestServer server("127.0.0.1");
  server.on("/x", [](const LoggedRequest&, HttpConn& c) { c.respond(200, "OK", "pinned"); });
  const PinCase& p = GetParam();
  std::vector<std::string> asked;
  auto got = get(std::string("http://") + p.host + ":" + std::to_string(server.port()) + "/x", [&](HttpRequest& r) {
    r.pin = [&](const Url& u) -> Result<std::vector<std::string>> {
      asked.push_back(u.hostname());
      if (p.refusal) return err(*p.refusal);
      return p.pin;
    };
  });
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], p.host);
  if (p.expected_error.empty()) {
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->body, "pinned");
  } else {
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), p.expected_error);
    EXPECT_TRUE(server.requests_to("/x").empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Pinning,
    ::testing::Values(
        // A name resolves through the pin only, whatever DNS would say.
        PinCase{"NameToTheCheckedAddress", "pinned.invalid", {"127.0.0.1"}, std::nullopt, ""},
        PinCase{"LiteralThatWasChecked", "127.0.0.1", {"::1", "127.0.0.1"}, std::nullopt, ""},
        // An address literal that is not in the list never gets a socket.
        PinCase{"LiteralThatWasNotChecked", "127.0.0.1", {"127.0.0.2"}, std::nullopt,
                "connection to an address that was not checked refused: 127.0.0.1"},
        PinCase{"Refused", "localhost", {}, "address refused: loopback", "address refused: loopback"},
        PinCase{"NothingChecked", "localhost", {}, std::nullopt, "no checked address for localhost"},
        PinCase{"NotAnAddress", "localhost", {"example.com"}, std::nullopt,
                "not a numeric address to pin to: example.com"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Redirects, CredentialsStayWithTheirOriginAndEveryHopIsChecked) {
  HttpTestServer first("127.0.0.1"), second("127.0.0.1");
  first.on("/same", [&](const LoggedRequest&, HttpConn& c) { c.respond(302, "Found", "", {{"Location", "/away"}}); });
  first.on("/away", [&](const LoggedRequest&, HttpConn& c) {
    c.respond(307, "Temporary Redirect", "", {{"Location", second.origin() + "/end"}});
  });
  second.on("/end", [](const LoggedRequest&, HttpConn& c) { c.respond(200, "OK", "end"); });
  std::vector<std::string> checked;
  auto got = get(first.origin() + "/same", [&](HttpRequest& r) {
    r.headers = {{"Authorization", "Bearer t"}, {"x-api-key", "k"}, {"x-trace", "1"}};
    r.redirect_check = [&](const Url& u) -> std::optional<std::string> {
      checked.push_back(u.href());
      return std::nullopt;
    };
  });
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->head.url, second.origin() + "/end");
  EXPECT_EQ(checked, (std::vector<std::string>{first.origin() + "/away", second.origin() + "/end"}));
  ASSERT_EQ(first.requests_to("/away").size(), 1u);
  EXPECT_EQ(first.requests_to("/away")[0].header("authorization"), "Bearer t");  // same origin: kept
  const LoggedRequest& end = second.requests_to("/end").at(0);
  EXPECT_FALSE(end.has_header("authorization"));
  EXPECT_FALSE(end.has_header("x-api-key"));
  EXPECT_EQ(end.header("x-trace"), "1");

  // A refusal ends the request with its text; the target is never asked.
  auto refused = get(first.origin() + "/away", [](HttpRequest& r) {
    r.redirect_check = [](const Url& u) -> std::optional<std::string> { return "not here: " + u.href(); };
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "not here: " + second.origin() + "/end");
  EXPECT_EQ(second.requests_to("/end").size(), 1u);
}

TEST(Bodies, AnEmptyPostIsFramedAndAnOverlongBodyIsRefused) {
  HttpTestServer server("127.0.0.1");
  server.on("/p", [](const LoggedRequest& r, HttpConn& c) { c.respond(200, "OK", r.header("content-length").value_or("none")); });
  auto posted = get(server.origin() + "/p", [](HttpRequest& r) { r.method = "POST"; });
  ASSERT_TRUE(posted) << posted.error();
  EXPECT_EQ(posted->body, "0");

  server.on("/big", [](const LoggedRequest&, HttpConn& c) { c.respond(200, "OK", std::string(5000, 'x')); });
  HttpRequest r;
  r.url = *parse_url(server.origin() + "/big");
  r.method = "GET";
  auto big = fetch_whole(direct_client(), std::move(r), 4096);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), "the response is larger than 4096 bytes");
}

}  // namespace
}  // namespace qv::core
