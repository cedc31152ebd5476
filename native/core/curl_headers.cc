#include "core/curl_headers.h"

#include <array>

namespace qv::core {

bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (c >= '0' && c <= '9') continue;
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') continue;
    switch (c) {
      case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
      case '-': case '.': case '^': case '_': case '`': case '|': case '~':
        continue;
      default:
        return false;
    }
  }
  return true;
}

bool header_allowed(std::string_view name, std::string_view value) {
  if (!is_token(name)) return false;
  for (char c : value) {
    if (c == '\r' || c == '\n' || c == '\0') return false;
  }
  return true;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

bool is_framing_header(std::string_view name) {
  const std::string n = ascii_lower(name);
  return n == "host" || n == "content-length" || n == "transfer-encoding" || n == "connection";
}

bool is_credential_header(std::string_view name) {
  static constexpr std::array<std::string_view, 7> kNames = {
      "authorization", "proxy-authorization", "cookie", "x-api-key", "x-goog-api-key", "api-key", "x-auth-token"};
  const std::string n = ascii_lower(name);
  for (auto k : kNames) {
    if (n == k) return true;
  }
  return false;
}

}  // namespace qv::core
