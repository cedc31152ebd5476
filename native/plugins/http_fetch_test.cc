/*
 * Checks how parse_http_request turns the page's JSON record, a body and a UrlScope into a
 * request, or refuses it with a text. One scope with a single allowed origin serves every test, so
 * a refusal in the first test comes from the URL alone.
 */
#include "plugins/http_fetch.h"

#include <gtest/gtest.h>

namespace qv::plugins {
namespace {

UrlScope scope() { return UrlScope{{"https://svc.example/**"}, {}}; }

TEST(HttpRequest, OutsideTheScopeIsRefusedWithTheUrl) {
  auto r = parse_http_request(R"({"url":"https://other.example/x","method":"GET","headers":[]})", "", scope());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "url not allowed on the configured scope: https://other.example/x");
}

// Reading also normalises: the host SVC.example comes back in lower case, while path and query
// stay as sent.
TEST(HttpRequest, ReadsTheRecord) {
  auto r = parse_http_request(
      R"({"url":"https://SVC.example/a?b=1","method":"POST","headers":[["x-a","1"],["Host","evil"]],)"
      R"("proxy":{"all":{"url":"http://127.0.0.1:3128","noProxy":"localhost,127.0.0.1,::1"}},"connectTimeoutMs":500,"maxRedirections":2})",
      "body", scope());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->url, "https://svc.example/a?b=1");
  EXPECT_EQ(r->method, "POST");
  ASSERT_EQ(r->headers.size(), 1u);  // the framing header is dropped
  EXPECT_EQ(r->headers[0].first, "x-a");
  EXPECT_EQ(r->proxy_url, "http://127.0.0.1:3128");
  EXPECT_EQ(r->no_proxy, "localhost,127.0.0.1,::1");
  EXPECT_EQ(r->connect_timeout_ms, 500);
  EXPECT_EQ(r->max_redirections, 2);
  EXPECT_EQ(r->body, "body");
}

// CR LF in a header value, a space in a header name and a request line smuggled into the method
// must each fail the whole parse.
TEST(HttpRequest, HeaderInjectionIsRefused) {
  for (const char* meta : {R"({"url":"https://svc.example/","headers":[["x-a","1\r\nx-b: 2"]]})",
                           R"({"url":"https://svc.example/","headers":[["x a","1"]]})",
                           R"({"url":"https://svc.example/","method":"GET /x HTTP/1.1\r\n"})"}) {
    EXPECT_FALSE(parse_http_request(meta, "", scope())) << meta;
  }
}

}  // namespace
}  // namespace qv::plugins
