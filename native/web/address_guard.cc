/*
 * Parses numeric addresses, sorts them into public and non-public, and decides whether a URL may
 * reach one. IPv4 addresses become 32-bit numbers matched against a prefix table. IPv6 addresses
 * pass their own prefix checks first, and one that carries an IPv4 address is then judged by the
 * same table. address_refused combines that verdict with the host text and the caller's
 * permission; no function here keeps state between calls.
 */
#include "web/address_guard.h"

#include <arpa/inet.h>

#include <cstring>

#include "core/curl_headers.h"

namespace qv::web {
namespace {

std::uint32_t v4_value(const std::uint8_t* b) {
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

bool in_v4(std::uint32_t a, std::uint32_t net, int bits) {
  const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
  return (a & mask) == (net & mask);
}

constexpr std::uint32_t v4(int a, int b, int c, int d) {
  return (std::uint32_t(a) << 24) | (std::uint32_t(b) << 16) | (std::uint32_t(c) << 8) | std::uint32_t(d);
}

bool non_public_v4(std::uint32_t a) {
  struct Range {
    std::uint32_t net;
    int bits;
  };
  static constexpr Range kRanges[] = {
      {v4(0, 0, 0, 0), 8},      {v4(10, 0, 0, 0), 8},     {v4(100, 64, 0, 0), 10}, {v4(127, 0, 0, 0), 8},
      {v4(169, 254, 0, 0), 16}, {v4(172, 16, 0, 0), 12},  {v4(192, 0, 0, 0), 24},  {v4(192, 0, 2, 0), 24},
      {v4(192, 168, 0, 0), 16}, {v4(198, 18, 0, 0), 15},  {v4(198, 51, 100, 0), 24}, {v4(203, 0, 113, 0), 24},
      {v4(224, 0, 0, 0), 4},    {v4(240, 0, 0, 0), 4},
  };
  for (const Range& r : kRanges) {
    if (in_v4(a, r.net, r.bits)) return true;
  }
  return false;
}

bool all_zero(const std::uint8_t* b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (b[i] != 0) return false;
  }
  return true;
}

// The IPv4 address an IPv6 address carries for delivery, if any.
std::optional<std::uint32_t> embedded_v4(const std::array<std::uint8_t, 16>& b) {
  static constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  static constexpr std::uint8_t kNat64[12] = {0, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0};
  static constexpr std::uint8_t kNat64Local[6] = {0, 0x64, 0xff, 0x9b, 0, 1};
  if (std::memcmp(b.data(), kMapped, 12) == 0) return v4_value(b.data() + 12);
  if (all_zero(b.data(), 12)) return v4_value(b.data() + 12);  // compatible form (:: and ::1 are judged before)
  if (std::memcmp(b.data(), kNat64, 12) == 0) return v4_value(b.data() + 12);
  if (std::memcmp(b.data(), kNat64Local, 6) == 0) return v4_value(b.data() + 12);
  // The IPv4 address follows the two prefix bytes: 2002:0a00:0005::1 yields 10.0.0.5.
  if (b[0] == 0x20 && b[1] == 0x02) return v4_value(b.data() + 2);  // 6to4
  return std::nullopt;
}

}  // namespace

std::optional<IpAddress> parse_ip_address(std::string_view text) {
  const std::string s(text);
  IpAddress a;
  // The IPv4 form fills four bytes and leaves the rest zero, so the defaulted comparison of two
  // equal addresses holds.
  if (::inet_pton(AF_INET, s.c_str(), a.bytes.data()) == 1) {
    a.v4 = true;
    return a;
  }
  if (::inet_pton(AF_INET6, s.c_str(), a.bytes.data()) == 1) {
    a.v4 = false;
    return a;
  }
  return std::nullopt;
}

std::string ip_to_string(const IpAddress& a) {
  char buf[INET6_ADDRSTRLEN] = {0};
  ::inet_ntop(a.v4 ? AF_INET : AF_INET6, a.bytes.data(), buf, sizeof buf);
  return buf;
}

bool is_loopback_ip(const IpAddress& a) {
  if (a.v4) return a.bytes[0] == 127;
  return all_zero(a.bytes.data(), 15) && a.bytes[15] == 1;
}

bool is_localhost_name(std::string_view host) {
  while (!host.empty() && host.front() == '[') host.remove_prefix(1);
  while (!host.empty() && host.back() == ']') host.remove_suffix(1);
  const std::string lower = core::ascii_lower(host);
  if (lower == "localhost" || lower == "::1") return true;
  auto ip = parse_ip_address(lower);
  return ip && is_loopback_ip(*ip);
}

bool is_non_public_ip(const IpAddress& a) {
  if (a.v4) return non_public_v4(v4_value(a.bytes.data()));
  const auto& b = a.bytes;
  if (all_zero(b.data(), 15) && (b[15] == 0 || b[15] == 1)) return true;  // :: and ::1
  if (b[0] == 0xff) return true;                                           // multicast
  if ((b[0] & 0xfe) == 0xfc) return true;                                  // unique local
  // The mask keeps the top two bits of the second byte: febf passes, fec0 does not.
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return true;                  // link-local
  if (auto inner = embedded_v4(b)) return non_public_v4(*inner);
  return false;
}

bool address_refused(const IpAddress& a, std::string_view host, bool allow_local) {
  const bool np = is_non_public_ip(a);
  // Public addresses leave here as allowed, whatever the flag says; without allow_local every
  // non-public one is refused.
  if (!allow_local || !np) return np;
  if (is_loopback_ip(a)) return !is_localhost_name(host);
  return true;
}

}  // namespace qv::web
