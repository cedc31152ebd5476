// The app's side of the accessibility helper, against real helper
// processes: the helper itself (the test host's hidden sub-command) with and
// without an accessibility bus, and stand-ins that hang, answer nonsense or
// end at once.
#include "platform/remote_accessibility.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <thread>

#include "platform/ax_helper.h"
#include "testing/scoped_env.h"
#include "testing/session_bus.h"
#include "testing/temp_dir.h"
#include "testing/test_child.h"
#include "testing/xvfb_server.h"

namespace qv::platform {
namespace {

using qv::testing::ScopedEnv;
using qv::testing::TempDir;
using qv::testing::TestChild;
using ::testing::HasSubstr;
using ::testing::StartsWith;

RemoteAccessibilityOptions real_helper() {
  RemoteAccessibilityOptions o;
  o.command = {std::string(QV_BINARY_DIR) + "/qv-cmd-host", kAccessibilityHelperSubcommand};
  return o;
}

RemoteAccessibilityOptions stand_in(std::vector<std::string> command, std::chrono::milliseconds timeout) {
  RemoteAccessibilityOptions o;
  o.command = std::move(command);
  o.request_timeout = timeout;
  return o;
}

bool process_exists(pid_t pid) { return std::filesystem::exists("/proc/" + std::to_string(pid)); }

// No session bus at all: the helper runs and answers, and the layer's error
// comes through.
class WithoutBus : public ::testing::Test {
 protected:
  ScopedEnv bus_{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/qv-no-bus"};
  ScopedEnv a11y_{"AT_SPI_BUS_ADDRESS", nullptr};
};

TEST_F(WithoutBus, AHelperKilledMidSessionGivesAClearErrorAndTheNextCallStartsAnother) {
  RemoteAccessibility layer(real_helper());
  EXPECT_EQ(layer.helper_pid(), std::nullopt);
  auto apps = layer.running_apps();
  ASSERT_FALSE(apps);
  EXPECT_THAT(apps.error(), StartsWith("The accessibility bus is not running"));
  EXPECT_EQ(layer.enabled(), std::nullopt);
  const auto first = layer.helper_pid();
  ASSERT_TRUE(first);
  EXPECT_EQ(layer.helper_pid(), first) << "an answered error does not cost the helper";

  ASSERT_EQ(::kill(*first, SIGKILL), 0);
  auto stopped = layer.focused_app();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "The accessibility helper stopped (killed by signal 9)");
  EXPECT_EQ(layer.helper_pid(), std::nullopt);
  EXPECT_FALSE(process_exists(*first)) << "the dead helper was reaped";

  auto again = layer.app_by_pid(1);
  ASSERT_FALSE(again);
  EXPECT_THAT(again.error(), StartsWith("The accessibility bus is not running"));
  const auto second = layer.helper_pid();
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *first);
}

TEST_F(WithoutBus, BeginningACommandNeitherStartsAHelperNorFailsOnADeadOne) {
  RemoteAccessibility layer(real_helper());
  layer.begin_command();
  EXPECT_EQ(layer.helper_pid(), std::nullopt);
  EXPECT_FALSE(layer.running_apps());
  const auto pid = layer.helper_pid();
  ASSERT_TRUE(pid);
  ASSERT_EQ(::kill(*pid, SIGKILL), 0);
  layer.begin_command();
  // The command's first read meets a fresh helper, not the dead one's error.
  auto apps = layer.running_apps();
  ASSERT_FALSE(apps);
  EXPECT_THAT(apps.error(), StartsWith("The accessibility bus is not running"));
  EXPECT_NE(layer.helper_pid(), pid);
}

TEST_F(WithoutBus, TheHelperEndsWithTheLayer) {
  std::optional<pid_t> pid;
  {
    RemoteAccessibility layer(real_helper());
    EXPECT_FALSE(layer.set_enabled(true));
    pid = layer.helper_pid();
    ASSERT_TRUE(pid);
  }
  EXPECT_FALSE(process_exists(*pid));
}

TEST(RemoteAccessibility, AHelperThatDoesNotAnswerInTimeIsEnded) {
  TempDir dir("qv-ax-hang");
  const auto pid_file = dir.path() / "pid";
  RemoteAccessibility layer(stand_in({"/bin/sh", "-c", "echo $$ > \"$0\"; exec sleep 600", pid_file.string()},
                                     std::chrono::milliseconds(2000)));
  auto apps = layer.running_apps();
  ASSERT_FALSE(apps);
  EXPECT_EQ(apps.error(), "The accessibility helper did not answer within 2 s and was stopped");
  EXPECT_EQ(layer.helper_pid(), std::nullopt);
  pid_t pid = 0;
  std::ifstream(pid_file) >> pid;
  ASSERT_GT(pid, 0);
  EXPECT_FALSE(process_exists(pid));
}

TEST(RemoteAccessibility, AHelperOutOfStepIsEndedAndReplaced) {
  // `cat` sends the request back: a well-framed message that is no answer.
  RemoteAccessibility layer(stand_in({"/bin/cat"}, std::chrono::seconds(20)));
  auto first = layer.running_apps();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(),
            "The accessibility helper sent a malformed answer (at /ok: is missing) and was stopped");
  EXPECT_EQ(layer.helper_pid(), std::nullopt);
  EXPECT_FALSE(layer.set_enabled(false));

