#include "model/proxy_settings.h"


#include "core/command_error.h"
#include "core/curl_headers.h"
#include "core/fs.h"

namespace qv::model {
namespace {

using qv::core::CommandErrorCode;

std::string trim(std::string_view s) { return std::string(qv::core::trim_unicode_white_space(s)); }

}  // namespace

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
  if (trim(rest).empty()) {
    return qv::core::coded_error(CommandErrorCode::INVALID_ARGUMENT, "proxy address has no host");
  }
  return std::nullopt;
}

qv::core::Status set_proxy_override(const std::optional<std::string>& url) {
  std::optional<std::string> next;
  if (url) {
    std::string t = trim(*url);
    if (!t.empty()) {
      if (auto bad = check_proxy_url(t)) return qv::core::err(std::move(*bad));
      next = std::move(t);
    }
  }
  qv::core::set_proxy_override_value(std::move(next));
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
  const std::optional<std::string> over = qv::core::proxy_override();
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
