#include "platform/sni_tray.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/glib_handles.h"
#include "testing/dbus_client.h"
#include "testing/session_bus.h"

#ifndef QV_BINARY_DIR
#error "QV_BINARY_DIR must name the build folder holding qv-fake-sni-watcher"
#endif

namespace qv::platform {
namespace {

using qv::testing::DbusClient;
using qv::testing::eventually;
using qv::testing::SessionBus;
using qv::testing::TestChild;
using Kind = TrayMenuEntry::Kind;

const std::string kFakeWatcher = QV_BINARY_DIR "/qv-fake-sni-watcher";

// One entry of a GetLayout answer, flattened: label (or "-" for a
// separator) and the children's count.
struct LayoutNode {
  int id;
  std::string label;
  bool enabled;
  int toggle;  // -1 without a check mark
  std::vector<LayoutNode> children;
};

LayoutNode read_node(GVariant* node) {
  LayoutNode out{};
  GVariant* props = nullptr;
  GVariantIter* children = nullptr;
  g_variant_get(node, "(i@a{sv}av)", &out.id, &props, &children);
  GVariantPtr p(props);
  const char* type = nullptr;
  const char* label = nullptr;
  gboolean enabled = TRUE;
  gint32 toggle = -1;
  if (g_variant_lookup(props, "type", "&s", &type) && std::string(type) == "separator") out.label = "-";
  else if (g_variant_lookup(props, "label", "&s", &label)) out.label = label;
  g_variant_lookup(props, "enabled", "b", &enabled);
  g_variant_lookup(props, "toggle-state", "i", &toggle);
  out.enabled = enabled;
  out.toggle = toggle;
  GVariant* child = nullptr;
  while (g_variant_iter_next(children, "v", &child)) {
    out.children.push_back(read_node(child));
    g_variant_unref(child);
  }
  g_variant_iter_free(children);
  return out;
}

class SniTrayBus : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(bus_.address().empty()) << "dbus-daemon did not start";
    auto thread = DbusThread::start(bus_.address(), "qv-test-tray");
    ASSERT_TRUE(thread) << thread.error();
    thread_ = std::move(thread).value();
  }

  std::unique_ptr<SniTray> start_tray() {
    SniTray::Config config;
    config.icon = core::RgbaImage{2, 1, {1, 2, 3, 4, 5, 6, 7, 8}};
    config.attention_icon = config.icon;
    config.entries = {{"show", Kind::Item, "Show_main", true, false},
                      {"", Kind::Separator, "", true, false},
                      {"remote", Kind::Check, "Remote", false, true},
                      {"quit", Kind::Item, "Quit", true, false}};
    config.submenu = {"boards", Kind::Submenu, "Boards", true, false};
    config.callbacks.clicked = [this](const std::string& id) {
      std::lock_guard lock(mu_);
      clicks_.push_back(id);
    };
    config.callbacks.activate = [this] { activations_++; };
    config.callbacks.host_changed = [this](bool host) {
      std::lock_guard lock(mu_);
      hosts_.push_back(host);
    };
    auto tray = SniTray::start(thread_, std::move(config));
    EXPECT_TRUE(tray) << (tray ? "" : tray.error());
    return tray ? std::move(tray).value() : nullptr;
  }

  LayoutNode layout(const SniTray& tray) {
    GVariantPtr reply(client_.call(tray.bus_name(), "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                                   g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))"));
    EXPECT_NE(reply, nullptr);
    if (!reply) return {};
    GVariantPtr node(g_variant_get_child_value(reply.get(), 1));
    return read_node(node.get());
  }

  void click(const SniTray& tray, int id) {
    GVariantPtr r(client_.call(tray.bus_name(), "/MenuBar", "com.canonical.dbusmenu", "Event",
                               g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u)));
    EXPECT_NE(r, nullptr);
  }

  std::unique_ptr<TestChild> watcher(bool host) {
    auto child = TestChild::start({kFakeWatcher, host ? "--host" : "--no-host"}, 1,
                                  {"DBUS_SESSION_BUS_ADDRESS=" + bus_.address()});
    if (!child || child->read_line() != "ready") return nullptr;
    return child;
  }

  void set_host(bool host) {
    GVariantPtr r(client_.call("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "com.tarvell.QvFakeWatcher",
                               "SetHost", g_variant_new("(b)", host)));
    ASSERT_NE(r, nullptr);
  }

  std::vector<bool> hosts() {
    std::lock_guard lock(mu_);
    return hosts_;
  }
  std::vector<std::string> clicks() {
    std::lock_guard lock(mu_);
    return clicks_;
  }

  SessionBus bus_;
  DbusClient client_{bus_.address()};
  std::shared_ptr<DbusThread> thread_;
  std::mutex mu_;
  std::vector<std::string> clicks_;
  std::vector<bool> hosts_;
  std::atomic<int> activations_{0};
};

