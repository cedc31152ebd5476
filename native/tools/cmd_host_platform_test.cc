// platform_capabilities through the test host follows PATH, DISPLAY and the
// session bus of the process it runs in.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "testing/cmd_host_client.h"
#include "testing/session_bus.h"
#include "testing/temp_dir.h"
#include "testing/xvfb_server.h"

namespace {

namespace fs = std::filesystem;
using qv::testing::TestChild;
using Host = qv::testing::CmdHost;

std::string record(bool python, bool shell, bool tray, bool display) {
  auto b = [](bool v) { return v ? "true" : "false"; };
  return std::string(R"({"os":"linux","family":"desktop","canRunPython":)") + b(python) + R"(,"canRunShell":)" +
         b(shell) + R"(,"shellSandboxEnforced":false,"canSnapshotProcesses":true,"canRunBackgroundTasks":true,)" +
         R"("canPickWorkspaceDir":)" + b(display) + R"(,"canRevealInFileManager":)" + b(display) +
         R"(,"hasTray":)" + b(tray) + R"(,"canAttachFiles":true,"hasDisplay":)" + b(display) +
         R"(,"canPickFilePaths":)" + b(display) + "}";
}

std::string capabilities(std::map<std::string, std::string> env) {
  Host h({}, std::move(env));
  auto a = h.answer(h.call("platform_capabilities"));
  return a.contains("result") ? qv::core::to_json(a.at("result")) : "no answer";
}

class PlatformThroughHost : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"only-python", "only-sh", "runtime"}) fs::create_directories(tmp_ / d);
    fs::create_symlink("/usr/bin/python3", tmp_ / "only-python" / "python3");
    fs::create_symlink("/bin/sh", tmp_ / "only-sh" / "sh");
    ASSERT_FALSE(bus_.address().empty()) << "dbus-daemon did not start";
    ASSERT_FALSE(xvfb_.display().empty()) << "Xvfb did not start";
  }
  void start_watcher(bool host) {
    watcher_ = TestChild::start({std::string(QV_BINARY_DIR) + "/qv-fake-sni-watcher", host ? "--host" : "--no-host"},
                                1, {"DBUS_SESSION_BUS_ADDRESS=" + bus_.address()});
    ASSERT_TRUE(watcher_);
    ASSERT_EQ(watcher_->read_line().value_or(""), "ready");
  }
  std::map<std::string, std::string> env(std::string path, bool display, bool bus) {
    return {{"PATH", std::move(path)},
            {"DISPLAY", display ? xvfb_.display() : "<unset>"},
            {"WAYLAND_DISPLAY", "<unset>"},
            {"DBUS_SESSION_BUS_ADDRESS", bus ? bus_.address() : "<unset>"},
            {"XDG_RUNTIME_DIR", (tmp_ / "runtime").string()}};
  }

  qv::testing::TempDir tmp_{"qv-plat"};
  qv::testing::SessionBus bus_;
  qv::testing::XvfbServer xvfb_;
  std::unique_ptr<TestChild> watcher_;
};

TEST_F(PlatformThroughHost, FieldsFollowPathDisplayAndTheSessionBus) {
  const std::string std_path = "/usr/bin:/bin";
  EXPECT_EQ(capabilities(env(std_path, false, false)), record(true, true, false, false));
  EXPECT_EQ(capabilities(env((tmp_ / "only-python").string(), false, false)), record(true, false, false, false));
  EXPECT_EQ(capabilities(env((tmp_ / "only-sh").string(), false, false)), record(false, true, false, false));
  EXPECT_EQ(capabilities(env((tmp_ / "runtime").string(), false, false)), record(false, false, false, false));
  EXPECT_EQ(capabilities(env(std_path, true, false)), record(true, true, false, true));

  EXPECT_EQ(capabilities(env(std_path, true, true)), record(true, true, false, true));  // bus, no watcher
  start_watcher(false);
  EXPECT_EQ(capabilities(env(std_path, true, true)), record(true, true, false, true));  // watcher, no host
  watcher_.reset();
  start_watcher(true);
  EXPECT_EQ(capabilities(env(std_path, true, true)), record(true, true, true, true));
  EXPECT_EQ(capabilities(env(std_path, false, true)), record(true, true, true, false));
}

}  // namespace
