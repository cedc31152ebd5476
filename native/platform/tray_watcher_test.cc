#include "platform/tray_watcher.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/platform_info.h"
#include "platform/linux_probe.h"
#include "testing/scoped_env.h"
#include "testing/session_bus.h"
#include "testing/temp_dir.h"

#ifndef QV_BINARY_DIR
#error "QV_BINARY_DIR must name the build folder holding qv-fake-sni-watcher"
#endif

namespace qv::platform {
namespace {

namespace fs = std::filesystem;
using qv::testing::ScopedEnv;
using qv::testing::SessionBus;
using qv::testing::TempDir;
using qv::testing::TestChild;

const std::string kFakeWatcher = QV_BINARY_DIR "/qv-fake-sni-watcher";

// A private session bus; `listen` overrides where it listens.
class Bus : public SessionBus {
 public:
  explicit Bus(const std::string& listen = {}) : SessionBus(Options{listen, {}, {}}) {}

  // A fake watcher on this bus; null when it did not come up.
  std::unique_ptr<TestChild> watcher(bool host) const {
    auto child = TestChild::start({kFakeWatcher, host ? "--host" : "--no-host"}, 1,
                                  {"DBUS_SESSION_BUS_ADDRESS=" + address()});
    if (!child || child->read_line() != "ready") return nullptr;
    return child;
  }
};

class TrayWatcher : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kFakeWatcher)) << kFakeWatcher << " is not built";
    ASSERT_FALSE(bus_.address().empty()) << "dbus-daemon did not start";
  }
  bool probe_says_tray() const { return linux_probe().facts().has_tray; }

  Bus bus_;
  ScopedEnv runtime_dir_{"XDG_RUNTIME_DIR", std::nullopt};
  ScopedEnv address_{"DBUS_SESSION_BUS_ADDRESS", bus_.address()};
};

TEST_F(TrayWatcher, OnlyAWatcherWithARegisteredHostCounts) {
  EXPECT_FALSE(tray_host_registered(bus_.address())) << "no watcher";
  EXPECT_FALSE(probe_says_tray()) << "no watcher";
  {
    auto watcher = bus_.watcher(false);
    ASSERT_NE(watcher, nullptr);
    EXPECT_FALSE(tray_host_registered(bus_.address())) << "watcher without host";
    EXPECT_FALSE(probe_says_tray()) << "watcher without host";
  }
  auto watcher = bus_.watcher(true);
  ASSERT_NE(watcher, nullptr);
  EXPECT_TRUE(tray_host_registered(bus_.address()));
  EXPECT_TRUE(probe_says_tray());
  EXPECT_TRUE(core::platform_capabilities_record(linux_probe().facts()).at("hasTray").as_bool());

  watcher->stop();
  EXPECT_FALSE(probe_says_tray()) << "watcher gone";
}

TEST_F(TrayWatcher, EachCheckUsesTheBusNamedAtThatMoment) {
  auto watcher = bus_.watcher(true);
  ASSERT_NE(watcher, nullptr);
  Bus other;
  ASSERT_FALSE(other.address().empty());

  EXPECT_TRUE(probe_says_tray());
  address_.set(other.address());
  EXPECT_FALSE(probe_says_tray());
  address_.set(bus_.address());
  EXPECT_TRUE(probe_says_tray());
  address_.set(std::nullopt);
  EXPECT_FALSE(probe_says_tray());
}

TEST(TrayBusAddress, FallsBackToAnExistingPerUserSocketOnly) {
  TempDir runtime;
  ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  ScopedEnv runtime_dir("XDG_RUNTIME_DIR", runtime.path().string());
  EXPECT_EQ(session_bus_address(), std::nullopt) << "no bus socket";

  std::ofstream(runtime.path() / "bus") << "not a socket";
  EXPECT_EQ(session_bus_address(), std::nullopt) << "regular file";
  fs::remove(runtime.path() / "bus");

  runtime_dir.set("relative/dir");
  EXPECT_EQ(session_bus_address(), std::nullopt) << "relative runtime folder";
  runtime_dir.set(runtime.path().string());

  Bus bus("unix:path=" + (runtime.path() / "bus").string());
  ASSERT_FALSE(bus.address().empty());
  EXPECT_EQ(session_bus_address(), "unix:path=" + (runtime.path() / "bus").string());
  auto watcher = bus.watcher(true);
  ASSERT_NE(watcher, nullptr);
  EXPECT_TRUE(linux_probe().facts().has_tray);

  address.set("unix:path=/nonexistent/bus");
  EXPECT_EQ(session_bus_address(), "unix:path=/nonexistent/bus") << "the variable wins";
  EXPECT_FALSE(linux_probe().facts().has_tray);
}

TEST(TrayHostRegistered, UnusableAddressesAreFalse) {
  TempDir dir;
  for (const std::string& address :
       {"unix:path=" + (dir.path() / "nothing-here").string(), std::string("not an address"),
        std::string("tcp:host=127.0.0.1,port=1"), std::string("")}) {
    EXPECT_FALSE(tray_host_registered(address)) << address;
  }
}

// A socket that accepts connections and never says a word: the check must
// give up within its budget instead of waiting for the bus forever.
TEST(TrayHostRegistered, SilentBusIsFalse) {
  TempDir dir;
  const std::string path = (dir.path() / "silent").string();
  struct Fd {
    int fd;
    ~Fd() { ::close(fd); }
  } listener{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  const int fd = listener.fd;
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 4), 0);

  EXPECT_FALSE(tray_host_registered("unix:path=" + path, std::chrono::milliseconds(200)));
}

}  // namespace
}  // namespace qv::platform
