#include "web/url_guard.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cstring>
#include <mutex>

#include "core/command_error.h"
#include "core/fs.h"

namespace qv::web {

using core::CommandErrorCode;
using core::coded_error;
using core::err;

namespace {

std::mutex g_resolver_mu;
std::shared_ptr<Resolver> g_resolver;

std::string public_only_text(const std::string& what) {
  return coded_error(CommandErrorCode::SANDBOX_DENIED,
                     "refusing to access a non-public address: " + what + ". This tool only reads public web pages.");
}

}  // namespace

core::Result<std::vector<IpAddress>> SystemResolver::resolve(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  const std::string service = std::to_string(port);
  const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &res);
  if (rc != 0) {
    return err(rc == EAI_SYSTEM ? core::io_error_text(errno) : std::string(::gai_strerror(rc)));
  }
  std::vector<IpAddress> out;
  for (addrinfo* p = res; p; p = p->ai_next) {
    IpAddress a;
    if (p->ai_family == AF_INET) {
      const auto* sa = reinterpret_cast<const sockaddr_in*>(p->ai_addr);
      std::memcpy(a.bytes.data(), &sa->sin_addr, 4);
      a.v4 = true;
    } else if (p->ai_family == AF_INET6) {
      const auto* sa = reinterpret_cast<const sockaddr_in6*>(p->ai_addr);
      std::memcpy(a.bytes.data(), &sa->sin6_addr, 16);
      a.v4 = false;
    } else {
      continue;
    }
    out.push_back(a);
  }
  ::freeaddrinfo(res);
  return out;
}

std::shared_ptr<Resolver> installed_resolver() {
  std::lock_guard lock(g_resolver_mu);
  if (!g_resolver) g_resolver = std::make_shared<SystemResolver>();
  return g_resolver;
}

void install_resolver(std::shared_ptr<Resolver> resolver) {
  std::lock_guard lock(g_resolver_mu);
  g_resolver = std::move(resolver);
}

core::Url upgrade_to_https(core::Url url) {
  if (url.scheme != "http" || is_localhost_name(url.host.text)) return url;
  url.scheme = "https";
  if (url.port == 443) url.port.reset();
  return url;
}

core::Result<core::Url> check_fetch_url(std::string_view text) {
  const std::string_view trimmed = core::trim_unicode_white_space(text);
  if (trimmed.empty()) return err(coded_error(CommandErrorCode::INVALID_ARGUMENT, "url is empty"));
  if (trimmed.size() > kMaxUrlBytes) {
    return err(coded_error(CommandErrorCode::INVALID_ARGUMENT, "url exceeds 2000 characters"));
  }
  auto url = core::parse_url(trimmed);
  if (!url) {
    return err(coded_error(CommandErrorCode::INVALID_ARGUMENT, "url cannot be parsed (" +
                                                                   std::string(core::url_error_reason(url.error())) +
                                                                   "): " + std::string(trimmed)));
  }
  if (url->scheme != "http" && url->scheme != "https") {
    return err(coded_error(CommandErrorCode::INVALID_ARGUMENT, "only http/https are supported, got " + url->scheme));
  }
  if (url->has_credentials()) {
    return err(coded_error(CommandErrorCode::INVALID_ARGUMENT, "url must not embed a username or password"));
  }
  if (!url->has_host() || url->host.kind == core::HostKind::kEmpty) {
    return err(coded_error(CommandErrorCode::INVALID_ARGUMENT, "url has no host"));
  }
  return upgrade_to_https(std::move(url).value());
}

std::string url_host_text(const core::Url& url) { return url.host.text; }

core::Result<HostClearance> check_fetch_host(const core::Url& url, bool allow_local,
                                             const std::optional<std::string>& proxy, Resolver& resolver) {
  const std::string host = url_host_text(url);
  if (host.empty()) return err(coded_error(CommandErrorCode::INVALID_ARGUMENT, "url has no host"));
  std::string_view bare = host;
  while (!bare.empty() && bare.front() == '[') bare.remove_prefix(1);
  while (!bare.empty() && bare.back() == ']') bare.remove_suffix(1);
  if (auto literal = parse_ip_address(bare)) {
    if (address_refused(*literal, host, allow_local)) return err(public_only_text(host));
    return HostClearance{std::vector<std::string>{ip_to_string(*literal)}};
  }
  if (proxy) {
    if (!allow_local && is_localhost_name(host)) {
      return err(coded_error(CommandErrorCode::SANDBOX_DENIED, "refusing to access a local address: " + host));
    }
    return HostClearance{};
  }
  const std::uint16_t port = url.port.value_or(core::default_port(url.scheme).value_or(443));
  auto addresses = resolver.resolve(host, port);
  if (!addresses) return err("DNS resolution failed (" + host + "): " + addresses.error());
  if (addresses->empty()) return err("DNS resolved no address for " + host);
  HostClearance pass;
  pass.addresses.emplace();
  for (const IpAddress& a : *addresses) {
    if (address_refused(a, host, allow_local)) return err(public_only_text(host + " \u2192 " + ip_to_string(a)));
    pass.addresses->push_back(ip_to_string(a));
  }
  return pass;
}

}  // namespace qv::web
