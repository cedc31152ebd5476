// URLs as browsers parse them: the WHATWG basic URL parser and serialiser,
// so that what the native half checks is exactly what a page or Node sees.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace qv::core {

enum class HostKind : std::uint8_t {
  kNone,    // no host at all (mailto:x, sc:/p)
  kDomain,  // ASCII, lower-cased, after IDNA
  kIpv4,
  kIpv6,
  kOpaque,  // host of a non-special URL, percent-encoded as written
  kEmpty,   // "" (file:///p, sc:///p)
};

struct Host {
  HostKind kind = HostKind::kNone;
  // The serialised host: a domain, dotted-decimal IPv4, "[...]" IPv6 in its
  // compressed form, an opaque host, or "" for kEmpty and kNone.
  std::string text;
  std::uint32_t ipv4 = 0;                 // kIpv4 only
  std::array<std::uint16_t, 8> ipv6{};    // kIpv6 only
};

struct Url {
  std::string scheme;  // lower-case, without ":"
  std::string username;
  std::string password;
  Host host;
  std::optional<std::uint16_t> port;  // absent when the scheme's default
  // Either a list of segments, or (mailto:, data:, javascript:) one opaque
  // string in opaque_path.
  std::vector<std::string> path;
  std::optional<std::string> opaque_path;
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"

  bool has_host() const { return host.kind != HostKind::kNone; }
  bool has_credentials() const { return !username.empty() || !password.empty(); }

  // Node's URL getters. host_port() is Node's `host`, port_text() its `port`.
  std::string href() const;
  std::string origin() const;
  std::string protocol() const;
  std::string host_port() const;
  std::string hostname() const;
  std::string port_text() const;
  std::string pathname() const;
  std::string search() const;
  std::string hash() const;
};

// "invalid URL: <reason>". The reasons: "relative URL without a base",
// "relative URL with a cannot-be-a-base base", "empty host",
// "invalid port number", "invalid IPv4 address", "invalid IPv6 address",
// "invalid domain character", "invalid international domain name".
inline constexpr std::string_view kUrlErrorPrefix = "invalid URL: ";

// Parses input (UTF-8; invalid sequences count as U+FFFD) against an
// optional base. Leading and trailing C0 controls and spaces are dropped,
// tabs and newlines anywhere are ignored.
Result<Url> parse_url(std::string_view input, const Url* base = nullptr);

// The reason part of a parse_url error ("empty host"); other texts come back
// unchanged.
std::string_view url_error_reason(std::string_view error);

std::string serialize(const Url& url, bool exclude_fragment = false);

// Default port of a special scheme; nullopt for "file" and non-special ones.
std::optional<std::uint16_t> default_port(std::string_view scheme);
bool is_special_scheme(std::string_view scheme);
bool is_special(const Url& url);

// The serialised origin: "scheme://host[:port]" for http(s), ws(s) and ftp
// (and blob: URLs wrapping an http(s) URL), "null" for every opaque origin.
std::string origin_string(const Url& url);

// Same tuple origin (scheme, host, port). Opaque origins are never the same
// as another URL's, not even an identical one's.
bool same_origin(const Url& a, const Url& b);

// The file: URL of an absolute local path, every byte outside the URL path's
// safe set (and "%", "\\", tab, LF, CR) percent-encoded, so that the URL
// names exactly that file; a trailing "/" is added for a directory. None for
// a relative path.
std::optional<std::string> file_url_from_path(std::string_view path, bool directory = false);

// The local path a file: URL names (empty or "localhost" host, segments
// percent-decoded). None for another scheme, another host, or a segment that
// decodes to "/" or NUL (it would name a different file).
std::optional<std::string> file_url_to_path(std::string_view url);

}  // namespace qv::core
