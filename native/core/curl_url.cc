#include "core/curl_url.h"

#include <string>

#include "core/curl_headers.h"

namespace qv::core {
namespace {

std::string get_part(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* out = nullptr;
  if (curl_url_get(u, part, &out, flags) != CURLUE_OK || out == nullptr) return {};
  std::string s(out);
  curl_free(out);
  return s;
}

}  // namespace

Result<CurlUrl> curl_url_for(const Url& checked) {
  ensure_curl_global();
  if (checked.scheme != "http" && checked.scheme != "https") {
    return err("unsupported URL scheme: " + checked.scheme);
  }
  const std::string text = serialize(checked, /*exclude_fragment=*/true);
  CurlUrl u(curl_url());
  if (!u) return err("out of memory");
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_PATH_AS_IS) != CURLUE_OK) {
    return err("the HTTP client cannot use the URL: " + text);
  }
  const std::string scheme = ascii_lower(get_part(u.get(), CURLUPART_SCHEME));
  const std::string host = ascii_lower(get_part(u.get(), CURLUPART_HOST));
  const std::string port = get_part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  const auto want_port = checked.port ? checked.port : default_port(checked.scheme);
  if (scheme != checked.scheme || host != checked.hostname() || !want_port ||
      port != std::to_string(*want_port)) {
    return err("the HTTP client reads the URL differently: " + text);
  }
  return u;
}

}  // namespace qv::core
