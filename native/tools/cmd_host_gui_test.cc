// Desktop automation end to end: the test host drives a GTK fixture on a
// private X server, session bus, accessibility bus and window manager. The
// oracles are the fixture's own log, xdotool and setxkbmap, never our reader.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <thread>

#include "core/process_path.h"
#include "testing/cmd_host_client.h"
#include "testing/session_bus.h"
#include "testing/test_child.h"
#include "testing/xvfb_server.h"

namespace qv::testing {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

std::string shell_out(const std::string& env, const std::string& command) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen((env + " " + command + " 2>/dev/null").c_str(), "r"), pclose);
  char buf[512];
  while (p && fgets(buf, sizeof buf, p.get())) out += buf;
  return out;
}

// One private desktop: X server, window manager, session bus with the
// accessibility bus launcher, and the fixture application.
class Desktop {
 public:
  Desktop() : x_("1024x768x24") {
    if (x_.display().empty() || bus_.address().empty()) return;
    env_ = {"DISPLAY=" + x_.display(), "DBUS_SESSION_BUS_ADDRESS=" + bus_.address(), "GDK_BACKEND=x11",
            "GTK_THEME=Adwaita", "NO_AT_BRIDGE=0"};
    launcher_ = TestChild::start({"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"}, 1, env_);
    wm_ = TestChild::start({core::find_executable("openbox").value_or("openbox").string(), "--sm-disable"}, 1, env_);
    // The fixture connects to the accessibility bus only if it is there.
    for (int i = 0; i < 100; ++i) {
      if (shell_out(prefix(), "dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus "
                               "org.a11y.Bus.GetAddress")
              .find("unix:") != std::string::npos) {
        ready_ = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  bool ready() const { return ready_; }
  std::string prefix() const {
    std::string p = "env";
    for (const auto& e : env_) p += " '" + e + "'";
    return p;
  }
  std::map<std::string, std::string> host_env() const {
    return {{"DISPLAY", x_.display()}, {"DBUS_SESSION_BUS_ADDRESS", bus_.address()}, {"WAYLAND_DISPLAY", "<unset>"},
            {"XDG_SESSION_TYPE", "<unset>"}, {"AT_SPI_BUS_ADDRESS", "<unset>"}};
  }
  // Starts the fixture and answers its pid once it has drawn its window.
  std::unique_ptr<TestChild> fixture(int& pid, const std::vector<std::string>& extra_env = {},
                                     const std::vector<std::string>& args = {"Fixture"}) {
    auto env = env_;
    for (const auto& e : extra_env) {
      const auto name = e.substr(0, e.find('=') + 1);
      std::erase_if(env, [&](const std::string& x) { return x.starts_with(name); });
      env.push_back(e);
    }
    std::vector<std::string> argv{std::string(QV_BINARY_DIR) + "/qv-gui-fixture"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto child = TestChild::start(argv, 1, env);
    pid = 0;
    if (!child) return child;
    for (int i = 0; i < 5 && pid == 0; ++i) {
      auto line = child->read_line(std::chrono::milliseconds(10000));
      if (!line) break;
      std::smatch m;
      if (line->find("\"ready\"") != std::string::npos &&
          std::regex_search(*line, m, std::regex("\"value\":\"(\\d+)"))) {
        pid = std::stoi(m[1]);
      }
    }
    return child;
  }
  const std::string& display() const { return x_.display(); }

 private:
  XvfbServer x_;
  SessionBus bus_;
  std::vector<std::string> env_;
  std::unique_ptr<TestChild> launcher_, wm_;
  bool ready_ = false;
};

// Waits for the fixture's log line that contains `needle`; on failure the
// lines seen meanwhile tell what the application got instead.
::testing::AssertionResult logged(TestChild& fixture, const std::string& needle) {
  std::string seen;
  for (int i = 0; i < 40; ++i) {
    auto line = fixture.read_line(std::chrono::milliseconds(5000));
    if (!line) break;
    if (line->find(needle) != std::string::npos) return ::testing::AssertionSuccess();
    seen += *line + "\n";
  }
  return ::testing::AssertionFailure() << "not logged: " << needle << "\nseen:\n" << seen;
}

json::value result(CmdHost& host, const std::string& cmd, const std::string& args) {
  auto a = host.answer(host.call(cmd, args));
  EXPECT_TRUE(a.at("ok").as_bool()) << cmd << " " << args << ": " << json::serialize(a);
  return a.contains("result") ? a.at("result") : json::value();
}

std::string ref_in(const std::string& text, const std::string& line_start) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(line_start + "[^\\n]*?#(e\\d+)"))) return "";
  return m[1];
}

TEST(GuiDesktop, SnapshotReferencesAndSemanticActionsReachTheApplication) {
  Desktop desk;
  ASSERT_TRUE(desk.ready()) << "the accessibility bus did not come up";
  int pid = 0;
  auto fixture = desk.fixture(pid);
  ASSERT_GT(pid, 0);
  CmdHost host({}, desk.host_env());

  auto apps = result(host, "gui_apps", "{}");
  bool listed = false;
  for (const auto& a : apps.as_array()) listed = listed || a.at("pid") == json::value(pid);
  EXPECT_TRUE(listed) << json::serialize(apps);

  auto snap = result(host, "gui_snapshot", R"({"args":{"pid":)" + std::to_string(pid) + "}}");
  const std::string text(snap.at("text").as_string());
  EXPECT_EQ(snap.at("pid"), json::value(pid));
  const std::string press = ref_in(text, "button \"Press me\"");
  const std::string toggle = ref_in(text, "checkbox \"Toggle me\"");
  const std::string name = ref_in(text, "textfield \"Name\"");
  const std::string secret = ref_in(text, "password \"Secret\"");
  const std::string rename = ref_in(text, "button \"Rename me\"");
  const std::string insert = ref_in(text, "button \"Insert\"");
  ASSERT_FALSE(press.empty()) << text;
  ASSERT_FALSE(toggle.empty()) << text;
  ASSERT_FALSE(name.empty()) << text;
  ASSERT_FALSE(secret.empty()) << text;

  EXPECT_EQ(result(host, "gui_act", R"({"args":{"ref":")" + press + R"(","action":"press"}})"),
            json::value("press " + press + " \"Press me\" done"));
  EXPECT_TRUE(logged(*fixture, R"("event":"clicked","widget":"press")"));
  result(host, "gui_act", R"({"args":{"ref":")" + toggle + R"(","action":"toggle"}})");
  EXPECT_TRUE(logged(*fixture, R"("event":"toggled","widget":"toggle","value":"on")"));
  auto set = result(host, "gui_act", R"({"args":{"ref":")" + name + R"(","action":"set_value","value":"hello"}})");
  EXPECT_THAT(std::string(set.as_string()), EndsWith("; read back ok"));
  EXPECT_TRUE(logged(*fixture, R"("widget":"name","value":"hello")"));
  auto pw = result(host, "gui_act", R"({"args":{"ref":")" + secret + R"(","action":"set_value","value":"hunter2"}})");
  EXPECT_THAT(std::string(pw.as_string()), EndsWith("; read back unavailable"));
  EXPECT_TRUE(logged(*fixture, R"("widget":"secret","value":"hunter2")"));
  auto again = result(host, "gui_snapshot", R"({"args":{"pid":)" + std::to_string(pid) + "}}");
  EXPECT_THAT(std::string(again.at("text").as_string()), HasSubstr("=\"••••\""));
  EXPECT_THAT(std::string(again.at("text").as_string()), ::testing::Not(HasSubstr("hunter2")));

  // A sibling inserted in front: the reference still finds its button.
  result(host, "gui_act", R"({"args":{"ref":")" + insert + R"(","action":"press"}})");
  EXPECT_TRUE(logged(*fixture, R"("event":"inserted")"));
  result(host, "gui_act", R"({"args":{"ref":")" + press + R"(","action":"press"}})");
  EXPECT_TRUE(logged(*fixture, R"("event":"clicked","widget":"press")"));
  // A renamed button is stale.
  result(host, "gui_act", R"({"args":{"ref":")" + rename + R"(","action":"press"}})");
  EXPECT_TRUE(logged(*fixture, R"("event":"renamed")"));
  auto stale = host.error_of(host.call("gui_act", R"({"args":{"ref":")" + rename + R"(","action":"press"}})"));
  EXPECT_EQ(stale, rename + " is stale: the button \"Rename me\" it pointed to is no longer in the UI. Take a new "
                            "snapshot before acting.");
}

TEST(GuiDesktop, PageElementsOfAWebViewBelongToTheApplication) {
  Desktop desk;
  ASSERT_TRUE(desk.ready());
  int pid = 0;
  auto fixture = desk.fixture(pid, {}, {"--web", "Fixture"});
  ASSERT_GT(pid, 0);
  CmdHost host({}, desk.host_env());

  // The page is served by a web process of the fixture; it is no
  // application of its own.
  auto apps = result(host, "gui_apps", "{}");
  ASSERT_EQ(apps.as_array().size(), 1u) << json::serialize(apps);
  EXPECT_EQ(apps.as_array()[0].at("pid"), json::value(pid));

  auto snap = result(host, "gui_snapshot", R"({"args":{"pid":)" + std::to_string(pid) + "}}");
  const std::string text(snap.at("text").as_string());
  const std::string press = ref_in(text, "button \"Web press\"");
  const std::string field = ref_in(text, "textfield \"Web field\"");
  ASSERT_FALSE(press.empty()) << text;
  ASSERT_FALSE(field.empty()) << text;
  EXPECT_THAT(text, ::testing::Not(::testing::ContainsRegex("\"[0-9]+\""))) << "object numbers as labels";
  for (const auto& ref : {press, field}) {
    auto info = result(host, "gui_describe", R"({"args":{"ref":")" + ref + "\"}}");
    EXPECT_EQ(info.at("pid"), json::value(pid)) << json::serialize(info);
    EXPECT_EQ(info.at("in_web"), json::value(true));
  }

