// github_api_get through the test host, against a fake of the API on the
// API host's own name and port inside the test namespace.
#include "web/web_test_support.h"

namespace qv::web::testing {
namespace {

// Serves the API host and the archive host from two separate TLS servers, so a test can tell which
// of them a request reached.
class GithubNetns : public NetnsWebTest {
 protected:
  void SetUp() override {
    NetnsWebTest::SetUp();
    ASSERT_TRUE(api_.listening()) << "api.github.com:443";
    ASSERT_TRUE(archive_.listening()) << "codeload.github.com:443";
  }
  static Answer get(CmdHost& h, const std::string& path, std::optional<std::string> accept = std::nullopt) {
    json::object args{{"path", path}};
    // Without an accept value the key is left out, which is different from passing an empty
    // string.
    if (accept) args["accept"] = *accept;
    return call(h, "github_api_get", args);
  }

  HttpTestServer api_{"11.0.0.3", tls(), 443};
  HttpTestServer archive_{"11.0.0.4", tls(), 443};
};

TEST_F(GithubNetns, SendsTheTokenToTheApiHostOnly) {
  // PATH leads nowhere, so no gh can supply a token, and the blanks around the variable's value
  // check the trimming.
  auto host = start_host({{"GH_TOKEN", "  secret-token "}, {"PATH", "/nonexistent"}});
  api_.on("/repos/o/r", answer_with(200, R"({"size":1})"));
  api_.on("/moved", redirect_to("/repos/o/r?page=2", 301));
  api_.on("/away", redirect_to("https://codeload.github.com/o/r"));
  api_.on("/plain", redirect_to("http://api.github.com/repos/o/r"));
  api_.on("/loop", redirect_to("/loop"));
  archive_.on("/o/r", answer_with(200, "archive"));

  auto ok = get(*host, "/moved?x=1");
  ASSERT_TRUE(ok.ok) << ok.error;
  EXPECT_EQ(json::serialize(ok.result), R"({"status":200,"body":"{\"size\":1}","authenticated":true})");
  const auto followed = api_.requests_to("/repos/o/r");
  ASSERT_EQ(followed.size(), 1u);
  // The query comes from the redirect target; the x=1 of the first request is not carried over.
  EXPECT_EQ(followed[0].target, "/repos/o/r?page=2");
  EXPECT_EQ(followed[0].header("authorization"), "Bearer secret-token");
  EXPECT_EQ(followed[0].header("accept"), "application/vnd.github+json");
  EXPECT_EQ(followed[0].header("x-github-api-version"), "2022-11-28");
  EXPECT_EQ(api_.requests_to("/moved").at(0).target, "/moved?x=1");

  EXPECT_EQ(get(*host, "/away").error, "the GitHub API redirected off the API host (302)");
  EXPECT_EQ(get(*host, "/plain").error, "the GitHub API redirected off the API host (302)");
  EXPECT_EQ(get(*host, "/loop").error, "too many GitHub API redirects");
  // The first request and two followed redirects make three; the third redirect answer ends in the
  // error.
  EXPECT_EQ(api_.requests_to("/loop").size(), 3u);
  // The redirect to the archive host must be refused before that host is contacted, so its server
  // has seen nothing.
  EXPECT_TRUE(archive_.requests().empty());
}

TEST_F(GithubNetns, StatusesAreResultsAndBodiesAreCut) {
  // With no token given and no gh to run, requests go out without an Authorization header and
  // report authenticated as false.
  auto host = start_host({{"PATH", "/nonexistent"}});
  api_.on("/missing", answer_with(404, R"({"message":"Not Found"})"));
  // The body is 2 MiB over the cap, so a result of exactly 8 MiB shows that it was cut without an
  // error.
  api_.on("/big", answer_with(200, std::string(10 * 1024 * 1024, 'b')));
  api_.on("/search/code", answer_with(200, "{}"));

  EXPECT_EQ(json::serialize(get(*host, "/missing").result),
            R"({"status":404,"body":"{\"message\":\"Not Found\"}","authenticated":false})");
  EXPECT_EQ(get(*host, "/big").result.at("body").as_string().size(), 8u * 1024 * 1024);
  EXPECT_TRUE(get(*host, "/search/code?q=x&per_page=15", "application/vnd.github.text-match+json").ok);
  // An empty accept still counts as given, so the default media type does not replace it.
  EXPECT_TRUE(get(*host, "/search/code", "").ok);
  const auto searches = api_.requests_to("/search/code");
  ASSERT_EQ(searches.size(), 2u);
  EXPECT_EQ(searches[0].target, "/search/code?q=x&per_page=15");
  EXPECT_EQ(searches[0].header("accept"), "application/vnd.github.text-match+json");
  EXPECT_EQ(searches[1].header("accept"), "");
  EXPECT_FALSE(searches[0].has_header("authorization"));
}

TEST_F(GithubNetns, PathsOutsideTheApiAreRefusedBeforeAnyRequest) {
  auto host = start_host({{"PATH", "/nonexistent"}});
  api_.on("/", answer_with(200, "{}"));
  // A lone slash is the shortest path accepted, and this is the first of the two requests counted
  // at the end.
  EXPECT_TRUE(get(*host, "/").ok);
  const std::string refusal =
      "INVALID_ARGUMENT: path must be a GitHub REST API path starting with '/' (such as /repos/owner/name)";
  // The last path is the slash and 2000 letters, 2001 bytes in all and so one over the limit.
  for (const std::string& path : {std::string(""), std::string("repos/o/r"), std::string("//evil.example/x"),
                                 std::string("/redirect?to=https://evil.example"), "/" + std::string(2000, 'a')}) {
    EXPECT_EQ(get(*host, path).error, refusal) << path;
  }
  // With 1999 letters the path is exactly 2000 bytes, the longest accepted.
  api_.on("/" + std::string(1999, 'a'), answer_with(200, "{}"));
  EXPECT_TRUE(get(*host, "/" + std::string(1999, 'a')).ok);
  // Only the two accepted paths reached the server, so the five refusals sent nothing.
  EXPECT_EQ(api_.requests().size(), 2u);
}

}  // namespace
}  // namespace qv::web::testing