  // A length past the cap: the stream cannot be followed any further.
  RemoteAccessibility garbled(stand_in(
      {"/bin/sh", "-c", "head -c 4 >/dev/null; printf 'ZZZZ'; exec sleep 600"}, std::chrono::seconds(20)));
  auto bad = garbled.enabled();
  EXPECT_EQ(bad, std::nullopt);
  auto apps = garbled.running_apps();
  ASSERT_FALSE(apps);
  EXPECT_THAT(apps.error(), HasSubstr("more than the limit of 67108864) and was stopped"));
}

TEST(RemoteAccessibility, AHelperThatEndsAtOnceOrCannotStartIsReportedAsSuch) {
  RemoteAccessibility ends(stand_in({"/bin/sh", "-c", "exit 3"}, std::chrono::seconds(20)));
  auto apps = ends.running_apps();
  ASSERT_FALSE(apps);
  EXPECT_EQ(apps.error(), "The accessibility helper stopped (exit code 3)");

  RemoteAccessibility missing(stand_in({"/nonexistent/qv-helper"}, std::chrono::seconds(20)));
  auto none = missing.focused_app();
  ASSERT_FALSE(none);
  EXPECT_THAT(none.error(), StartsWith("The accessibility helper could not be started: "));
}

TEST(RemoteAccessibility, WhatTheHelperPrintsReachesTheLogMarkedAsItsOwn) {
  ::testing::internal::CaptureStderr();
  {
    RemoteAccessibility layer(
        stand_in({"/bin/sh", "-c", "echo 'first line' >&2; printf 'no newline' >&2; exit 0"},
                 std::chrono::seconds(20)));
    EXPECT_FALSE(layer.running_apps());
  }
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(log, HasSubstr("[accessibility] first line\n"));
  EXPECT_THAT(log, HasSubstr("[accessibility] no newline\n"));
  EXPECT_THAT(log, HasSubstr("[accessibility] The accessibility helper stopped (exit code 0)\n"));
}

