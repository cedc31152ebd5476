#include "model/client_cache.h"

#include <map>
#include <mutex>

namespace qv::model {
namespace {

std::mutex g_mu;
std::map<std::optional<std::string>, std::shared_ptr<qv::core::HttpClient>> g_clients;
std::string g_test_ca;

}  // namespace

qv::core::Result<std::shared_ptr<qv::core::HttpClient>> client_for_proxy(const std::optional<std::string>& proxy) {
  std::lock_guard lock(g_mu);
  if (auto it = g_clients.find(proxy); it != g_clients.end()) return it->second;
  qv::core::HttpClientOptions o;
  o.proxy = proxy;
  o.extra_ca_file = g_test_ca;
  auto c = qv::core::HttpClient::create(std::move(o));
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

}  // namespace qv::model
