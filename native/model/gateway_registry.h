// External model gateways: their routes (base URLs and proxy choice) and the
// cached keys, which only the model fetch reads.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "core/secret_store.h"
#include "core/url.h"

namespace qv::model {

struct ProxyChoice {
  enum class Mode { Inherit, Direct, Custom } mode = Mode::Inherit;
  std::string url;  // Custom only
};

struct GatewayRouteEntry {
  std::vector<std::string> bases;  // normalised, each ending in "/"
  std::optional<std::string> key;  // usable key: stored, and bound to these bases' origins
  std::optional<ProxyChoice> proxy;
};

inline constexpr std::size_t kMaxGatewayBases = 8;

// The coded "invalid gateway id: <id>" text, or nothing.
std::optional<std::string> check_gateway_id(std::string_view id);

// Normalises the bases of one route; the coded text of the first bad base.
qv::core::Result<std::vector<std::string>> parse_route_bases(const std::vector<std::string>& bases);

// "scheme://host[:port]" of each base, sorted and without repeats.
std::vector<std::string> origins_of(const std::vector<std::string>& bases);

// Credential-store names. A key is kept with the origins it was given for,
// so a later re-route cannot carry it to another server.
std::string gateway_key_account(std::string_view id);
std::string gateway_binding_account(std::string_view id);

class GatewayRegistry {
 public:
  std::shared_mutex& mutex() { return mu_; }
  std::map<std::string, GatewayRouteEntry>& routes() { return routes_; }  // under the lock
  // The origins each usable key is bound to, so a sync compares without
  // reading the credential store again (under the lock).
  std::map<std::string, std::string>& bindings() { return bindings_; }

  static GatewayRegistry& global();

 private:
  std::shared_mutex mu_;
  std::map<std::string, GatewayRouteEntry> routes_;
  std::map<std::string, std::string> bindings_;
};

struct GatewayRoute {
  std::string id;
  std::vector<std::string> bases;  // as given
  ProxyChoice proxy;
};

// Replaces the registry with `routes` after every check and every
// credential-store read has passed.
qv::core::Status gateway_sync(GatewayRegistry& reg, qv::core::SecretStore* store,
                              const std::vector<GatewayRoute>& routes);

// The `GatewayKeyStatus` parts: present and the masked hint.
struct KeyHint {
  bool present = false;
  std::optional<std::string> hint;
};
KeyHint key_hint(const std::optional<std::string>& key);

qv::core::Result<KeyHint> gateway_key_set(GatewayRegistry& reg, qv::core::SecretStore* store, std::string_view id,
                                          std::string_view key);
qv::core::Status gateway_key_delete(GatewayRegistry& reg, qv::core::SecretStore* store, std::string_view id);
qv::core::Result<KeyHint> gateway_key_status(GatewayRegistry& reg, qv::core::SecretStore* store,
                                             std::string_view id);

struct ResolvedRoute {
  qv::core::Url url;  // the parsed request URL; its serialisation is sent
  std::optional<std::string> key;
  std::optional<ProxyChoice> proxy;
};

// Finds the route of `id` that holds `url`; `need_key` false for auth
// "none", which local model servers use without any key.
qv::core::Result<ResolvedRoute> resolve_gateway_route(GatewayRegistry& reg, std::string_view id,
                                                      std::string_view url, bool need_key);

// The credential header for an auth style, nothing for "none", or the coded
// "unknown gateway auth style" text.
qv::core::Result<std::optional<std::pair<std::string, std::string>>> gateway_auth_header(
    const std::optional<std::string>& auth, const std::string& key);

// Plain http may carry a key only to loopback, private and link-local hosts.
bool key_allowed_over(const qv::core::Url& url);

}  // namespace qv::model
