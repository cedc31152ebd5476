#include "core/curl_proxy.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <shared_mutex>

#include "core/fs.h"

namespace qv::core {
namespace {

std::shared_mutex g_override_mu;
std::optional<std::string> g_override;

std::mutex g_mu;
std::map<std::optional<std::string>, std::shared_ptr<HttpClient>> g_clients;
std::string g_test_ca;

}  // namespace

std::optional<std::string> env_proxy_url() {
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
    const char* v = std::getenv(name);
    if (!v) continue;
    std::string_view t = trim_unicode_white_space(v);
    if (!t.empty()) return std::string(t);
  }
  return std::nullopt;
}

std::optional<std::string> proxy_override() {
  std::shared_lock lock(g_override_mu);
  return g_override;
}

std::optional<std::string> effective_proxy_url() {
  if (auto over = proxy_override()) return over;
  return env_proxy_url();
}

void set_proxy_override_value(std::optional<std::string> url) {
  std::unique_lock lock(g_override_mu);
  g_override = std::move(url);
}

Result<std::shared_ptr<HttpClient>> client_for_proxy(const std::optional<std::string>& proxy) {
  std::lock_guard lock(g_mu);
  if (auto it = g_clients.find(proxy); it != g_clients.end()) return it->second;
  HttpClientOptions o;
  o.proxy = proxy;
  o.extra_ca_file = g_test_ca;
  auto c = HttpClient::create(std::move(o));
  if (!c) return c;
  // No eviction order: a full cache starts over.
  if (g_clients.size() >= kMaxCachedClients) g_clients.clear();
  g_clients.emplace(proxy, *c);
  return c;
}

std::size_t cached_client_count() {
  std::lock_guard lock(g_mu);
  return g_clients.size();
}

void clear_client_cache() {
  std::lock_guard lock(g_mu);
  g_clients.clear();
}

void set_test_ca_file(std::string path) {
  std::lock_guard lock(g_mu);
  g_test_ca = std::move(path);
  g_clients.clear();
}

std::string test_ca_file() {
  std::lock_guard lock(g_mu);
  return g_test_ca;
}

}  // namespace qv::core
