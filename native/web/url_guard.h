// The two guards every web read passes: `check_fetch_url` turns the caller's
// text into a checked http(s) URL, `check_fetch_host` decides before each
// request (redirect hops included) whether its host may be contacted, and
// answers the addresses it checked so the connection goes to those only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "core/url.h"
#include "web/address_guard.h"

namespace qv::web {

inline constexpr std::size_t kMaxUrlBytes = 2000;

// Name lookups, behind an interface so tests can script what a name
// resolves to. Blocking; answers the addresses in the resolver's order
// (duplicates kept) or the system's error description.
class Resolver {
 public:
  virtual ~Resolver() = default;
  virtual core::Result<std::vector<IpAddress>> resolve(const std::string& host, std::uint16_t port) = 0;
};

// getaddrinfo.
class SystemResolver final : public Resolver {
 public:
  core::Result<std::vector<IpAddress>> resolve(const std::string& host, std::uint16_t port) override;
};

// The resolver the web commands use (the system's unless a test installed
// another).
std::shared_ptr<Resolver> installed_resolver();
void install_resolver(std::shared_ptr<Resolver> resolver);

// Trim, length, parse, scheme, credentials, host; then `upgrade_to_https`.
// The coded INVALID_ARGUMENT texts on refusal.
core::Result<core::Url> check_fetch_url(std::string_view text);

// http becomes https unless the host names the local machine; an explicit
// port 443 then disappears.
core::Url upgrade_to_https(core::Url url);

// The host text of a URL as messages quote it (IPv6 in brackets).
std::string url_host_text(const core::Url& url);

// What a passed host check allows: the addresses to connect to, or none when
// a proxy resolves the name itself.
struct HostClearance {
  std::optional<std::vector<std::string>> addresses;
};

// Literal addresses are judged as they stand; names are resolved (not when
// `proxy` is set: then only localhost names are refused, without
// allow_local). Blocking: run it off the async threads.
core::Result<HostClearance> check_fetch_host(const core::Url& url, bool allow_local,
                                             const std::optional<std::string>& proxy, Resolver& resolver);

}  // namespace qv::web
