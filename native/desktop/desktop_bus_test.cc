// The desktop integration on a private session bus: our tray registered with
// the fake watcher, clicks sent as a tray host sends them, notifications
// shown by python-dbusmock's notification daemon.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>

#include "desktop/desktop_commands.h"
#include "desktop/desktop_test_support.h"
#include "desktop/integration.h"
#include "platform/glib_handles.h"
#include "testing/dbus_client.h"
#include "testing/scoped_env.h"
#include "testing/session_bus.h"
#include "testing/temp_home.h"

#ifndef QV_BINARY_DIR
#error "QV_BINARY_DIR must name the build folder holding qv-fake-sni-watcher"
#endif

namespace qv::desktop {
namespace {

using platform::GVariantPtr;
using qv::testing::DbusClient;
using qv::testing::eventually;
using qv::testing::ScopedEnv;
using qv::testing::SessionBus;
using qv::testing::TestChild;

const std::string kFakeWatcher = QV_BINARY_DIR "/qv-fake-sni-watcher";

core::ReplyOutcome call(core::CommandBodies& bodies, const std::string& name, core::json::object args) {
  std::optional<core::ReplyOutcome> out;
  core::CommandCall c;
  c.name = name;
  c.args = core::CommandArgs::from_object(std::move(args));
  c.reply = core::Reply([&out](core::ReplyOutcome o) { out = std::move(o); });
  (*bodies.find(name))(std::move(c));
  return out.value_or(core::ReplyOutcome{core::ReplyOutcome::Kind::Error, nullptr, "unanswered"});
}

class DesktopBus : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(bus_.address().empty()) << "dbus-daemon did not start";
    core::install_window_ops(window_);
    test_app_host().watch(window_);
    test_app_host().take();
    register_desktop_commands(bodies_);
  }
  void TearDown() override {
    desktop_.reset();
    test_app_host().watch(nullptr);
    core::install_window_ops(nullptr);
    install_desktop_services({});
  }

  void start_desktop() {
    desktop_ = DesktopIntegration::start([this] { quits_++; });
    ASSERT_TRUE(desktop_->build_tray());
  }

  std::unique_ptr<TestChild> watcher(bool host) {
    auto child = TestChild::start({kFakeWatcher, host ? "--host" : "--no-host"}, 1,
                                  {"DBUS_SESSION_BUS_ADDRESS=" + bus_.address()});
    if (!child || child->read_line() != "ready") return nullptr;
    return child;
  }

  // The ids of the menu's entries by their labels, as a tray host reads them.
  std::map<std::string, int> menu_ids(const std::string& item) {
    std::map<std::string, int> ids;
    GVariantPtr reply(client_.call(item, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                                   g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))"));
    if (!reply) return ids;
    collect(GVariantPtr(g_variant_get_child_value(reply.get(), 1)).get(), ids);
    return ids;
  }
  static void collect(GVariant* node, std::map<std::string, int>& ids) {
    gint32 id = 0;
    GVariant* props = nullptr;
    GVariantIter* children = nullptr;
    g_variant_get(node, "(i@a{sv}av)", &id, &props, &children);
    const char* label = nullptr;
    if (g_variant_lookup(props, "label", "&s", &label)) ids[label] = id;
    g_variant_unref(props);
    GVariant* child = nullptr;
    while (g_variant_iter_next(children, "v", &child)) {
      collect(child, ids);
      g_variant_unref(child);
    }
    g_variant_iter_free(children);
  }

  void click(const std::string& item, int id) {
    GVariantPtr r(client_.call(item, "/MenuBar", "com.canonical.dbusmenu", "Event",
                               g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u)));
    ASSERT_NE(r, nullptr);
  }

  qv::testing::TempHome home_{"qv-desktop-bus"};
  SessionBus bus_;
  ScopedEnv address_{"DBUS_SESSION_BUS_ADDRESS", bus_.address()};
  DbusClient client_{bus_.address()};
  std::shared_ptr<core::RecordingWindowOps> window_ = std::make_shared<core::RecordingWindowOps>();
  core::CommandBodies bodies_;
  std::shared_ptr<DesktopIntegration> desktop_;
  std::atomic<int> quits_{0};
};

struct ClickCase {
  std::string label;  // as the menu shows it
  std::vector<std::string> events;
  int quits = 0;
};

const std::vector<std::string> kShown{"window show", "window unminimise", "window focus"};

std::vector<std::string> shown_then(std::string event) {
  auto v = kShown;
  v.push_back(std::move(event));
  return v;
}

