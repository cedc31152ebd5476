// scripts/netns-run gives its command what the guarded-network tests rely
// on: its own namespace with only the loopback interface, the test addresses
// on it, and the test hosts file.
#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "testing/netns.h"

namespace {

// Binds a listening socket on `address` and connects to it through the
// namespace's loopback; the error text, or "" on success.
std::string listen_and_connect(const std::string& address) {
  const bool v6 = address.find(':') != std::string::npos;
  sockaddr_storage ss{};
  socklen_t len;
  if (v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    if (::inet_pton(AF_INET6, address.c_str(), &a->sin6_addr) != 1) return "bad address";
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    if (::inet_pton(AF_INET, address.c_str(), &a->sin_addr) != 1) return "bad address";
    len = sizeof *a;
  }
  const int family = v6 ? AF_INET6 : AF_INET;
  int server = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int client = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  std::string error;
  if (::bind(server, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(server, 1) != 0 ||
      ::getsockname(server, reinterpret_cast<sockaddr*>(&ss), &len) != 0 ||
      ::connect(client, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
    error = std::strerror(errno);
  }
  ::close(client);
  ::close(server);
  return error;
}

std::string resolve(const char* name) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* res = nullptr;
  if (::getaddrinfo(name, nullptr, &hints, &res) != 0 || !res) return "";
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr, text, sizeof text);
  ::freeaddrinfo(res);
  return text;
}

TEST(NetnsRun, OwnNamespaceWithOnlyTheLoopbackInterface) {
  ASSERT_TRUE(qv::testing::in_test_netns());
  struct if_nameindex* names = ::if_nameindex();
  ASSERT_NE(names, nullptr);
  std::vector<std::string> interfaces;
  for (struct if_nameindex* n = names; n->if_index != 0; ++n) interfaces.emplace_back(n->if_name);
  ::if_freenameindex(names);
  EXPECT_EQ(interfaces, std::vector<std::string>({"lo"}));
}

TEST(NetnsRun, EveryTestAddressAcceptsConnections) {
  ASSERT_TRUE(qv::testing::in_test_netns());
  for (const auto* list : {&qv::testing::netns_public_addresses(), &qv::testing::netns_private_addresses()}) {
    for (const auto& address : *list) EXPECT_EQ(listen_and_connect(address), "") << address;
  }
}

TEST(NetnsRun, TheTestHostsFileNamesTheTestHosts) {
  ASSERT_TRUE(qv::testing::in_test_netns());
  EXPECT_EQ(resolve("probe.test"), "11.0.0.2");  // given with --host by the test's registration
  EXPECT_EQ(resolve("localhost"), "127.0.0.1");
  EXPECT_EQ(resolve("runsc-or-any-machine-name.invalid"), "");
}

}  // namespace
