/*
 * Checks that display detection follows the environment at the moment of each call. One test
 * starts a private Xvfb, then points DISPLAY at it, at an unserved number, back again and at
 * nothing, asking linux_probe() anew after each change. The parameterised test covers ways of
 * having no display and puts each to both x11_display_reachable and the probe, so the two must
 * agree. The environment belongs to the whole process, so changes go through ScopedEnv.
 */
#include "platform/x11_display.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "core/platform_info.h"
#include "platform/linux_probe.h"
#include "testing/scoped_env.h"
#include "testing/xvfb_server.h"

namespace qv::platform {
namespace {

using qv::testing::ScopedEnv;
using qv::testing::XvfbServer;

bool socket_exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// A display number nobody serves: no socket and no lock file.
std::string dead_display() {
  // Takes the first number from 4000 up for which both paths fail to stat; a lock file alone,
  // without a socket, is enough to move on to the next.
  for (int n = 4000;; ++n) {
    const std::string num = std::to_string(n);
    struct stat st {};
    if (::stat(("/tmp/.X11-unix/X" + num).c_str(), &st) != 0 &&
        ::stat(("/tmp/.X" + num + "-lock").c_str(), &st) != 0) {
      return ":" + num;
    }
  }
}

TEST(X11Display, FollowsDisplayFromCallToCall) {
  XvfbServer server;
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  ASSERT_TRUE(socket_exists(server.socket()));
  ScopedEnv display("DISPLAY", server.display());

  EXPECT_TRUE(x11_display_reachable(server.display().c_str()));
  const auto facts = linux_probe().facts();
  EXPECT_TRUE(facts.has_display);
  const auto record = core::platform_capabilities_record(facts);
  EXPECT_TRUE(record.at("hasDisplay").as_bool());
  EXPECT_TRUE(record.at("canPickWorkspaceDir").as_bool());

  display.set(dead_display());
  EXPECT_FALSE(linux_probe().facts().has_display);
  display.set(server.display());
  EXPECT_TRUE(linux_probe().facts().has_display);
  display.set(std::nullopt);
  EXPECT_FALSE(linux_probe().facts().has_display);
}

struct NoDisplayRow {
  const char* name;
  std::optional<std::string> display;
  std::optional<std::string> wayland_display;
};
void PrintTo(const NoDisplayRow& row, std::ostream* os) { *os << row.name; }

class X11DisplayAbsent : public ::testing::TestWithParam<NoDisplayRow> {};

TEST_P(X11DisplayAbsent, ProbeReportsNoDisplay) {
  std::optional<std::string> display = GetParam().display;
  // The row holds only the word "dead"; the unserved number is looked up when the test runs, not
  // when the rows are built.
  if (display && *display == "dead") display = dead_display();
  ScopedEnv x("DISPLAY", display);
  ScopedEnv wayland("WAYLAND_DISPLAY", GetParam().wayland_display);
  // An unset variable is passed as a null pointer and an empty one as "", so both forms of "none"
  // are exercised.
  EXPECT_FALSE(x11_display_reachable(display ? display->c_str() : nullptr));
  EXPECT_FALSE(linux_probe().facts().has_display);
}

INSTANTIATE_TEST_SUITE_P(Displays, X11DisplayAbsent,
                         ::testing::Values(NoDisplayRow{"unset", std::nullopt, std::nullopt},
                                         NoDisplayRow{"empty", "", std::nullopt},
                                         NoDisplayRow{"dead", "dead", std::nullopt},
                                         NoDisplayRow{"malformed", "no display here", std::nullopt},
                                         NoDisplayRow{"wayland_only", std::nullopt, "wayland-0"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qv::platform