  result(host, "gui_act", R"({"args":{"ref":")" + press + R"(","action":"press"}})");
  EXPECT_TRUE(logged(*fixture, R"({"event":"clicked","widget":"web-press"})"));
  auto typed = result(host, "gui_act", R"({"args":{"ref":")" + field + R"(","action":"type_text","value":"Grüße"}})");
  EXPECT_THAT(std::string(typed.as_string()), EndsWith("; read back ok"));
  EXPECT_TRUE(logged(*fixture, R"({"event":"text","widget":"web-field","value":"Grüße"})"));
}

TEST(GuiDesktop, PointerAndKeyboardInputArriveInAnyLayout) {
  Desktop desk;
  ASSERT_TRUE(desk.ready());
  int pid = 0;
  auto fixture = desk.fixture(pid);
  ASSERT_GT(pid, 0);
  CmdHost host({}, desk.host_env());
  auto snap = result(host, "gui_snapshot", R"({"args":{"pid":)" + std::to_string(pid) + "}}");
  const std::string text(snap.at("text").as_string());
  const std::string press = ref_in(text, "button \"Press me\"");
  const std::string name = ref_in(text, "textfield \"Name\"");
  ASSERT_FALSE(name.empty()) << text;

  auto click = result(host, "gui_input", R"({"args":{"action":"click","ref":")" + press + R"(","verify":false}})");
  EXPECT_THAT(std::string(click.at("message").as_string()), StartsWith("click @ ("));
  EXPECT_TRUE(logged(*fixture, R"("event":"clicked","widget":"press")"));

  result(host, "gui_input", R"({"args":{"action":"click","ref":")" + name + R"(","verify":false}})");
  // The click is not verified: keys typed before the field has the focus would go to the button.
  ASSERT_TRUE(logged(*fixture, R"("event":"focus","widget":"name")"));
  result(host, "gui_input", R"({"args":{"action":"type","text":"Grüße ✓ 😀","verify":false}})");
  EXPECT_TRUE(logged(*fixture, R"("widget":"name","value":"Grüße ✓ 😀")"));
  result(host, "gui_input", R"({"args":{"action":"key","text":"ctrl+a","verify":false}})");
  result(host, "gui_input", R"({"args":{"action":"type","text":"zy","verify":false}})");
  EXPECT_TRUE(logged(*fixture, R"("widget":"name","value":"zy")"));

  // A German layout swaps y and z: the text still arrives as written.
  shell_out(desk.prefix(), "setxkbmap de");
  result(host, "gui_input", R"({"args":{"action":"key","text":"ctrl+a","verify":false}})");
  result(host, "gui_input", R"({"args":{"action":"type","text":"zy@ß","verify":false}})");
  EXPECT_TRUE(logged(*fixture, R"("widget":"name","value":"zy@ß")"));
}

