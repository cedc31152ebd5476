// Test support for tests labelled netns: they run inside scripts/netns-run,
// which gives them network and mount namespaces of their own with the test
// addresses on the loopback interface and a test hosts file. Started any
// other way they fail (never skip) with the reason.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace qv::testing {

// The test addresses scripts/netns-run --addresses puts on the loopback
// interface: public-looking hosts first, then private and shared ones.
inline const std::vector<std::string>& netns_public_addresses() {
  static const std::vector<std::string> a{"11.0.0.1", "11.0.0.2", "11.0.0.3", "11.0.0.4", "11.0.0.5",
                                          "11.0.0.6", "11.0.0.7", "11.0.0.8", "11.0.0.9"};
  return a;
}
inline const std::vector<std::string>& netns_private_addresses() {
  static const std::vector<std::string> a{"10.0.0.5", "192.168.1.20", "100.64.0.1", "2001:db8::10", "fd00::5"};
  return a;
}

// Success inside a namespace made by scripts/netns-run; otherwise the failure
// "network namespaces unavailable: <reason>".
inline ::testing::AssertionResult in_test_netns() {
  const char* marker = std::getenv("QV_NETNS");
  if (!marker || std::string(marker) != "1") {
    return ::testing::AssertionFailure() << "network namespaces unavailable: not started through scripts/netns-run";
  }
  char mine[128] = {};
  const ssize_t n = ::readlink("/proc/self/ns/net", mine, sizeof mine - 1);
  const char* outer = std::getenv("QV_NETNS_OUTER");
  if (n <= 0 || !outer || std::string(mine, static_cast<std::size_t>(n)) == outer) {
    return ::testing::AssertionFailure() << "network namespaces unavailable: still in the namespace it started in";
  }
  return ::testing::AssertionSuccess();
}

}  // namespace qv::testing
