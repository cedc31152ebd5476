// The HTTP plugin for the page: requests to the service's URL scope only
// (every redirect hop included), over the core HTTP layer with the plugin's
// cookie jar.
//
//   plugin:http|fetch            raw body; header x-qv-http {url, method,
//                                headers, proxy?, connectTimeoutMs?, maxRedirections?} -> rid
//   plugin:http|fetch_send       {rid} -> {rid, status, statusText, url, headers}
//   plugin:http|fetch_read_body  {rid} -> bytes: chunk + flag byte (1 = end);
//                                the body streams: a chunk is answered as soon
//                                as it arrived, and a page that does not read
//                                holds the transfer back
//   plugin:http|fetch_cancel / fetch_cancel_body {rid} -> null
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/command_router.h"
#include "core/curl_cookies.h"
#include "core/result.h"
#include "core/secret_store.h"
#include "plugins/permissions.h"

namespace qv::plugins {

struct HttpRequestSpec {
  std::string url;
  std::string method = "GET";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::optional<std::string> proxy_url;
  std::string no_proxy;
  long connect_timeout_ms = 0;
  int max_redirections = 20;
};

// Reads the x-qv-http record; refuses URLs outside `scope` with
// "url not allowed on the configured scope: <url>".
core::Result<HttpRequestSpec> parse_http_request(std::string_view meta_json, std::string body, const UrlScope& scope);

// The secret-store entry the plugin's cookies live in; the page's secret
// commands refuse its prefix.
inline constexpr std::string_view kHttpCookieKey = "http-cookies.jar";

// The plugin's jar on `store` (asked at first use).
std::shared_ptr<core::HttpCookieJar> make_http_cookie_jar(std::function<std::shared_ptr<core::SecretStore>()> store);

// What the plugin needs from the process; the defaults use the service
// configuration and the installed secret store.
struct HttpPluginDeps {
  std::function<UrlScope()> scope;
  std::shared_ptr<core::HttpCookieJar> cookies;
};

void register_http_commands(core::CommandBodies& bodies);
void register_http_commands(core::CommandBodies& bodies, HttpPluginDeps deps);

}  // namespace qv::plugins