TEST(GuiDesktop, ABridgelessApplicationIsListedThroughX11AndActivated) {
  Desktop desk;
  ASSERT_TRUE(desk.ready());
  int pid = 0, bridged = 0;
  auto plain = desk.fixture(pid, {"NO_AT_BRIDGE=1"});
  auto other = desk.fixture(bridged);
  ASSERT_GT(pid, 0);
  ASSERT_GT(bridged, 0);
  CmdHost host({}, desk.host_env());
  auto apps = result(host, "gui_apps", "{}");
  std::string name;
  for (const auto& a : apps.as_array()) {
    if (a.at("pid") == json::value(pid)) name = std::string(a.at("name").as_string());
  }
  EXPECT_EQ(name, "qv-gui-fixture") << json::serialize(apps);
  auto snap = result(host, "gui_snapshot", R"({"args":{"pid":)" + std::to_string(pid) + "}}");
  EXPECT_THAT(std::string(snap.at("text").as_string()), StartsWith("window \"Fixture\" #"));
  EXPECT_EQ(snap.at("refs"), json::value(1));

  // Activation: the window manager puts the bridge-less window in front.
  auto front = result(host, "gui_activate", R"({"pid":)" + std::to_string(pid) + "}");
  EXPECT_EQ(front.at("pid"), json::value(pid));
  EXPECT_TRUE(front.at("window").is_null());
  std::string active;
  for (int i = 0; i < 40 && active != std::to_string(pid) + "\n"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    active = shell_out(desk.prefix(), "xdotool getactivewindow getwindowpid");
  }
  EXPECT_EQ(active, std::to_string(pid) + "\n");
  result(host, "gui_activate", R"({"pid":)" + std::to_string(bridged) + "}");
  for (int i = 0; i < 40 && active != std::to_string(bridged) + "\n"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    active = shell_out(desk.prefix(), "xdotool getactivewindow getwindowpid");
  }
  EXPECT_EQ(active, std::to_string(bridged) + "\n");
}

