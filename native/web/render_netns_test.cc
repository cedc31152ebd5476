// web_render_dom with Debian's chromium inside the test namespace: the page
// renders, and its attempts on private and loopback addresses go nowhere.
#include <cstdlib>

#include "http-server/local_proxy.h"
#include "web/web_test_support.h"

namespace qv::web::testing {
namespace {

namespace fs = std::filesystem;

class RenderNetns : public NetnsWebTest {
 protected:
  void SetUp() override {
    NetnsWebTest::SetUp();
    ASSERT_TRUE(page_.listening() && priv_.listening() && loop_.listening());
    const std::string page = R"(<html><body><div id="out">waiting</div><script>
      document.getElementById('out').textContent = 'rendered-marker';
      fetch('https://10.0.0.5:)" + std::to_string(priv_.port()) + R"(/secret').catch(() => {});
      fetch('http://127.0.0.1:)" + std::to_string(loop_.port()) + R"(/secret').catch(() => {});
      new Image().src = 'http://127.0.0.1:)" + std::to_string(loop_.port()) + R"(/pixel';
    </script></body></html>)";
    page_.on("/", answer_with(200, page, {{"Content-Type", "text/html"}}));
    page_.on("/hop", redirect_to("https://10.0.0.5:" + std::to_string(priv_.port()) + "/secret"));
    priv_.on("/secret", answer_with(200, "private"));
    loop_.on("/secret", answer_with(200, "loopback"));
  }

  // A test host whose HOME holds an NSS database trusting the test CA.
  std::unique_ptr<CmdHost> browser_host(std::map<std::string, std::string> env = {}) {
    auto host = start_host(std::move(env));
    const fs::path db = host->home() / ".pki/nssdb";
    fs::create_directories(db);
    const std::string d = "sql:" + db.string();
    EXPECT_EQ(std::system(("certutil -N -d " + d + " --empty-password").c_str()), 0);
    EXPECT_EQ(std::system(("certutil -A -d " + d + " -t C,, -n qv-test-ca -i " + ca_.ca_file().string()).c_str()), 0);
    return host;
  }

  static Answer render(CmdHost& h, const std::string& url) {
    const int id = h.call("web_render_dom", json::serialize(json::object{{"url", url}}));
    Answer out;
    for (;;) {
      auto v = h.next(std::chrono::seconds(90));
      if (v.is_null()) {
        out.error = "<no answer>";
        return out;
      }
      if (!v.as_object().contains("id") || v.at("id").as_int64() != id) continue;
      out.ok = v.at("ok").as_bool();
      if (out.ok) out.result = v.at("result");
      else out.error = std::string(v.at("error").as_string());
      return out;
    }
  }
  std::string page_url() const { return "https://11.0.0.2:" + std::to_string(page_.port()) + "/"; }

  HttpTestServer page_{"11.0.0.2", tls()};
  HttpTestServer priv_{"10.0.0.5", tls()};
  HttpTestServer loop_{"127.0.0.1"};
};

TEST_F(RenderNetns, ThePageRendersAndReachesNoPrivateAddress) {
  auto host = browser_host();
  auto a = render(*host, page_url());
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_NE(a.result.as_string().find("rendered-marker"), std::string::npos) << a.result;
  EXPECT_EQ(page_.requests_to("/").size(), 1u);
  // A redirect of the page itself to a private address ends at the proxy.
  render(*host, page_url() + "hop");
  EXPECT_EQ(page_.requests_to("/hop").size(), 1u);
  EXPECT_TRUE(priv_.requests().empty());
  EXPECT_TRUE(loop_.requests().empty());
  for (const auto& e : fs::directory_iterator(tmp_.path())) {
    EXPECT_FALSE(e.path().filename().string().starts_with("quorvik-render-")) << e.path();
  }
}

TEST_F(RenderNetns, ThroughTheUsersProxyTheGuardStillHolds) {
  qv::fakes::Tinyproxy proxy(dir_.path());
  ASSERT_TRUE(proxy.ready()) << proxy.output();
  auto host = browser_host({{"https_proxy", proxy.url()}});
  auto a = render(*host, page_url());
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_NE(a.result.as_string().find("rendered-marker"), std::string::npos);
  EXPECT_NE(proxy.log().find("CONNECT 11.0.0.2:" + std::to_string(page_.port())), std::string::npos) << proxy.log();
  EXPECT_TRUE(priv_.requests().empty());
  EXPECT_TRUE(loop_.requests().empty());
}

}  // namespace
}  // namespace qv::web::testing