// Every entry clicked as a tray host clicks it: what the window does and
// what the page hears, in order.
TEST_F(DesktopBus, EachClickDoesWhatItsEntrySays) {
  auto w = watcher(true);
  ASSERT_NE(w, nullptr);
  start_desktop();
  const std::string line = w->read_line().value_or("");
  ASSERT_EQ(line.rfind("registered ", 0), 0u) << line;
  const std::string item = line.substr(11);
  ASSERT_TRUE(eventually([&] { return desktop_->has_tray_host(); }));
  test_app_host().take();

  core::json::object model{{"tooltip", "Quorvik"},
                           {"runs", {{"text", "Stop 1 running session"}, {"enabled", true}}},
                           {"tasks", {{"text", "Scheduled tasks"}, {"enabled", true}}},
                           {"remote", {{"text", "Allow remote control"}, {"enabled", true}, {"checked", false}}},
                           {"update", {{"text", "Check for updates"}, {"enabled", true}}},
                           {"notices", {{"text", "1 unread notification"}, {"enabled", true}}},
                           {"boards",
                            {{"text", "Boards"},
                             {"items", {{{"id", "open:k"}, {"text", "Open k"}, {"enabled", true}},
                                        {{"id", "run:k#a"}, {"text", "Run a"}, {"enabled", true}}}}}}};
  ASSERT_EQ(call(bodies_, "tray_sync", {{"model", model}}).kind, core::ReplyOutcome::Kind::Json);
  const auto ids = menu_ids(item);
  ASSERT_EQ(ids.size(), 13u) << "ten items, the boards submenu and its two entries";

  const std::vector<ClickCase> cases{
      {"Show main window", kShown},
      {"New chat", shown_then("tray-action \"new-chat\"")},
      {"Stop 1 running session", {"tray-action \"stop-runs\""}},
      {"Scheduled tasks", shown_then("tray-action \"tasks\"")},
      {"Allow remote control", {"tray-action \"toggle-remote\""}},
      {"Launch at login", {"autostart-changed true"}},
      {"1 unread notification", shown_then("tray-action \"notices\"")},
      {"Check for updates", {"tray-action \"update\""}},
      {"Settings\u2026", shown_then("tray-action \"settings\"")},
      {"Open k", shown_then("tray-action \"board:open:k\"")},
      {"Run a", {"tray-action \"board:run:k#a\""}},
      {"Quit Quorvik", {}, 1},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(ids.count(c.label)) << c.label;
    click(item, ids.at(c.label));
    ASSERT_TRUE(eventually([&] {
      return test_app_host().events().size() + window_->lines().size() >= c.events.size() && quits_ == c.quits;
    })) << c.label;
    // The window operations of a click without an event show up at the next
    // event; a settled click leaves none behind.
    auto got = test_app_host().take();
    for (auto& op : window_->take()) got.push_back("window " + op);
    EXPECT_EQ(got, c.events) << c.label;
  }
  EXPECT_TRUE(autostart_enabled()) << "the click turned launch at login on";
}

TEST_F(DesktopBus, AHostArrivingAfterTheStartAndLeavingIsOneCapabilityChangeEach) {
  start_desktop();
  EXPECT_FALSE(desktop_->has_tray_host());
  auto w = watcher(false);
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(w->read_line().value_or("").rfind("registered ", 0), 0u);
  GVariantPtr on(client_.call("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "com.tarvell.QvFakeWatcher",
                              "SetHost", g_variant_new("(b)", TRUE)));
  ASSERT_TRUE(eventually([&] { return desktop_->has_tray_host(); }));
  w->stop();
  ASSERT_TRUE(eventually([&] { return !desktop_->has_tray_host(); }));
  EXPECT_EQ(test_app_host().take(),
            (std::vector<std::string>{"platform-capabilities-changed null", "platform-capabilities-changed null"}));
}

// python-dbusmock's daemon, its recorded Notify calls and the signals it
// sends on request.
class NotificationDaemon {
 public:
  NotificationDaemon(const std::string& address, DbusClient& client) : client_(client) {
    daemon_ = TestChild::start({"/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon"}, 1,
                               {"DBUS_SESSION_BUS_ADDRESS=" + address});
  }
  bool up() { return daemon_ && client_.wait_for_name("org.freedesktop.Notifications"); }

