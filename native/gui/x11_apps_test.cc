#include "gui/x11_apps.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gui/gui_fixture.h"
#include "gui/snapshot.h"

namespace qv::gui {
namespace {

class X11Apps : public ::testing::Test, public test_support::GuiFixture {
 protected:
  DesktopAccessibility desktop{ax, display};
  GuiEnv desk_env{desktop, display, clock, 4242};
};

TEST_F(X11Apps, ClientsWithoutATreeAreApplicationsWithBareWindows) {
  add_window_app("Editor", 10, "Doc");
  display.windows.push_back({7, 55, "xterm", "bash", {10, 20, 300, 200}, true});
  display.windows.push_back({8, 55, "xterm", "", {400, 20, 300, 200}, false});
  display.windows.push_back({9, std::nullopt, "nopid", "x", {0, 0, 5, 5}, true});
  display.active = 7;
  auto apps = desktop.running_apps();
  ASSERT_TRUE(apps.ok());
  ASSERT_EQ(apps->size(), 2u);  // the tree-less client once, none without a pid
  EXPECT_EQ((*apps)[1].name, "xterm");
  EXPECT_EQ((*apps)[1].pid, 55u);
  EXPECT_TRUE((*apps)[1].focused);

  SnapshotArgs a;
  a.pid = 55;
  auto s = build_ax_snapshot(desk_env, a);
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(s->windows, 2u);
  EXPECT_THAT(s->text, ::testing::HasSubstr("window \"bash\" #"));
  EXPECT_THAT(s->text, ::testing::HasSubstr("@160,120 [pid 55]"));

  auto win = desktop.element_children((*apps)[1].root);
  ASSERT_TRUE(win.ok());
  EXPECT_TRUE(desktop.element_children((*win)[0])->empty());
  EXPECT_TRUE(desktop.act((*win)[0], platform::AxAction::Focus, "").ok());
  EXPECT_EQ(display.events.back(), "activate 7");
  EXPECT_FALSE(desktop.act((*win)[0], platform::AxAction::Press, "").ok());
}

}  // namespace
}  // namespace qv::gui
