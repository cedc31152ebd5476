#include "gui/x11_apps.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "gui/gui_fixture.h"
#include "gui/snapshot.h"

namespace qv::gui {
namespace {

class X11Apps : public ::testing::Test, public test_support::GuiFixture {
 protected:
  DesktopAccessibility desktop{ax, display, 4242};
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

// Pids as the window manager knows them: a process tree where 300 owns a
// window and serves its page from 301, 55 is a terminal whose child 77 has a
// window without _NET_WM_PID, and 501 is a web process of this program.
class OwnedApps : public ::testing::Test, public test_support::GuiFixture {
 protected:
  std::map<std::uint32_t, std::uint32_t> parents{{301, 300}, {300, 1}, {77, 55}, {55, 1}, {501, 4242}, {4242, 1}};
  DesktopAccessibility desktop{ax, display, 4242, [this](std::uint32_t pid) -> std::optional<std::uint32_t> {
                                 auto it = parents.find(pid);
                                 if (it == parents.end()) return std::nullopt;
                                 return it->second;
                               }};
  GuiEnv desk_env{desktop, display, clock, 4242};

  std::vector<std::pair<std::string, std::uint32_t>> listed() {
    std::vector<std::pair<std::string, std::uint32_t>> out;
    auto apps = desktop.running_apps();
    EXPECT_TRUE(apps.ok());
    if (apps) {
      for (const auto& a : *apps) out.emplace_back(a.name, a.pid.value_or(0));
    }
    return out;
  }
};

TEST_F(OwnedApps, AWebProcessRootIsNotAnApplicationOfItsOwn) {
  auto win = add_window_app("Fixture", 300, "Fixture");
  auto page = win->add(AxRole::WebArea, "Page");
  page->data.pid = 301;  // served by the web process
  auto button = page->add(AxRole::Button, "Web press");
  button->data.pid = 301;
  ax.add_app("WebKitWebProcess", 301);  // its root, registered without windows
  EXPECT_EQ(listed(), (std::vector<std::pair<std::string, std::uint32_t>>{{"Fixture", 300}}));
  EXPECT_FALSE(desktop.app_by_pid(301).ok());

  // Elements carry the pid of the application they were reached from.
  auto app = desktop.app_by_pid(300);
  ASSERT_TRUE(app.ok());
  auto windows = desktop.element_children(app->root);
  ASSERT_TRUE(windows.ok() && windows->size() == 1);
  auto pages = desktop.element_children((*windows)[0]);
  ASSERT_TRUE(pages.ok() && pages->size() == 1);
  EXPECT_EQ((*pages)[0].pid, 300u);
  EXPECT_EQ(desktop.reread((*pages)[0])->pid, 300u);

  SnapshotArgs a;
  a.pid = 300;
  auto s = build_ax_snapshot(desk_env, a);
  ASSERT_TRUE(s.ok()) << s.error();
  std::smatch ref;
  ASSERT_TRUE(std::regex_search(s->text, ref, std::regex("button \"Web press\" #(e\\d+)"))) << s->text;
  auto rec = desk_env.refs.copy(ref[1]);
  ASSERT_TRUE(rec.has_value()) << s->text;
  EXPECT_EQ(rec->pid, 300u);
  EXPECT_TRUE(rec->in_web);
}

TEST_F(OwnedApps, OwnersFollowWindowsThenThisProcess) {
  // Our own web process, while this program is not on the bus itself.
  ax.add_app("WebKitWebProcess", 501);
  // A program started from a terminal whose window lacks _NET_WM_PID: it
  // has windows of its own, so it stays itself.
  ax.add_app("Editor", 77).root->add(AxRole::Window, "Doc")->at(10, 10, 300, 200);
  display.windows.push_back({5, 55, "xterm", "bash", {0, 0, 300, 200}, true});
  display.windows.push_back({6, std::nullopt, "editor", "Doc", {10, 10, 300, 200}, true});
  // An orphan root without any window owner above it keeps its own pid.
  ax.add_app("Helper", 900);
  EXPECT_EQ(listed(), (std::vector<std::pair<std::string, std::uint32_t>>{
                          {"Editor", 77}, {"Helper", 900}, {"WebKitWebProcess", 4242}, {"xterm", 55}}));
  EXPECT_EQ(desktop.app_by_pid(4242)->name, "WebKitWebProcess");
}

}  // namespace
}  // namespace qv::gui