  // The arguments of each Notify call so far.
  std::vector<GVariantPtr> notify_calls() {
    std::vector<GVariantPtr> out;
    GVariantPtr r(client_.call("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                               "org.freedesktop.DBus.Mock", "GetMethodCalls", g_variant_new("(s)", "Notify"),
                               "(a(tav))"));
    if (!r) return out;
    GVariantPtr calls(g_variant_get_child_value(r.get(), 0));
    for (gsize i = 0; i < g_variant_n_children(calls.get()); ++i) {
      GVariantPtr entry(g_variant_get_child_value(calls.get(), i));
      out.emplace_back(g_variant_get_child_value(entry.get(), 1));
    }
    return out;
  }

  void action_invoked(std::uint32_t id, const char* action) {
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("av"));
    g_variant_builder_add(&args, "v", g_variant_new_uint32(id));
    g_variant_builder_add(&args, "v", g_variant_new_string(action));
    GVariantPtr r(client_.call("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                               "org.freedesktop.DBus.Mock", "EmitSignal",
                               g_variant_new("(sssav)", "org.freedesktop.Notifications", "ActionInvoked", "us", &args)));
  }

 private:
  DbusClient& client_;
  std::unique_ptr<TestChild> daemon_;
};

std::string arg_text(GVariant* args, gsize index) {
  GVariantPtr v(g_variant_get_child_value(args, index));
  GVariantPtr inner(g_variant_get_variant(v.get()));
  return g_variant_get_string(inner.get(), nullptr);
}

std::optional<bool> hint_flag(GVariant* args, const char* key) {
  GVariantPtr v(g_variant_get_child_value(args, 6));
  GVariantPtr hints(g_variant_get_variant(v.get()));
  gboolean flag = FALSE;
  if (!g_variant_lookup(hints.get(), key, "b", &flag)) return std::nullopt;
  return flag != FALSE;
}

TEST_F(DesktopBus, NotificationsAreShownEscapedAndTheirClickBringsTheWindowBack) {
  NotificationDaemon daemon(bus_.address(), client_);
  ASSERT_TRUE(daemon.up()) << "python3-dbusmock's notification daemon did not start";
  start_desktop();

  auto silent = call(bodies_, "notify_show",
                     {{"payload", {{"id", "n1"}, {"title", "Build done"}, {"body", "<b>ok</b> & <a href='x'>y</a>"},
                                   {"extra", {{"sessionId", "s1"}}}}}});
  ASSERT_EQ(silent.kind, core::ReplyOutcome::Kind::Json) << silent.bytes;
  EXPECT_EQ(core::to_json(silent.value), "true");
  auto loud = call(bodies_, "notify_show", {{"payload", {{"id", "n1"}, {"title", "Again"}, {"sound", true}}}});
  ASSERT_EQ(loud.kind, core::ReplyOutcome::Kind::Json) << loud.bytes;
  auto bad = call(bodies_, "notify_show", {{"payload", {{"id", "n2"}, {"title", "x"}, {"extra", {{"k", 1}}}}}});
  EXPECT_EQ(bad.kind, core::ReplyOutcome::Kind::Error);

  auto calls = daemon.notify_calls();
  ASSERT_EQ(calls.size(), 2u) << "a refused payload shows nothing; the same id twice shows two";
  EXPECT_EQ(arg_text(calls[0].get(), 3), "Build done");
  EXPECT_EQ(arg_text(calls[0].get(), 4), "&lt;b&gt;ok&lt;/b&gt; &amp; &lt;a href='x'&gt;y&lt;/a&gt;");
  EXPECT_EQ(hint_flag(calls[0].get(), "suppress-sound"), true);
  EXPECT_EQ(hint_flag(calls[1].get(), "suppress-sound"), std::nullopt) << "a notification with sound";
  EXPECT_EQ(arg_text(calls[1].get(), 4), "") << "no body";

  test_app_host().take();
  daemon.action_invoked(1, "default");
  ASSERT_TRUE(eventually([&] { return !test_app_host().events().empty(); }));
  EXPECT_EQ(test_app_host().take(), shown_then("notification-activated {\"sessionId\":\"s1\"}"));
  daemon.action_invoked(2, "default");
  ASSERT_TRUE(eventually([&] { return !test_app_host().events().empty(); }));
  EXPECT_EQ(test_app_host().take(), shown_then("notification-activated {}"));
  daemon.action_invoked(99, "default");  // another program's notification
  daemon.action_invoked(1, "other");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(test_app_host().events().empty());
}

}  // namespace
}  // namespace qv::desktop