// A real accessibility bus with the GTK fixture on it.
class WithDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (x_.display().empty() || bus_.address().empty()) GTEST_SKIP() << "no Xvfb or dbus-daemon";
    env_ = {"DISPLAY=" + x_.display(), "DBUS_SESSION_BUS_ADDRESS=" + bus_.address(),
            "GDK_BACKEND=x11",         "GTK_THEME=Adwaita",
            "NO_AT_BRIDGE=0",          "XDG_RUNTIME_DIR=" + runtime_.path().string()};
    launcher_ = TestChild::start({"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"}, 1, env_);
    ASSERT_TRUE(launcher_);
    fixture_ = TestChild::start({std::string(QV_BINARY_DIR) + "/qv-gui-fixture", "Fixture"}, 1, env_);
    ASSERT_TRUE(fixture_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (fixture_pid_ == 0 && std::chrono::steady_clock::now() < deadline) {
      auto line = fixture_->read_line(std::chrono::seconds(60));
      if (!line) break;
      std::smatch m;
      if (line->find("\"ready\"") != std::string::npos &&
          std::regex_search(*line, m, std::regex("\"value\":\"(\\d+)"))) {
        fixture_pid_ = static_cast<std::uint32_t>(std::stoul(m[1]));
      }
    }
    ASSERT_NE(fixture_pid_, 0u) << "the fixture never reported ready";
  }

  // The fixture's application, once it is on the bus.
  core::Result<AxApp> fixture_app(RemoteAccessibility& layer) {
    core::Result<AxApp> app = core::err("not looked for");
    for (int i = 0; i < 100; ++i) {
      app = layer.app_by_pid(fixture_pid_);
      if (app) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return app;
  }

  // The first element below `from` with this role and name, depth first.
  std::optional<AxElement> find(RemoteAccessibility& layer, const AxElement& from, AxRole role,
                                const std::string& name, int depth = 0) {
    if (from.role == role && from.name == name) return from;
    if (depth > 12) return std::nullopt;
    auto kids = layer.element_children(from);
    if (!kids) return std::nullopt;
    for (const auto& k : *kids) {
      if (auto hit = find(layer, k, role, name, depth + 1)) return hit;
    }
    return std::nullopt;
  }

  bool logged(const std::string& needle) {
    for (int i = 0; i < 40; ++i) {
      auto line = fixture_->read_line(std::chrono::seconds(5));
      if (!line) return false;
      if (line->find(needle) != std::string::npos) return true;
    }
    return false;
  }

  TempDir runtime_{"qv-ax-run"};
  qv::testing::XvfbServer x_{"640x480x24"};
  qv::testing::SessionBus bus_{
      qv::testing::SessionBus::Options{{}, {}, {"XDG_RUNTIME_DIR=" + runtime_.path().string()}}};
  std::vector<std::string> env_;
  std::unique_ptr<TestChild> launcher_, fixture_;
  std::uint32_t fixture_pid_ = 0;
  ScopedEnv session_{"DBUS_SESSION_BUS_ADDRESS", bus_.address()};
  ScopedEnv a11y_{"AT_SPI_BUS_ADDRESS", nullptr};
};

TEST_F(WithDesktop, ElementsWorkAcrossTheHelperAndDieWithIt) {
  RemoteAccessibility layer(real_helper());
  auto app = fixture_app(layer);
  ASSERT_TRUE(app) << app.error();
  EXPECT_EQ(app->pid, fixture_pid_);
  EXPECT_EQ(app->root.role, AxRole::Application);
  EXPECT_GE(app->top_levels, 1u);
  // The switch is read and set on the session bus the helper was given.
  ASSERT_TRUE(layer.set_enabled(true));
  EXPECT_EQ(layer.enabled(), true);

  auto insert = find(layer, app->root, AxRole::Button, "Insert");
  ASSERT_TRUE(insert) << "no Insert button in the fixture's tree";
  EXPECT_EQ(insert->pid, fixture_pid_);
  ASSERT_TRUE(insert->bounds);
  EXPECT_GT(insert->bounds->width, 0u);
  auto reread = layer.reread(*insert);
  ASSERT_TRUE(reread) << reread.error();
  EXPECT_EQ(reread->name, "Insert");
  ASSERT_TRUE(layer.act(*insert, AxAction::Press, ""));
  EXPECT_TRUE(logged("\"inserted\"")) << "the press did not reach the fixture";

  const auto pid = layer.helper_pid();
  ASSERT_TRUE(pid);
  ASSERT_EQ(::kill(*pid, SIGKILL), 0);
  auto stopped = layer.act(*insert, AxAction::Press, "");
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "The accessibility helper stopped (killed by signal 9)");
  // Its elements went with it, also once another helper runs.
  auto gone = layer.element_children(app->root);
  ASSERT_FALSE(gone);
  EXPECT_THAT(gone.error(), StartsWith("the element is gone"));
  auto fresh = fixture_app(layer);
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_NE(layer.helper_pid(), pid);
  auto old = layer.act(*insert, AxAction::Press, "");
  ASSERT_FALSE(old);
  EXPECT_THAT(old.error(), StartsWith("the element is gone"));
  auto again = find(layer, fresh->root, AxRole::Button, "Insert");
  ASSERT_TRUE(again);
  ASSERT_TRUE(layer.act(*again, AxAction::Press, ""));
  EXPECT_TRUE(logged("\"inserted\""));
}

}  // namespace
}  // namespace qv::platform