TEST(GuiDesktop, LaunchAnswersTheStartedProgramNotADecoy) {
  Desktop desk;
  ASSERT_TRUE(desk.ready());
  const auto share = std::filesystem::temp_directory_path() / ("qv-gui-share-" + std::to_string(getpid()));
  std::filesystem::create_directories(share / "applications");
  std::ofstream(share / "applications" / "qv-fixture.desktop")
      << "[Desktop Entry]\nType=Application\nName=Fixture App\nExec=" << QV_BINARY_DIR
      << "/qv-gui-fixture Launched %U\n";
  std::filesystem::copy_file(share / "applications" / "qv-fixture.desktop", share / "stray.desktop");
  auto env = desk.host_env();
  env["XDG_DATA_DIRS"] = share.string();
  env["XDG_DATA_HOME"] = (share / "none").string();
  CmdHost host({}, env);
  const int id = host.call("gui_launch", R"({"app":"Fixture App"})");
  // Another program of the same kind starts while the launch waits.
  int decoy = 0;
  auto other = desk.fixture(decoy);
  auto answer = host.answer(id);
  ASSERT_TRUE(answer.at("ok").as_bool()) << json::serialize(answer);
  const auto pid = answer.at("result").at("pid").to_number<int>();
  EXPECT_NE(pid, decoy);
  std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
  std::string args((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
  EXPECT_NE(args.find("Launched"), std::string::npos);
  EXPECT_EQ(host.error_of(host.call("gui_launch", R"({"app":")" + (share / "stray.desktop").string() + "\"}")),
            "desktop entries are launched only from an applications folder");
  ::kill(pid, SIGTERM);
  std::filesystem::remove_all(share);
}

TEST(GuiDesktop, ProbeReportsTheSession) {
  Desktop desk;
  ASSERT_TRUE(desk.ready());
  CmdHost host({}, desk.host_env());
  auto probe = result(host, "gui_probe", "{}");
  EXPECT_EQ(probe.at("available"), json::value(true)) << json::serialize(probe);
  EXPECT_EQ(probe.at("platform"), json::value("linux"));

  auto env = desk.host_env();
  env["WAYLAND_DISPLAY"] = "wayland-0";
  CmdHost wayland({}, env);
  auto w = result(wayland, "gui_probe", "{}");
  EXPECT_EQ(w.at("available"), json::value(false));
  EXPECT_THAT(std::string(w.at("note").as_string()), HasSubstr("X11"));

  // IsEnabled off: available, but the note says what it costs; the
  // permission request switches it on.
  shell_out(desk.prefix(), "dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus "
                           "org.freedesktop.DBus.Properties.Set string:org.a11y.Status string:IsEnabled "
                           "variant:boolean:false");
  auto off = result(host, "gui_probe", "{}");
  EXPECT_EQ(off.at("accessibility"), json::value(false));
  EXPECT_THAT(std::string(off.at("note").as_string()), HasSubstr("gui_request_permission"));
  EXPECT_EQ(result(host, "gui_request_permission", R"({"kind":"accessibility"})"), json::value(true));
  EXPECT_THAT(shell_out(desk.prefix(), "dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus "
                                       "org.freedesktop.DBus.Properties.Get string:org.a11y.Status string:IsEnabled"),
              HasSubstr("boolean true"));

  // A bus that cannot start the accessibility bus.
  const auto dir = std::filesystem::temp_directory_path() / ("qv-gui-bus-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "bus.conf") << "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
                                     "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
                                     "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
                                     "</busconfig>\n";
  SessionBus plain(SessionBus::Options{{}, dir / "bus.conf"});
  env = desk.host_env();
  env["DBUS_SESSION_BUS_ADDRESS"] = plain.address();
  CmdHost no_a11y({}, env);
  auto n = result(no_a11y, "gui_probe", "{}");
  EXPECT_EQ(n.at("available"), json::value(false));
  EXPECT_THAT(std::string(n.at("note").as_string()), StartsWith("Cannot connect to the accessibility service."));
  std::filesystem::remove_all(dir);

  // Without a display at all.
  env = desk.host_env();
  env["DISPLAY"] = "<unset>";
  CmdHost headless({}, env);
  auto h = result(headless, "gui_probe", "{}");
  EXPECT_EQ(h.at("available"), json::value(false));
  EXPECT_EQ(h.at("screen_recording"), json::value(false));
}

}  // namespace
}  // namespace qv::testing
