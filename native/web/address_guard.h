// Which network addresses the web commands may contact: the local machine's
// names, the non-public ranges, and the rule that combines them with a
// caller's permission to reach the local machine.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::web {

// An IPv4 (first four bytes used) or IPv6 address.
struct IpAddress {
  bool v4 = true;
  std::array<std::uint8_t, 16> bytes{};

  bool operator==(const IpAddress&) const = default;
};

// A numeric address in its standard text form (no brackets), or none.
std::optional<IpAddress> parse_ip_address(std::string_view text);
// The standard text form: dotted decimal, or RFC 5952 compressed IPv6.
std::string ip_to_string(const IpAddress& a);

// "localhost", "::1" or a loopback literal, after dropping surrounding
// brackets and lower-casing; not sub-domains of localhost nor "localhost.".
bool is_localhost_name(std::string_view host);

// Loopback: 127.0.0.0/8 or exactly ::1.
bool is_loopback_ip(const IpAddress& a);

// Private, loopback, link-local, shared, documentation (IPv4), benchmarking,
// multicast, reserved and unspecified ranges. IPv6 forms that carry an IPv4
// address (mapped ::ffff:0:0/96, compatible ::a.b.c.d, NAT64 64:ff9b::/96
// and 64:ff9b:1::/48, 6to4 2002::/16) are judged by that address, since a
// gateway may deliver them to it.
bool is_non_public_ip(const IpAddress& a);

// Whether `a` must not be contacted for a URL whose host text is `host`:
// non-public addresses are refused, except that `allow_local` admits a
// loopback address when the URL itself names the local machine.
bool address_refused(const IpAddress& a, std::string_view host, bool allow_local);

}  // namespace qv::web
