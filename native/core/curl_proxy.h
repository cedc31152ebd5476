// The application-wide proxy (the user's override, else the proxy
// environment variables, else none) and one shared HTTP client per proxy key,
// so requests through the same proxy reuse their open connections. Model
// fetches that inherit the setting and the updater both read it here.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/curl_stream.h"
#include "core/result.h"

namespace qv::core {

// The first non-blank of https_proxy, HTTPS_PROXY, http_proxy, HTTP_PROXY,
// all_proxy, ALL_PROXY, trimmed.
std::optional<std::string> env_proxy_url();
std::optional<std::string> proxy_override();
std::optional<std::string> effective_proxy_url();
// Replaces the override with an address its caller already checked.
void set_proxy_override_value(std::optional<std::string> url);

inline constexpr std::size_t kMaxCachedClients = 8;

// The key is the proxy URL exactly as given, or none for direct.
Result<std::shared_ptr<HttpClient>> client_for_proxy(const std::optional<std::string>& proxy);

std::size_t cached_client_count();
// Drops every cached client (streams keep theirs).
void clear_client_cache();

// A certificate authority file that clients built afterwards verify servers
// against (empty: the system's store); only tests set it.
void set_test_ca_file(std::string path);
// That file, for clients built outside the cache; empty in the app.
std::string test_ca_file();

}  // namespace qv::core
