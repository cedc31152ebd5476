#include "browser/browser_locations.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>

#include <gtest/gtest.h>

#include "browser/devtools_port_owner.h"
#include "core/json.h"

#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace qv::browser {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using qv::testing::ScopedEnv;
using qv::testing::TempDir;

class BrowserLocations : public ::testing::Test {
 protected:
  fs::path exe(const std::string& dir, const std::string& name, const std::string& body = "#!/bin/sh\nexit 0\n") {
    return tmp_.write(dir + "/" + name, body, 0755);
  }
  TempDir tmp_{"qv-browser-loc"};
  ScopedEnv home_{"HOME", tmp_.path().string()};
};

TEST_F(BrowserLocations, FirstCandidateInOrderOnePerKind) {
  exe("a", "chromium");
  exe("b", "microsoft-edge");
  exe("b", "google-chrome");
  exe("b", "chromium-browser");
  ScopedEnv path("PATH", (tmp_ / "a").string() + ":relative/dir:" + (tmp_ / "b").string());
  EXPECT_EQ(find_browser_executable(), tmp_ / "b/google-chrome");
  std::vector<std::string> kinds;
  for (const auto& f : installed_browsers()) kinds.push_back(f.kind + "=" + f.path.filename().string());
  EXPECT_EQ(kinds, (std::vector<std::string>{"chrome=google-chrome", "edge=microsoft-edge", "chromium=chromium"}));
}

TEST_F(BrowserLocations, RelativePathEntriesAreNeverSearched) {
  exe("rel", "chromium");
  exe("abs", "brave-browser");
  const fs::path cwd = fs::current_path();
  fs::current_path(tmp_.path());
  ScopedEnv path("PATH", "rel:./rel::" + (tmp_ / "abs").string());
  const auto found = find_browser_executable();
  const auto all = installed_browsers();
  fs::current_path(cwd);
  EXPECT_EQ(found, tmp_ / "abs/brave-browser");
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].kind, "brave");
}

TEST_F(BrowserLocations, SnapConfinedBrowsersAreSkipped) {
  exe("snap/bin", "google-chrome");
  fs::create_directories(tmp_ / "bin");
  exe("wrap", "microsoft-edge", "#!/bin/sh\nexec /snap/bin/microsoft-edge \"$@\"\n");
  exe("wrap", "chromium");
  ScopedEnv path("PATH", (tmp_ / "wrap").string());
  EXPECT_TRUE(is_snap_confined(tmp_ / "wrap/microsoft-edge"));
  EXPECT_FALSE(is_snap_confined(tmp_ / "wrap/chromium"));
  EXPECT_EQ(find_browser_executable(), tmp_ / "wrap/chromium");
  ScopedEnv none("PATH", (tmp_ / "bin").string());
  EXPECT_EQ(find_browser_executable(), std::nullopt);
}

struct PortFileCase {
  const char* text;
  int port;  // -1: unusable
  const char* path;
};

class DevToolsPortFile : public ::testing::TestWithParam<PortFileCase> {};

TEST_P(DevToolsPortFile, Reads) {
  const auto& c = GetParam();
  TempDir dir("qv-port-file");
  dir.write("DevToolsActivePort", c.text);
  const auto e = read_devtools_active_port(dir.path());
  if (c.port < 0) {
    EXPECT_FALSE(e) << c.text;
    return;
  }
  ASSERT_TRUE(e) << c.text;
  EXPECT_EQ(e->port, c.port);
  EXPECT_EQ(e->ws_path, c.path);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, DevToolsPortFile,
    ::testing::Values(PortFileCase{"9222\r\n/devtools/browser/abc\r\n", 9222, "/devtools/browser/abc"},
                      PortFileCase{"  +9222 \n/p\n", 9222, "/p"}, PortFileCase{"09222\n/p", 9222, "/p"},
                      PortFileCase{"0\n\n", 0, ""}, PortFileCase{"65535\n /p \nextra\n", 65535, "/p"},
                      PortFileCase{"65536\n/p\n", -1, ""}, PortFileCase{"-1\n/p\n", -1, ""},
                      PortFileCase{"+\n/p\n", -1, ""}, PortFileCase{"\n/p\n", -1, ""},
                      PortFileCase{"92 22\n/p\n", -1, ""}, PortFileCase{"9222\n", -1, ""},
                      PortFileCase{"9222", -1, ""}, PortFileCase{"9222\n\xff\xfe\n", -1, ""}));

