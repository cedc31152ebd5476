#include "browser/devtools_port_owner.h"

#include <unistd.h>

#include <array>
#include <charconv>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/fs.h"

namespace qv::browser {

namespace {

constexpr std::string_view kListenState = "0A";

struct Listener {
  std::array<std::uint8_t, 16> address{};  // IPv4 in the first four bytes
  bool v6 = false;
  std::uint16_t port = 0;
  uid_t uid = 0;
};

std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

template <class T>
std::optional<T> parse_number(std::string_view s, int base) {
  T v{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// The kernel prints each 32-bit word of the address in host order, so the
// word's bytes in memory are the address bytes in network order.
bool parse_address(std::string_view hex, Listener& out) {
  if (hex.size() != 8 && hex.size() != 32) return false;
  out.v6 = hex.size() == 32;
  for (std::size_t w = 0; w * 8 < hex.size(); ++w) {
    auto word = parse_number<std::uint32_t>(hex.substr(w * 8, 8), 16);
    if (!word) return false;
    std::memcpy(out.address.data() + w * 4, &*word, 4);
  }
  return true;
}

std::vector<Listener> listeners_in(std::string_view table) {
  std::vector<Listener> out;
  bool header = true;
  while (!table.empty()) {
    const auto nl = table.find('\n');
    const std::string_view line = table.substr(0, nl);
    table = nl == std::string_view::npos ? std::string_view() : table.substr(nl + 1);
    if (std::exchange(header, false)) continue;
    const auto f = fields_of(line);
    if (f.size() < 8 || f[3] != kListenState) continue;
    const auto colon = f[1].find(':');
    if (colon == std::string_view::npos) continue;
    Listener l;
    auto port = parse_number<std::uint16_t>(f[1].substr(colon + 1), 16);
    auto uid = parse_number<uid_t>(f[7], 10);
    if (!port || !uid || !parse_address(f[1].substr(0, colon), l)) continue;
    l.port = *port;
    l.uid = *uid;
    out.push_back(l);
  }
  return out;
}

// Whether a connection to 127.0.0.1 can land on this listener.
bool catches_loopback_v4(const Listener& l) {
  const auto& a = l.address;
  if (!l.v6) return (a[0] == 127 && a[1] == 0 && a[2] == 0 && a[3] == 1) || (a[0] | a[1] | a[2] | a[3]) == 0;
  for (int i = 0; i < 10; ++i) {
    if (a[i] != 0) return false;
  }
  const bool any = (a[10] | a[11] | a[12] | a[13] | a[14] | a[15]) == 0;
  const bool mapped = a[10] == 0xff && a[11] == 0xff && a[12] == 127 && a[13] == 0 && a[14] == 0 && a[15] == 1;
  return any || mapped;
}

}  // namespace

bool loopback_listener_owned_by(std::string_view tcp, std::string_view tcp6, std::uint16_t port, uid_t uid) {
  bool found = false;
  for (std::string_view table : {tcp, tcp6}) {
    for (const auto& l : listeners_in(table)) {
      if (l.port != port || !catches_loopback_v4(l)) continue;
      if (l.uid != uid) return false;
      found = true;
    }
  }
  return found;
}

bool loopback_listener_is_ours(std::uint16_t port) {
  // A table that cannot be read (no IPv6, for one) simply lists nothing.
  auto tcp = core::read_whole_file("/proc/net/tcp");
  auto tcp6 = core::read_whole_file("/proc/net/tcp6");
  return loopback_listener_owned_by(tcp ? *tcp : std::string(), tcp6 ? *tcp6 : std::string(), port, ::geteuid());
}

}  // namespace qv::browser
