// The guarded web reads through the test host, against HTTPS fakes on the
// namespace's test addresses.
#include <filesystem>

#include "http-server/local_proxy.h"
#include "web/web_test_support.h"
#include "workspace/pdf_test_fixture.h"

namespace qv::web::testing {
namespace {

class WebFetchNetns : public NetnsWebTest {
 protected:
  void SetUp() override {
    // The base set-up comes first, then the listening checks, then the command host. A failed
    // ASSERT here ends SetUp, and the test body is skipped.
    NetnsWebTest::SetUp();
    ASSERT_TRUE(pub_.listening());
    ASSERT_TRUE(priv_.listening()) << "10.0.0.5 must share port " << pub_.port();
    host_ = start_host();
    // The outer array lists successive lookups and the inner one the addresses of a single answer.
    // Both names lead to the same server, so only the name tells the hosts apart.
    script(*host_, "site.test", json::array{json::array{"11.0.0.1"}});
    script(*host_, "www.site.test", json::array{json::array{"11.0.0.1"}});
  }
  std::string at(const std::string& name, const std::string& path) const {
    return "https://" + name + ":" + std::to_string(pub_.port()) + path;
  }
  std::string site(const std::string& path) const { return at("site.test", path); }

  // Must be declared before priv_, whose initializer reads this server's port.
  HttpTestServer pub_{"11.0.0.1", tls()};
  HttpTestServer priv_{"10.0.0.5", tls(), pub_.port()};
  std::unique_ptr<CmdHost> host_;
};

// The name has no script here, so the system's resolver answers it. Either loopback family may
// come first, hence the two accepted messages.
TEST_F(WebFetchNetns, LocalhostThroughTheRealResolverIsRefusedWithTheAddress) {
  auto a = call(*host_, "web_fetch", {{"url", "http://localhost:" + std::to_string(pub_.port()) + "/"}});
  ASSERT_FALSE(a.ok);
  EXPECT_TRUE(a.error == kDenied + "localhost \u2192 127.0.0.1" + kPublicOnly ||
              a.error == kDenied + "localhost \u2192 ::1" + kPublicOnly)
      << a.error;
}

// The resolver answers a public address for the first hop and a private one
// for the next, while the system's own hosts file sends the name to
// 10.0.0.5: only the checked public address is ever connected to.
TEST_F(WebFetchNetns, EachHopConnectsOnlyToTheAddressItsGuardChecked) {
  // The redirect is relative and stays on flip.test, so the second hop differs only in what the
  // lookup returns.
  pub_.on("/a", redirect_to("/b"));
  pub_.on("/pinned", answer_with(200, "public", {{"Content-Type", "text/plain"}}));
  priv_.on("/pinned", answer_with(200, "private", {{"Content-Type", "text/plain"}}));

  script(*host_, "flip.test", json::array{json::array{"11.0.0.1"}, json::array{"10.0.0.5"}});
  auto a = call(*host_, "web_fetch", {{"url", at("flip.test", "/a")}});
  EXPECT_EQ(a.error, kDenied + "flip.test \u2192 10.0.0.5" + kPublicOnly);
  EXPECT_EQ(lookups(*host_, "flip.test"), 2);
  EXPECT_EQ(pub_.requests_to("/a").size(), 1u);

  // A fresh script makes the name public again, so this part does not depend on the answers used
  // up above.
  script(*host_, "flip.test", json::array{json::array{"11.0.0.1"}});
  auto pinned = call(*host_, "web_fetch_bytes", {{"url", at("flip.test", "/pinned")}});
  // Both servers know /pinned but answer differently, so the body itself names the server that was
  // reached.
  EXPECT_EQ(pinned.bytes, "public") << pinned.error;
  EXPECT_TRUE(priv_.requests().empty());
}

// From /r1 the chain takes ten redirects, /r1 to /r2 up to /r10 to /r11, and ends in the body.
// Starting at /r0 adds one more, which is over the limit.
TEST_F(WebFetchNetns, TenRedirectsPassAndTheEleventhFails) {
  for (int i = 0; i < 11; ++i) pub_.on("/r" + std::to_string(i), redirect_to("/r" + std::to_string(i + 1), 301));
  pub_.on("/r11", answer_with(200, "end"));
  EXPECT_EQ(call(*host_, "web_fetch_bytes", {{"url", site("/r1")}}).bytes, "end");
  EXPECT_EQ(call(*host_, "web_fetch_bytes", {{"url", site("/r0")}}).error, "more than 10 redirects");
  // The single request belongs to the first call. The second fails on the redirect sent by /r10
  // and never asks for /r11.
  EXPECT_EQ(pub_.requests_to("/r11").size(), 1u);
}

// Each case ends in an error text that names its cause. A 304 is treated like other 3xx answers,
// so without a Location it is an error and not an empty success.
TEST_F(WebFetchNetns, RedirectProblemsEndTheRead) {
  pub_.on("/private", redirect_to("https://10.0.0.5:" + std::to_string(pub_.port()) + "/x"));
  pub_.on("/nowhere", answer_with(304, ""));
  pub_.on("/bad", redirect_to("https://exa mple.com/"));
  pub_.on("/gone", answer_with(404, "missing"));
  struct Case {
    std::string path, error;
  } cases[] = {
      {"/private", kDenied + "10.0.0.5" + kPublicOnly},
      {"/nowhere", "304 redirect without a Location header"},
      {"/bad", "redirect target cannot be parsed: invalid domain character"},
      {"/gone", "HTTP 404 (" + site("/gone") + ")"},
  };
  // Both commands must give the same text for redirects and statuses on one host, which pins the
  // behaviour they share.
  for (const auto& c : cases) {
    EXPECT_EQ(call(*host_, "web_fetch_bytes", {{"url", site(c.path)}}).error, c.error) << c.path;
    // The page fetch stops at a redirect to another host instead.
    if (c.path != "/private") {
      EXPECT_EQ(call(*host_, "web_fetch", {{"url", site(c.path)}}).error, c.error) << c.path;
    }
  }
  // The refusal has to come before any connection, so the private server must have logged nothing.
  EXPECT_TRUE(priv_.requests().empty());
}

// The sizes in the messages are those of the whole body, not of the part read before the cap:
// 15,000,000 / 1,048,576 is 14.3 MB, although the default limit is 10 MB.
TEST_F(WebFetchNetns, ByteCapsCountTheWholeBody) {
  pub_.on("/15m", answer_with(200, std::string(15'000'000, 'x')));
  pub_.on("/one", answer_with(200, "1"));
  pub_.on("/empty", answer_with(204, ""));
  pub_.on("/33m", answer_with(200, std::string(32 * 1024 * 1024 + 1, 'y')));
  EXPECT_EQ(call(*host_, "web_fetch_bytes", {{"url", site("/15m")}}).error,
            "response is too large (14.3 MB, limit 10 MB): " + site("/15m"));
  // One byte is over a cap of zero, yet both numbers round down to zero in megabytes.
  EXPECT_EQ(call(*host_, "web_fetch_bytes", {{"url", site("/one")}, {"maxBytes", 0}}).error,
            "response is too large (0.0 MB, limit 0 MB): " + site("/one"));
  // An empty body passes a cap of zero, because the test is "more than the cap" and not "at
  // least".
  auto empty = call(*host_, "web_fetch_bytes", {{"url", site("/empty")}, {"maxBytes", 0}});
  EXPECT_TRUE(empty.ok) << empty.error;
  // The caller asks for 100 MiB but is held to the 32 MiB ceiling. The body is one byte longer
  // than that, so it fails while still printing as 32.0 MB.
  EXPECT_EQ(call(*host_, "web_fetch_bytes", {{"url", site("/33m")}, {"maxBytes", 100 * 1024 * 1024}}).error,
            "response is too large (32.0 MB, limit 32 MB): " + site("/33m"));
  EXPECT_EQ(pub_.requests_to("/15m").at(0).header("accept"), "*/*");
}

TEST_F(WebFetchNetns, SlowServerHitsTheTimeLimit) {
  // The handler sends no head and stalls, so only the client's own limit can end the call.
  pub_.on("/slow", [this](const LoggedRequest&, HttpConn&) { pub_.stall(); });
  auto a = call(*host_, "web_fetch_bytes", {{"url", site("/slow")}, {"timeoutMs", 300}});
  EXPECT_TRUE(a.error.starts_with("request failed: ")) << a.error;
  // The first letter is left out so that both "Timed out" and "timed out" match.
  EXPECT_NE(a.error.find("imed out"), std::string::npos) << a.error;
  // Zero must act as the shortest limit and not as "no limit".
  auto none = call(*host_, "web_fetch_bytes", {{"url", site("/slow")}, {"timeoutMs", 0}});
  // Whichever stage the shortest limit ends (TLS set-up or the wait for the
  // head), it is a time-out, never a wait without end.
  EXPECT_TRUE(none.error.starts_with("request failed: ")) << none.error;
  EXPECT_NE(none.error.find("time"), std::string::npos) << none.error;
}

// The call starts from an http URL, yet the expected url field is https with the same port: the
// address is upgraded before the first request. The byte count of 11 includes the two leading
// blanks, which the body keeps.
TEST_F(WebFetchNetns, PageFetchFollowsTheSameHostOnly) {
  pub_.on("/start", redirect_to("/page"));
  pub_.on("/page", answer_with(200, "  <p>hi</p>", {{"Content-Type", "text/html; charset=utf-8"}}));
  pub_.on("/away", redirect_to(at("www.site.test", "/page"), 301));
  auto same = call(*host_, "web_fetch", {{"url", "http://site.test:" + std::to_string(pub_.port()) + "/start"}});
  ASSERT_TRUE(same.ok) << same.error;
  EXPECT_EQ(json::serialize(same.result),
            json::serialize(json::object{{"url", site("/start")},
                                         {"finalUrl", site("/page")},
                                         {"status", 200},
                                         {"contentType", "text/html; charset=utf-8"},
                                         {"body", "  <p>hi</p>"},
                                         {"bytes", 11},
                                         {"truncated", false},
                                         {"isHtml", true},
                                         {"crossHostRedirect", nullptr}}));
  auto away = call(*host_, "web_fetch", {{"url", site("/away")}});
  ASSERT_TRUE(away.ok) << away.error;
  EXPECT_EQ(json::serialize(away.result),
            json::serialize(json::object{{"url", site("/away")},
                                         {"finalUrl", site("/away")},
                                         {"status", 301},
                                         {"contentType", ""},
                                         {"body", ""},
                                         {"bytes", 0},
                                         {"truncated", false},
                                         {"isHtml", false},
                                         {"crossHostRedirect", at("www.site.test", "/page")}}));
  // Only the first fetch may have asked for /page. A second entry would mean that the cross-host
  // redirect had been followed.
  EXPECT_EQ(pub_.requests_to("/page").size(), 1u);
  const auto req = pub_.requests_to("/page").at(0);
  EXPECT_EQ(req.header("accept-language"), "zh-CN,zh;q=0.9,en;q=0.8");
  EXPECT_TRUE(req.header("user-agent")->starts_with("Mozilla/5.0 (compatible; quorvik/1.0; +https://"));
}

TEST_F(WebFetchNetns, PageFetchRefusesBinaryBeforeReadingIt) {
  // The body never comes: a read of it would hang the call.
  pub_.on("/doc.pdf", [this](const LoggedRequest&, HttpConn& c) {
    // The head promises a million bytes and none follow, so the answer must be decided from the
    // Content-Type alone.
    c.head(200, "OK", {{"Content-Type", "application/pdf"}, {"Content-Length", "1000000"}});
    pub_.stall();
  });
  EXPECT_EQ(call(*host_, "web_fetch", {{"url", site("/doc.pdf")}}).error,
            "NOT_SUPPORTED: not text content (Content-Type: application/pdf); this tool only reads web pages and "
            "text. Download binaries with run_shell instead");
}

// Unlike web_fetch_bytes, the page fetch cuts a long body and reports success with truncated set.
TEST_F(WebFetchNetns, PageFetchCutsLargeBodiesAndDecodesTheirCharset) {
  pub_.on("/big", answer_with(200, std::string(12'000'000, 'a')));
  // The response header names no charset, so the decoder has to find it in the meta tag. The four
  // GBK bytes become two characters in the result.
  const std::string gbk_page = "<html><head><meta charset=\"gbk\"></head>\xD6\xD0\xCE\xC4</html>";
  pub_.on("/gbk", answer_with(200, gbk_page, {{"Content-Type", "text/html"}}));
  pub_.on("/zero", answer_with(200, "abc", {{"Content-Type", "text/plain"}}));
  auto big = call(*host_, "web_fetch", {{"url", site("/big")}});
  ASSERT_TRUE(big.ok) << big.error;
  // The count covers all 12,000,000 bytes while the body stops at 10 * 1024 * 1024 = 10,485,760.
  // No Content-Type is sent, so isHtml rests on the first character, which is not "<".
  EXPECT_EQ(big.result.at("bytes").as_int64(), 12'000'000);
  EXPECT_TRUE(big.result.at("truncated").as_bool());
  EXPECT_EQ(big.result.at("body").as_string().size(), 10'485'760u);
  EXPECT_FALSE(big.result.at("isHtml").as_bool());

  auto gbk = call(*host_, "web_fetch", {{"url", site("/gbk")}});
  ASSERT_TRUE(gbk.ok) << gbk.error;
  EXPECT_EQ(gbk.result.at("body").as_string(), "<html><head><meta charset=\"gbk\"></head>\u4E2D\u6587</html>");
  // The byte count is that of the body as received, not of the longer UTF-8 text it decodes to.
  EXPECT_EQ(gbk.result.at("bytes").as_int64(), static_cast<std::int64_t>(gbk_page.size()));

  // With a cap of zero nothing is kept, but three bytes were counted, so the empty body is marked
  // as truncated.
  auto zero = call(*host_, "web_fetch", {{"url", site("/zero")}, {"maxBytes", 0}});
  ASSERT_TRUE(zero.ok) << zero.error;
  EXPECT_EQ(zero.result.at("body").as_string(), "");
  EXPECT_TRUE(zero.result.at("truncated").as_bool());
}

TEST_F(WebFetchNetns, ImagesAreCheckedByTypeAndSize) {
  // The type is matched without regard to case or to the parameters after the semicolon.
  pub_.on("/png", answer_with(200, "\x89PNG....", {{"Content-Type", "IMAGE/PNG; charset=binary"}}));
  pub_.on("/untyped", answer_with(200, "data"));
  pub_.on("/empty", answer_with(200, "", {{"Content-Type", "image/gif"}}));
  // At 101 bytes against a cap of 100 the image is refused, not cut, since part of an image is of
  // no use. Both sizes print as zero megabytes.
  pub_.on("/huge", answer_with(200, std::string(101, 'i'), {{"Content-Type", "image/jpeg"}}));
  EXPECT_EQ(call(*host_, "web_fetch_image", {{"url", site("/png")}}).bytes, "\x89PNG....");
  EXPECT_EQ(pub_.requests_to("/png").at(0).header("accept"), "image/*");
  // A missing Content-Type is refused and shown as "unknown"; the bytes are not examined to guess
  // a type.
  EXPECT_EQ(call(*host_, "web_fetch_image", {{"url", site("/untyped")}}).error,
            "NOT_SUPPORTED: not image content (Content-Type: unknown)");
  EXPECT_EQ(call(*host_, "web_fetch_image", {{"url", site("/empty")}}).error, "the image response is empty");
  EXPECT_EQ(call(*host_, "web_fetch_image", {{"url", site("/huge")}, {"maxBytes", 100}}).error,
            "image is too large (0.0 MB, limit 0 MB)");
}

TEST_F(WebFetchNetns, ResolveUrlFallsBackToARangedGetAndStopsAfterElevenHops) {
  pub_.on("/head-refused", [](const LoggedRequest& r, HttpConn& c) {
    // HEAD is refused while GET redirects, so the landing page can be found only through the
    // fallback.
    if (r.method == "HEAD") c.head(405, "Method Not Allowed", {{"Content-Length", "0"}});
    else c.respond(302, "Found", "", {{"Location", "/landing"}});
  });
  pub_.on("/landing", [](const LoggedRequest& r, HttpConn& c) { c.head(200, "OK", {{"Content-Length", "0"}}); });
  for (int i = 0; i < 12; ++i) pub_.on("/c" + std::to_string(i), redirect_to("/c" + std::to_string(i + 1)));
  pub_.on("/no-location", answer_with(301, ""));

  auto a = call(*host_, "web_resolve_url", {{"url", site("/head-refused")}});
  EXPECT_EQ(a.result, json::value(site("/landing"))) << a.error;
  const auto ranged = pub_.requests_to("/head-refused");
  // The fallback repeats the same URL, so the log holds the HEAD first and then the GET, which
  // asks for just one byte.
  ASSERT_EQ(ranged.size(), 2u);
  EXPECT_EQ(ranged[1].method, "GET");
  EXPECT_EQ(ranged[1].header("range"), "bytes=0-0");

  // Eleven URLs are asked, /c0 to /c10, and the last one names /c11. That address is returned
  // without being requested, and a long chain is not an error here.
  EXPECT_EQ(call(*host_, "web_resolve_url", {{"url", site("/c0")}}).result, json::value(site("/c11")));
  EXPECT_TRUE(pub_.requests_to("/c11").empty());
  // A redirect without a target counts as the end of the chain, whereas web_fetch_bytes reports it
  // as an error.
  EXPECT_EQ(call(*host_, "web_resolve_url", {{"url", site("/no-location")}}).result, json::value(site("/no-location")));
}

TEST_F(WebFetchNetns, PdfTextLeavesNoTemporaryFile) {
  // The generic Content-Type shows that a PDF is recognised by its first bytes and not by the
  // header.
  pub_.on("/doc", answer_with(200, qv::workspace::testing::make_pdf({"", "Hello from the PDF"}),
                              {{"Content-Type", "application/octet-stream"}}));
  pub_.on("/html", answer_with(200, "<html>not a pdf</html>", {{"Content-Type", "text/html"}}));
  // Four bytes are just enough to pass the signature check, so this body reaches the temporary
  // file and fails only when its text is extracted.
  pub_.on("/stub", answer_with(200, "%PDF"));
  auto ok = call(*host_, "web_fetch_pdf_text", {{"url", site("/doc")}});
  ASSERT_TRUE(ok.ok) << ok.error;
  EXPECT_EQ(ok.result.at("text").as_string(), "Hello from the PDF");
  EXPECT_EQ(call(*host_, "web_fetch_pdf_text", {{"url", site("/html")}}).error,
            "INVALID_ARGUMENT: the response is not a PDF");
  auto stub = call(*host_, "web_fetch_pdf_text", {{"url", site("/stub")}});
  EXPECT_FALSE(stub.ok);
  // Covers success and failed extraction together; the HTML body is refused before a file is made.
  EXPECT_TRUE(std::filesystem::is_empty(tmp_.path()));
}

// Host is echoed and port is not. The last call fails in decoding, because 70000 does not fit into
// 16 bits.
TEST_F(WebFetchNetns, LocalNetworkProbeIsUnsupportedHere) {
  EXPECT_EQ(call(*host_, "local_network_probe", {}).result, json::parse(R"({"state":"unsupported","host":""})"));
  EXPECT_EQ(call(*host_, "local_network_probe", {{"host", "192.168.1.20"}, {"port", 5432}}).result,
            json::parse(R"({"state":"unsupported","host":"192.168.1.20"})"));
  EXPECT_FALSE(call(*host_, "local_network_probe", {{"port", 70000}}).ok);
}

// Behind a proxy names are not looked up (the proxy resolves them), yet
// local names and non-public literals stay refused.
TEST_F(WebFetchNetns, ThroughTinyproxyNamesPassWithoutLookup) {
  // Declared before the second host, so the proxy is still running when that host is torn down.
  qv::fakes::Tinyproxy proxy(dir_.path());
  ASSERT_TRUE(proxy.ready()) << proxy.output();
  // The proxy setting is passed when a host starts, so this test needs its own host instead of
  // host_.
  auto host = start_host({{"https_proxy", proxy.url()}});
  pub_.on("/via", answer_with(200, "through the proxy", {{"Content-Type", "text/plain"}}));
  auto a = call(*host, "web_fetch_bytes", {{"url", at("proxied.test", "/via")}});
  EXPECT_EQ(a.bytes, "through the proxy") << a.error;
  // No lookup on this side, and a CONNECT line with the name, show that the name itself went to
  // the proxy.
  EXPECT_EQ(lookups(*host, "proxied.test"), 0);
  EXPECT_NE(proxy.log().find("CONNECT proxied.test:" + std::to_string(pub_.port())), std::string::npos) << proxy.log();
  // The message carries no address, unlike the one without a proxy, because localhost is refused
  // by name before any lookup.
  EXPECT_EQ(call(*host, "web_fetch", {{"url", "http://localhost/"}}).error,
            "SANDBOX_DENIED: refusing to access a local address: localhost");
  EXPECT_EQ(call(*host, "web_fetch", {{"url", "https://10.0.0.1/"}}).error, kDenied + "10.0.0.1" + kPublicOnly);
}

}  // namespace
}  // namespace qv::web::testing
