// Attaching to the user's browser, importing a sign-in from it and installing
// the extension, through the test host: the Connector road with a paired
// stand-in for the extension, the DevTools road with scripted endpoints.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "browser/connector/connector_test_client.h"
#include "http-server/http_test_server.h"
#include "testing/cmd_host_client.h"
#include "testing/netns.h"

namespace qv::browser {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;
using qv::fakes::HttpConn;
using qv::fakes::HttpTestServer;
using qv::fakes::LoggedRequest;
using qv::testing::CmdHost;
using testclient::FakeExtension;

constexpr std::string_view kNotFound =
    "NOT_FOUND: remote debugging is not enabled in the user's Chrome (no DevToolsActivePort). The user has to open "
    "chrome://inspect/#remote-debugging once and turn it on (Chrome 144 or newer).";

class UserBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(qv::testing::in_test_netns());
    (void)ok("browser_status");
    ASSERT_TRUE(testclient::wait_listening(47831));
  }
  json::object call(const std::string& cmd, const std::string& args = "{}", std::chrono::milliseconds limit = 30s) {
    return host_.answer(host_.call(cmd, args), limit);
  }
  json::value ok(const std::string& cmd, const std::string& args = "{}", std::chrono::milliseconds limit = 30s) {
    auto a = call(cmd, args, limit);
    EXPECT_TRUE(a.contains("ok") && a.at("ok").as_bool()) << cmd << ": " << json::serialize(a);
    return a.contains("result") ? a.at("result") : json::value();
  }
  std::string error(const std::string& cmd, const std::string& args = "{}", std::chrono::milliseconds limit = 30s) {
    auto a = call(cmd, args, limit);
    EXPECT_TRUE(a.contains("ok") && !a.at("ok").as_bool()) << cmd << ": " << json::serialize(a);
    return a.contains("error") ? std::string(a.at("error").as_string()) : std::string();
  }
  std::string secret() { return testclient::secret_from_folder(host_.home() / ".quorvik/chrome-extension"); }
  bool wait_extension(bool want) {
    for (int i = 0; i < 100; ++i) {
      if (ok("browser_status").at("extension").as_bool() == want) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  // Announces a DevTools endpoint in the user's Chromium profile.
  void announce(int port, const std::string& path = "/devtools/browser/abc") {
    const fs::path profile = host_.home() / ".config/chromium";
    fs::create_directories(profile);
    std::ofstream(profile / "DevToolsActivePort") << port << "\n" << path << "\n";
  }

  CmdHost host_{{"--browser-timing", "attach_limit=1500"},
                {{"PATH", "/usr/bin:/bin"}, {"DISPLAY", "<unset>"}, {"WAYLAND_DISPLAY", "<unset>"}}};
};

// Answers like the extension over a user's browser holding one cookie.
json::object extension_answer(const json::object& request) {
  const std::string method(request.at("method").as_string());
  if (method == "Target.createTarget") return {{"result", {{"targetId", "41"}}}};
  if (method == "Target.attachToTarget") return {{"result", {{"sessionId", "tab-41"}}}};
  if (method == "Network.getCookies") {
    return {{"result",
             {{"cookies", json::array{{{"name", "sid"},
                                       {"value", "s3cr3t"},
                                       {"domain", "127.0.0.1"},
                                       {"path", "/"},
                                       {"secure", false},
                                       {"httpOnly", true},
                                       {"expires", -1},
                                       {"size", 9}}}}}}};
  }
  return {{"result", json::object()}};
}

TEST_F(UserBrowser, WithoutAnyRoadNothingChanges) {
  EXPECT_EQ(error("browser_attach"), kNotFound);
  EXPECT_EQ(error("browser_import_login", R"({"url":"https://example.test/"})"),
            "NOT_FOUND: the Quorvik Connector extension is not connected; importing a login needs it");
  EXPECT_FALSE(ok("browser_status").at("connected").as_bool());
}

TEST_F(UserBrowser, ImportRefusesWhatIsNoSiteAddress) {
  for (const std::string url : {"example.test", "https://", "https:///path", "http://?q", "http://#frag"}) {
    EXPECT_EQ(error("browser_import_login", json::serialize(json::object{{"url", url}})),
              "INVALID_ARGUMENT: not a site address: " + url);
  }
}

TEST_F(UserBrowser, ImportReadsThroughTheExtensionAndClosesItsTab) {
  std::string seen_urls;
  FakeExtension ext(47831, secret(), [&](const json::object& r) {
    if (r.at("method") == json::value("Network.getCookies")) {
      seen_urls = json::serialize(r.at("params"));
      EXPECT_EQ(r.at("sessionId"), json::value("tab-41"));
      return json::object{{"result", {{"cookies", json::array()}}}};
    }
    return extension_answer(r);
  });
  ASSERT_TRUE(ext.paired);
  ASSERT_TRUE(wait_extension(true));
  auto answer = ok("browser_import_login", R"({"url":"http://LocalHost:8123/a?b#c"})");
  EXPECT_EQ(json::serialize(answer), R"({"host":"LocalHost:8123","cookies":0})");
  EXPECT_EQ(seen_urls, R"({"urls":["http://LocalHost:8123/a?b#c","https://LocalHost:8123/","http://LocalHost:8123/"]})");
  const auto methods = ext.methods();
  ASSERT_FALSE(methods.empty());
  EXPECT_EQ(methods.front(), "Target.createTarget");
  EXPECT_EQ(methods.back(), "Target.closeTarget");
  EXPECT_EQ(ext.requests().back().at("params"), (json::object{{"targetId", "41"}}));
  EXPECT_FALSE(ok("browser_status").at("connected").as_bool()) << "no cookies: no browser is started";
}

TEST_F(UserBrowser, ImportClosesTheTabWhenTheAttachFails) {
  FakeExtension ext(47831, secret(), [](const json::object& r) {
    if (r.at("method") == json::value("Target.attachToTarget")) {
      return json::object{{"error", {{"message", "Cannot access a chrome:// URL"}}}};
    }
    return extension_answer(r);
  });
  ASSERT_TRUE(ext.paired);
  ASSERT_TRUE(wait_extension(true));
  EXPECT_EQ(error("browser_import_login", R"({"url":"https://example.test/"})"), "Cannot access a chrome:// URL");
  EXPECT_EQ(ext.methods().back(), "Target.closeTarget");
}

TEST_F(UserBrowser, AttachAdoptsTheConnectorSession) {
  FakeExtension ext(47831, secret(), extension_answer);
  ASSERT_TRUE(ext.paired);
  ASSERT_TRUE(wait_extension(true));
  auto status = ok("browser_attach");
  EXPECT_TRUE(status.at("connected").as_bool());
  EXPECT_TRUE(status.at("attached").as_bool());
  EXPECT_TRUE(status.at("extension").as_bool());
  EXPECT_FALSE(status.at("headless").as_bool());
  EXPECT_EQ(status.at("port"), json::value(47831));
  EXPECT_EQ(ext.methods(), std::vector<std::string>{"Target.createTarget"});
  EXPECT_EQ(ext.requests().front().at("params"), (json::object{{"url", "about:blank"}}));

  // Attached already: nothing new happens.
  (void)ok("browser_attach");
  EXPECT_EQ(ext.methods().size(), 1u);
  // The user's own browser is never the target of an import.
  EXPECT_EQ(error("browser_import_login", R"({"url":"https://example.test/"})"),
            "INVALID_ARGUMENT: the browser in use is the user's own Chrome; its sign-ins are already available, "
            "nothing to import");
  EXPECT_EQ(ext.methods().size(), 1u) << "no tab was opened";

  EXPECT_EQ(ok("browser_close"),
            json::value("disconnected from the user's Chrome (it keeps running; tabs Quorvik opened stay open)"));
  EXPECT_TRUE(ext.ended_within(5s)) << "closing disconnects the extension";
  EXPECT_TRUE(wait_extension(false));
}

TEST_F(UserBrowser, DevToolsRoadFailures) {
  HttpTestServer refusing;
  refusing.on("/devtools/browser/abc", [](const LoggedRequest&, HttpConn& c) { c.respond(403, "Forbidden", ""); });
  announce(refusing.port());
  EXPECT_EQ(error("browser_attach"),
            "UNAVAILABLE: Chrome refused the connection: the \"Allow remote debugging?\" prompt in Chrome was not "
            "accepted.");

  HttpTestServer silent;
  silent.on("/devtools/browser/abc", [&](const LoggedRequest&, HttpConn&) { silent.stall(); });
  announce(silent.port());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(error("browser_attach"), "TIMEOUT: no answer to Chrome's \"Allow remote debugging?\" prompt within 1s");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1400ms);

  // A file left behind: nothing listens on its port any more. The managed
  // browser in use is closed before the attempt all the same.
  ASSERT_TRUE(ok("browser_open", R"({"headless":true})", 60s).at("connected").as_bool());
  announce(47999);
  const std::string text = error("browser_attach");
  EXPECT_EQ(text.rfind("UNAVAILABLE: could not connect to the user's Chrome (", 0), 0u) << text;
  EXPECT_NE(text.find("). Chrome may have been closed since remote debugging was turned on."), std::string::npos);
  EXPECT_FALSE(ok("browser_status").at("connected").as_bool());
}

TEST_F(UserBrowser, InstallAnswersWithTheFolderAndTheUnsupportedStep) {
  const std::string folder = (host_.home() / ".quorvik/chrome-extension").string();
  EXPECT_EQ(error("browser_install_extension", R"({"browser":"Chrome"})"),
            "INVALID_ARGUMENT: unknown browser Chrome; use chrome, edge or brave");
  EXPECT_TRUE(fs::exists(folder + "/manifest.json"));
  for (const std::string kind : {"chrome", "edge", "brave", "chrome-for-testing", "chromium"}) {
    auto answer = ok("browser_install_extension", json::serialize(json::object{{"browser", kind}}));
    EXPECT_EQ(json::serialize(answer),
              json::serialize(json::object{
                  {"connected", false},
                  {"steps", json::array()},
                  {"folder", folder},
                  {"error", "NOT_SUPPORTED: automatic extension install is only available on macOS for now"}}))
        << kind;
  }
  EXPECT_NE(error("browser_install_extension", "{}").find("missing required key browser"), std::string::npos);
}

}  // namespace
}  // namespace qv::browser
