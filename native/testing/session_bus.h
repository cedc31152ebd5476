// Test support: a private D-Bus session bus, and one with an unlocked GNOME
// Keyring on it for the secret store.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "testing/test_child.h"

namespace qv::testing {

// A dbus-daemon of its own; `address()` stays empty when it did not start.
class SessionBus {
 public:
  struct Options {
    std::string listen;                  // overrides where it listens
    std::filesystem::path config_file;   // replaces the standard session configuration
    std::vector<std::string> env;        // "NAME=value" for the daemon and what it activates
  };
  SessionBus() : SessionBus(Options{}) {}
  explicit SessionBus(const Options& o) {
    std::vector<std::string> argv{program("dbus-daemon")};
    argv.push_back(o.config_file.empty() ? "--session" : "--config-file=" + o.config_file.string());
    for (const char* a : {"--nofork", "--nopidfile", "--print-address=3"}) argv.emplace_back(a);
    if (!o.listen.empty()) argv.push_back("--address=" + o.listen);
    daemon_ = TestChild::start(argv, 3, o.env);
    if (daemon_) address_ = daemon_->read_line().value_or("");
  }
  const std::string& address() const { return address_; }

 private:
  std::unique_ptr<TestChild> daemon_;
  std::string address_;
};

// A private bus with an unlocked GNOME Keyring on it, both ended with their
// process groups when the object goes away. The keyring keeps its files under
// `home`. The bus has no service activation, so only the keyring started here
// can own the Secret Service name.
class KeyringSession {
 public:
  explicit KeyringSession(const std::filesystem::path& home) : bus_(bus_options(home)) {
    if (bus_.address().empty()) return;
    std::filesystem::create_directories(home / "run");
    std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);
    // The password arrives on standard input, as a login manager gives it.
    keyring_ = TestChild::start(
        {"/bin/sh", "-c",
         "printf %s test-keyring-password | exec " + program("gnome-keyring-daemon") +
             " --foreground --unlock --components=secrets"},
        1,
        {"DBUS_SESSION_BUS_ADDRESS=" + bus_.address(), "HOME=" + home.string(),
         "XDG_RUNTIME_DIR=" + (home / "run").string(), "XDG_DATA_HOME=" + (home / ".local/share").string(),
         "XDG_CONFIG_HOME=" + (home / ".config").string()});
  }
  bool started() const { return !bus_.address().empty() && keyring_ != nullptr; }
  const std::string& address() const { return bus_.address(); }

 private:
  static SessionBus::Options bus_options(const std::filesystem::path& home) {
    const auto conf = home / "bus.conf";
    std::ofstream(conf) << "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>"
                           "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    return SessionBus::Options{{}, conf, {}};
  }
  SessionBus bus_;
  std::unique_ptr<TestChild> keyring_;
};

}  // namespace qv::testing