TEST_F(SniTrayBus, TheMenuIsServedAsDbusMenuAndClicksReportTheirIds) {
  auto tray = start_tray();
  ASSERT_NE(tray, nullptr);
  auto root = layout(*tray);
  ASSERT_EQ(root.children.size(), 4u);
  EXPECT_EQ(root.children[0].label, "Show__main") << "a literal underscore is no mnemonic";
  EXPECT_EQ(root.children[1].label, "-");
  EXPECT_EQ(root.children[2].toggle, 1);
  EXPECT_FALSE(root.children[2].enabled);

  ASSERT_TRUE(tray->set_text("remote", "Remote · Online"));
  ASSERT_TRUE(tray->set_enabled("remote", true));
  ASSERT_TRUE(tray->set_checked("remote", false));
  EXPECT_FALSE(tray->set_text("nothing", "x")) << "an unknown id is an error";
  root = layout(*tray);
  EXPECT_EQ(root.children[2].label, "Remote · Online");
  EXPECT_TRUE(root.children[2].enabled);
  EXPECT_EQ(root.children[2].toggle, 0);

  click(*tray, root.children[0].id);
  click(*tray, root.children[1].id);  // a separator reports nothing
  click(*tray, root.children[3].id);
  ASSERT_TRUE(eventually([&] { return clicks().size() == 2; }));
  EXPECT_EQ(clicks(), (std::vector<std::string>{"show", "quit"}));

  GVariantPtr r(client_.call(tray->bus_name(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                             g_variant_new("(ii)", 0, 0)));
  EXPECT_TRUE(eventually([&] { return activations_.load() == 1; }));
}

TEST_F(SniTrayBus, TheBoardsSubmenuComesAndGoesAtItsIndex) {
  auto tray = start_tray();
  ASSERT_NE(tray, nullptr);
  ASSERT_TRUE(tray->append_submenu_entry({"board:open:a", Kind::Item, "A", true, false}));
  ASSERT_TRUE(tray->append_submenu_entry({"", Kind::Separator, "", true, false}));
  ASSERT_TRUE(tray->set_submenu_text("Boards"));
  ASSERT_TRUE(tray->insert_submenu(2));
  auto root = layout(*tray);
  ASSERT_EQ(root.children.size(), 5u);
  EXPECT_EQ(root.children[2].label, "Boards");
  ASSERT_EQ(root.children[2].children.size(), 2u);
  click(*tray, root.children[2].children[0].id);
  ASSERT_TRUE(eventually([&] { return clicks() == std::vector<std::string>{"board:open:a"}; }));

  ASSERT_TRUE(tray->remove_submenu());
  EXPECT_EQ(layout(*tray).children.size(), 4u);
  ASSERT_TRUE(tray->clear_submenu());
  ASSERT_TRUE(tray->insert_submenu(2));
  EXPECT_TRUE(layout(*tray).children[2].children.empty());
}

// The host is there only while a watcher is owned and reports one; each
// change is reported once, and a watcher that comes later gets our item.
TEST_F(SniTrayBus, AHostArrivingLateThenLeavingIsReportedOnceEach) {
  auto tray = start_tray();
  ASSERT_NE(tray, nullptr);
  auto w = watcher(false);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->read_line(), "registered " + tray->bus_name());
  EXPECT_FALSE(tray->has_host());
  set_host(true);
  EXPECT_EQ(w->read_line(), "host on");
  ASSERT_TRUE(eventually([&] { return tray->has_host(); }));
  set_host(false);
  ASSERT_TRUE(eventually([&] { return !tray->has_host(); }));
  set_host(true);
  ASSERT_TRUE(eventually([&] { return tray->has_host(); }));
  w->stop();
  ASSERT_TRUE(eventually([&] { return !tray->has_host(); })) << "the watcher left";
  EXPECT_EQ(hosts(), (std::vector<bool>{true, false, true, false}));

  auto again = watcher(true);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->read_line(), "registered " + tray->bus_name()) << "registers with the new watcher";
  ASSERT_TRUE(eventually([&] { return tray->has_host(); }));
  EXPECT_EQ(hosts().size(), 5u);
}

}  // namespace
}  // namespace qv::platform