TEST_F(BrowserLocations, UserProfilesInOrderFirstUsableWins) {
  ScopedEnv config("XDG_CONFIG_HOME", (tmp_ / "cfg").string());
  tmp_.write("cfg/google-chrome/DevToolsActivePort", "9222\n");  // no second line
  tmp_.write("cfg/microsoft-edge/DevToolsActivePort", "9333\n/devtools/browser/e\n");
  tmp_.write("cfg/chromium/DevToolsActivePort", "9444\n/devtools/browser/c\n");
  auto e = user_devtools_port();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->profile, tmp_ / "cfg/microsoft-edge");
  EXPECT_EQ(e->port, 9333);
  EXPECT_EQ(e->ws_path, "/devtools/browser/e");

  ScopedEnv relative("XDG_CONFIG_HOME", "cfg");  // not absolute: ~/.config
  tmp_.write(".config/BraveSoftware/Brave-Browser/DevToolsActivePort", "1\n/b\n");
  e = user_devtools_port();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->profile, tmp_ / ".config/BraveSoftware/Brave-Browser");
}

struct MergeCase {
  const char* base;
  const char* patch;
  const char* want;
};

class MergeJson : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MergeJson, Merges) {
  const auto& c = GetParam();
  json::value base = json::parse(c.base);
  merge_json_into(base, json::parse(c.patch));
  EXPECT_EQ(core::to_json(base), c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MergeJson,
    ::testing::Values(MergeCase{R"({"a":{"c":2},"d":3})", R"({"a":{"b":1}})", R"({"a":{"c":2,"b":1},"d":3})"},
                      MergeCase{R"({"a":{"c":2}})", R"({"a":1})", R"({"a":1})"},
                      MergeCase{R"({"a":1})", R"({"a":{"b":{"c":true}}})", R"({"a":{"b":{"c":true}}})"},
                      MergeCase{R"([1,2])", R"({"a":1})", R"({"a":1})"},
                      MergeCase{R"({"a":[1,2]})", R"({"a":[3]})", R"({"a":[3]})"},
                      MergeCase{R"({"a":{"x":{"y":1,"z":2}}})", R"({"a":{"x":{"y":0}}})",
                                R"({"a":{"x":{"y":0,"z":2}}})"},
                      MergeCase{R"({"a":1})", R"(5)", R"(5)"}));

struct CookieCase {
  const char* cookie;
  const char* want;
};

class CookieParams : public ::testing::TestWithParam<CookieCase> {};

TEST_P(CookieParams, Builds) {
  const auto& c = GetParam();
  json::array in;
  in.push_back(json::parse(c.cookie));
  EXPECT_EQ(core::to_json(set_cookie_params(in)), std::string("[") + c.want + "]");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CookieParams,
    ::testing::Values(
        CookieCase{R"({"name":"s","value":"v","domain":".a.test","path":"/","secure":true,"httpOnly":false,)"
                   R"("sameSite":"Lax","expires":1893456000.5,"size":9,"session":false})",
                   R"({"name":"s","value":"v","domain":".a.test","path":"/","secure":true,"httpOnly":false,)"
                   R"("sameSite":"Lax","expires":1893456000.5})"},
        CookieCase{R"({"name":"s","expires":-1})",
                   R"({"name":"s","value":null,"domain":null,"path":null,"secure":null,"httpOnly":null})"},
        CookieCase{R"({"name":"s","expires":0,"sameSite":7})",
                   R"({"name":"s","value":null,"domain":null,"path":null,"secure":null,"httpOnly":null})"},
        CookieCase{R"({"value":3,"expires":5})",
                   R"({"name":null,"value":3,"domain":null,"path":null,"secure":null,"httpOnly":null,"expires":5})"},
        CookieCase{R"("not a cookie")",
                   R"({"name":null,"value":null,"domain":null,"path":null,"secure":null,"httpOnly":null})"}));

// /proc/net/tcp and tcp6 as the kernel writes them (little-endian words).
constexpr const char* kTcpHeader =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
std::string tcp_line(const char* local, const char* state, int uid) {
  return std::string("   0: ") + local + " 00000000:0000 " + state + " 00000000:00000000 00:00000000 00000000  " +
         std::to_string(uid) + "        0 12345 1 0000000000000000 100 0 0 10 0\n";
}

struct OwnerCase {
  const char* name;
  std::string tcp;
  std::string tcp6;
  bool ours;
};

class LoopbackListener : public ::testing::TestWithParam<OwnerCase> {};

TEST_P(LoopbackListener, Decides) {
  const auto& c = GetParam();
  EXPECT_EQ(loopback_listener_owned_by(kTcpHeader + c.tcp, kTcpHeader + c.tcp6, 9222, 1000), c.ours) << c.name;
}

// 9222 is 0x2406.
INSTANTIATE_TEST_SUITE_P(
    Tables, LoopbackListener,
    ::testing::Values(
        OwnerCase{"ours on 127.0.0.1", tcp_line("0100007F:2406", "0A", 1000), "", true},
        OwnerCase{"another user's", tcp_line("0100007F:2406", "0A", 65534), "", false},
        OwnerCase{"nothing listening", "", "", false},
        OwnerCase{"a connection, not a listener", tcp_line("0100007F:2406", "01", 1000), "", false},
        OwnerCase{"another port", tcp_line("0100007F:2407", "0A", 1000), "", false},
        OwnerCase{"ours, but another user's wildcard", tcp_line("0100007F:2406", "0A", 1000) +
                      tcp_line("00000000:2406", "0A", 65534), "", false},
        OwnerCase{"another address only", tcp_line("0200007F:2406", "0A", 65534), "", false},
        OwnerCase{"another user's on ::", tcp_line("0100007F:2406", "0A", 1000),
                  tcp_line("00000000000000000000000000000000:2406", "0A", 65534), false},
        OwnerCase{"another user's on ::ffff:127.0.0.1", "",
                  tcp_line("0000000000000000FFFF00000100007F:2406", "0A", 65534), false},
        OwnerCase{"ours on ::", "", tcp_line("00000000000000000000000000000000:2406", "0A", 1000), true},
        OwnerCase{"another user's on ::1 does not take IPv4", tcp_line("0100007F:2406", "0A", 1000),
                  tcp_line("00000000000000000000000001000000:2406", "0A", 65534), true},
        OwnerCase{"garbage lines", "garbage\n" + tcp_line("zz:2406", "0A", 65534) + tcp_line("0100007F:2406", "0A", 1000),
                  "", true}),
    [](const auto& info) {
      std::string n;
      for (char ch : std::string(info.param.name)) n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return n;
    });

TEST(LoopbackListenerLive, SeesOwnSocketAndNothingElse) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  const std::uint16_t port = ntohs(a.sin_port);
  EXPECT_FALSE(loopback_listener_is_ours(port)) << "bound but not listening";
  ASSERT_EQ(::listen(fd, 1), 0);
  EXPECT_TRUE(loopback_listener_is_ours(port));
  ::close(fd);
  EXPECT_FALSE(loopback_listener_is_ours(port));
}

}  // namespace
}  // namespace qv::browser
