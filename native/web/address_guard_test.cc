/*
 * Checks the address ranges, the local-name rule, the combined refusal and the text conversion.
 * The first three are tables that feed parameterised tests, one run for each row, so a new case
 * only needs a new row. Many rows sit on either side of a range border, where a wrong prefix
 * length would show.
 */
#include "web/address_guard.h"

#include <gtest/gtest.h>

namespace qv::web {
namespace {

struct AddressCase {
  const char* address;
  bool non_public;
};

// Adds no set-up; it ties the row type to a suite name, which TEST_P and the instantiation below
// must both use.
class NonPublicTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P(NonPublicTest, JudgesTheAddress) {
  auto ip = parse_ip_address(GetParam().address);
  // ASSERT ends this row when the text does not parse, since the next line dereferences the
  // optional. The address is printed because the row's text is what identifies a failure.
  ASSERT_TRUE(ip) << GetParam().address;
  EXPECT_EQ(is_non_public_ip(*ip), GetParam().non_public) << GetParam().address;
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, NonPublicTest,
    ::testing::Values(
        AddressCase{"0.0.0.0", true}, AddressCase{"0.255.1.1", true}, AddressCase{"10.0.0.5", true},
        AddressCase{"9.255.255.255", false}, AddressCase{"11.0.0.1", false},
        // shared address space 100.64.0.0/10, both borders
        AddressCase{"100.63.255.255", false}, AddressCase{"100.64.0.0", true}, AddressCase{"100.64.0.1", true},
        AddressCase{"100.127.255.255", true}, AddressCase{"100.128.0.1", false},
        AddressCase{"127.0.0.1", true}, AddressCase{"127.255.0.9", true}, AddressCase{"169.254.1.1", true},
        AddressCase{"172.15.255.255", false}, AddressCase{"172.16.0.0", true}, AddressCase{"172.31.255.255", true},
        AddressCase{"172.32.0.0", false},
        // the whole of 192.0.0.0/24, and its neighbours
        AddressCase{"192.0.0.0", true}, AddressCase{"192.0.0.9", true}, AddressCase{"192.0.0.255", true},
        AddressCase{"192.0.1.0", false}, AddressCase{"192.0.2.7", true}, AddressCase{"192.168.1.20", true},
        AddressCase{"198.17.255.255", false}, AddressCase{"198.18.0.1", true}, AddressCase{"198.19.255.255", true},
        AddressCase{"198.20.0.0", false}, AddressCase{"198.51.100.1", true}, AddressCase{"203.0.113.5", true},
        AddressCase{"224.0.0.1", true}, AddressCase{"239.255.255.255", true}, AddressCase{"240.0.0.1", true},
        AddressCase{"255.255.255.255", true}, AddressCase{"8.8.8.8", false},
        // IPv6 table
        AddressCase{"::", true}, AddressCase{"::1", true}, AddressCase{"ff02::1", true}, AddressCase{"fc00::1", true},
        AddressCase{"fd00::5", true}, AddressCase{"fe80::1", true}, AddressCase{"febf::1", true},
        AddressCase{"fec0::1", false}, AddressCase{"2001:db8::1", false}, AddressCase{"2606:4700::1111", false},
        // forms that carry an IPv4 address are judged by it
        AddressCase{"::ffff:10.1.2.3", true}, AddressCase{"::ffff:8.8.8.8", false},
        AddressCase{"::ffff:127.0.0.1", true}, AddressCase{"::10.0.0.5", true}, AddressCase{"::8.8.8.8", false},
        AddressCase{"::127.0.0.1", true}, AddressCase{"64:ff9b::10.0.0.1", true}, AddressCase{"64:ff9b::8.8.4.4", false},
        AddressCase{"64:ff9b:1::192.168.0.1", true}, AddressCase{"64:ff9b:1::1.1.1.1", false},
        AddressCase{"2002:0a00:0005::1", true}, AddressCase{"2002:7f00:0001::", true},
        AddressCase{"2002:0808:0808::1", false}));

struct LocalCase {
  const char* host;
  bool local;
};

class LocalhostNameTest : public ::testing::TestWithParam<LocalCase> {};

TEST_P(LocalhostNameTest, NamesTheLocalMachine) {
  EXPECT_EQ(is_localhost_name(GetParam().host), GetParam().local) << GetParam().host;
}

INSTANTIATE_TEST_SUITE_P(Names, LocalhostNameTest,
                         ::testing::Values(LocalCase{"localhost", true}, LocalCase{"LocalHost", true},
                                           LocalCase{"[::1]", true}, LocalCase{"::1", true},
                                           LocalCase{"127.0.0.1", true}, LocalCase{"127.9.9.9", true},
                                           LocalCase{"localhost.", false}, LocalCase{"dev.localhost", false},
                                           LocalCase{"10.0.0.1", false}, LocalCase{"[::2]", false},
                                           LocalCase{"example.com", false}, LocalCase{"", false}));

// The address and the host are separate fields, so a row can pair a name with an address it would
// not normally resolve to.
struct RefusalCase {
  const char* address;
  const char* host;
  bool allow_local;
  bool refused;
};

class AddressRefusedTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(AddressRefusedTest, CombinesRangeAndPermission) {
  const auto& c = GetParam();
  auto ip = parse_ip_address(c.address);
  ASSERT_TRUE(ip);
  EXPECT_EQ(address_refused(*ip, c.host, c.allow_local), c.refused) << c.address << " for " << c.host;
}

INSTANTIATE_TEST_SUITE_P(
    AllowLocal, AddressRefusedTest,
    ::testing::Values(RefusalCase{"127.0.0.1", "localhost", false, true},
                      RefusalCase{"127.0.0.1", "localhost", true, false},
                      RefusalCase{"127.0.0.1", "127.0.0.1", true, false},
                      RefusalCase{"::1", "[::1]", true, false},
                      // a loopback answer for a name that is not a localhost name
                      RefusalCase{"127.0.0.1", "dev.localhost", true, true},
                      RefusalCase{"192.168.1.20", "192.168.1.20", true, true},
                      RefusalCase{"10.0.0.1", "localhost", true, true},
                      RefusalCase{"11.0.0.1", "example.com", false, false},
                      RefusalCase{"11.0.0.1", "localhost", true, false}));

TEST(IpAddressTest, TextFormsRoundTrip) {
  for (const char* text : {"10.0.0.5", "2001:db8::10", "::ffff:10.1.2.3", "fd00::5"}) {
    auto ip = parse_ip_address(text);
    ASSERT_TRUE(ip) << text;
    EXPECT_EQ(ip_to_string(*ip), text);
  }
  // Brackets belong to URL syntax; is_localhost_name strips them itself before parsing.
  EXPECT_FALSE(parse_ip_address("[::1]"));
  // A leading zero is ambiguous, since 010 could be read as ten or as octal eight, so the text is
  // rejected rather than interpreted.
  EXPECT_FALSE(parse_ip_address("010.0.0.1"));
  EXPECT_FALSE(parse_ip_address("example.com"));
}

}  // namespace
}  // namespace qv::web
