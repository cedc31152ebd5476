#include "browser/connector/connector_install.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "browser/cdp_session.h"
#include "browser/cdp_test_peer.h"
#include "browser/timing.h"
#include "core/runtime.h"
#include "core/secret_store.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace qv::browser {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;

class ConnectorInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    // An in-memory store keeps the tests away from the user's keyring.
    core::install_secret_store(std::make_shared<core::MemorySecretStore>());
    auto t = BrowserTiming{};
    // Eight checks 25 ms apart give a wait of about 200 ms: long enough for a session that arrives
    // after 60 ms, short enough to let the wait run out in a test.
    t.install_checks = 8;
    t.install_poll = 25ms;
    set_browser_timing(t);
  }
  // A session left in the slot would become the earlier connection of the next test, and it was
  // built on this fixture's runtime.
  void TearDown() override {
    set_slot_session(Slot::Connector, nullptr);
    set_browser_timing(BrowserTiming{});
  }
  SessionRef fake_session() { return std::make_shared<BrowserSession>(SessionOptions{}, rt_.executor()); }
  // Runs the coroutine to its end on the runtime. A rejection fails the test and gives an empty
  // object.
  json::object install(std::string browser, AutoInstallStep step) {
    auto r = testing::run_on(rt_, install_extension(app_, std::move(browser), std::move(step)));
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? *r : json::object();
  }

  core::Runtime rt_{2};
  // Declared before home_, which reads its path; members are destroyed in reverse, so the
  // directory outlives the changed HOME.
  qv::testing::TempDir dir_{"qv-connector-install"};
  qv::testing::ScopedEnv home_{"HOME", dir_.path().c_str()};
  std::shared_ptr<core::AppHost> app_ =
      std::make_shared<core::CallbackAppHost>([](std::string_view, const json::value&) {});
};

// A step that reports success, after running the effect that lets a test change the slot while the
// step is in progress.
AutoInstallStep succeeding(std::function<void()> effect = {}) {
  return [effect](const std::string&, std::string_view, std::string_view) {
    if (effect) effect();
    return AutoInstallOutcome{std::nullopt, {"opened the extensions page", "loaded the folder"}};
  };
}

TEST_F(ConnectorInstall, ANewConnectionDuringTheWaitEndsIt) {
  SessionRef arriving = fake_session();
  // Declared outside the step because the thread goes on after the step has returned; it is joined
  // before the session and the thread object go out of scope.
  std::thread later;
  auto answer = install("chromium", succeeding([&] {
    later = std::thread([&] {
      // The step returns at once, so the checks near 0, 25 and 50 ms find the slot empty and one
      // soon after 60 ms finds the session.
      std::this_thread::sleep_for(60ms);
      set_slot_session(Slot::Connector, arriving);
    });
  }));
  later.join();
  EXPECT_EQ(json::serialize(answer),
            json::serialize(json::object{{"connected", true},
                                         {"steps", json::array{"opened the extensions page", "loaded the folder"}},
                                         {"folder", (dir_.path() / ".quorvik/chrome-extension").string()},
                                         {"error", nullptr}}));
}

TEST_F(ConnectorInstall, AConnectionFromBeforeDoesNotCount) {
  // This session is what the command records before the step, so every later check compares it
  // with itself.
  set_slot_session(Slot::Connector, fake_session());
  const auto start = std::chrono::steady_clock::now();
  auto answer = install("edge", succeeding());
  EXPECT_GE(std::chrono::steady_clock::now() - start, 8 * 25ms) << "every check is made";
  EXPECT_FALSE(answer.at("connected").as_bool());
  EXPECT_EQ(answer.at("error"), json::value("the extension did not connect within 15 seconds after loading"));
  EXPECT_EQ(answer.at("steps").as_array().size(), 2u);
}

TEST_F(ConnectorInstall, AnyConnectionCountsWhenNoneWasThere) {
  set_slot_session(Slot::Connector, nullptr);
  SessionRef s = fake_session();
  // The slot is filled before the step returns, so the first check already sees a session that
  // differs from the empty one recorded earlier.
  auto answer = install("brave", succeeding([&] { set_slot_session(Slot::Connector, s); }));
  EXPECT_TRUE(answer.at("connected").as_bool());
}

TEST_F(ConnectorInstall, TheStepGetsTheRowsNames) {
  std::string seen;
  // Capturing by reference is fine here, as install returns only once the command has finished.
  AutoInstallStep step = [&](const std::string& folder, std::string_view app, std::string_view page) {
    seen = folder + "|" + std::string(app) + "|" + std::string(page);
    return AutoInstallOutcome{"PERMISSION_MISSING: grant accessibility", {"asked"}};
  };
  auto answer = install("chrome-for-testing", step);
  EXPECT_EQ(seen, (dir_.path() / ".quorvik/chrome-extension").string() +
                      "|Google Chrome for Testing|chrome://extensions");
  EXPECT_FALSE(answer.at("connected").as_bool());
  // The step's error text reaches the answer unchanged, in place of the timeout text.
  EXPECT_EQ(answer.at("error"), json::value("PERMISSION_MISSING: grant accessibility"));
}

}  // namespace
}  // namespace qv::browser
