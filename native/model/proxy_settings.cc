#include "model/proxy_settings.h"

#include <cstdlib>
#include <mutex>
#include <shared_mutex>

#include "core/command_error.h"
#include "core/curl_headers.h"

namespace qv::model {
namespace {

using qv::core::CommandErrorCode;

std::shared_mutex g_mu;
std::optional<std::string> g_override;

// Decodes one UTF-8 scalar at `i`; 0xFFFD and one byte for a bad sequence.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) { len = 1; return b; }
  int n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
  if (n == 0 || i + n > s.size()) { len = 1; return 0xFFFD; }
  char32_t c = b & (0x7F >> n);
  for (int k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  len = n;
  return c;
}

bool is_white(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

std::string trim_unicode(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t len;
    if (!is_white(decode_at(s, start, len))) break;
    start += len;
  }
  std::size_t end = start, i = start;
  while (i < s.size()) {
    std::size_t len;
    char32_t c = decode_at(s, i, len);
    i += len;
    if (!is_white(c)) end = i;
  }
  return std::string(s.substr(start, end - start));
}

std::optional<std::string> check_proxy_url(std::string_view url) {
  const std::string lower = qv::core::ascii_lower(url);
  bool ok = false;
  for (std::string_view p : {"http://", "https://", "socks5://", "socks5h://"}) {
    if (lower.starts_with(p)) ok = true;
  }
  if (!ok) {
    return qv::core::coded_error(CommandErrorCode::INVALID_ARGUMENT,
                                 "proxy address must start with http://, https:// or socks5://: " + std::string(url));
  }
  std::string_view rest = url.substr(url.find("://") + 3);
  if (auto more = rest.find("://"); more != std::string_view::npos) rest = rest.substr(0, more);
  if (trim_unicode(rest).empty()) {
    return qv::core::coded_error(CommandErrorCode::INVALID_ARGUMENT, "proxy address has no host");
  }
  return std::nullopt;
}

std::optional<std::string> env_proxy_url() {
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
    const char* v = std::getenv(name);
    if (!v) continue;
    std::string t = trim_unicode(v);
    if (!t.empty()) return t;
  }
  return std::nullopt;
}

std::optional<std::string> effective_proxy_url() {
  {
    std::shared_lock lock(g_mu);
    if (g_override) return g_override;
  }
  return env_proxy_url();
}

qv::core::Status set_proxy_override(const std::optional<std::string>& url) {
  std::optional<std::string> next;
  if (url) {
    std::string t = trim_unicode(*url);
    if (!t.empty()) {
      if (auto bad = check_proxy_url(t)) return qv::core::err(std::move(*bad));
      next = std::move(t);
    }
  }
  std::unique_lock lock(g_mu);
  g_override = std::move(next);
  return qv::core::ok_status();
}

std::string mask_proxy_password(std::string_view url) {
  auto sep = url.find("://");
  if (sep == std::string_view::npos) return std::string(url);
  const std::size_t auth_start = sep + 3;
  std::size_t auth_end = url.find_first_of("/?#", auth_start);
  if (auth_end == std::string_view::npos) auth_end = url.size();
  const std::string_view authority = url.substr(auth_start, auth_end - auth_start);
  auto at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  auto colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, auth_start));
  out += authority.substr(0, colon);
  out += ":***";
  out += authority.substr(at);
  out += url.substr(auth_end);
  return out;
}

qv::core::json::object proxy_status() {
  std::optional<std::string> over;
  {
    std::shared_lock lock(g_mu);
    over = g_override;
  }
  const auto env = env_proxy_url();
  auto text = [](const std::optional<std::string>& s) -> qv::core::json::value {
    if (!s) return nullptr;
    return qv::core::json::value(mask_proxy_password(*s));
  };
  qv::core::json::object o;
  o["effective"] = over ? text(over) : text(env);
  o["source"] = over ? "override" : env ? "env" : "none";
  o["overrideUrl"] = text(over);
  o["envUrl"] = text(env);
  o["systemUrl"] = nullptr;
  return o;
}

}  // namespace qv::model
