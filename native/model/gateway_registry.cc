#include "model/gateway_registry.h"

#include <algorithm>
#include <mutex>

#include "core/command_error.h"
#include "core/curl_headers.h"
#include "core/fs.h"
#include "core/utf8.h"
#include "model/proxy_settings.h"

namespace qv::model {
namespace {

using qv::core::CommandErrorCode;
using qv::core::err;
using qv::core::Result;

std::string invalid(std::string_view msg) { return qv::core::coded_error(CommandErrorCode::INVALID_ARGUMENT, msg); }
std::string not_found(std::string_view msg) { return qv::core::coded_error(CommandErrorCode::NOT_FOUND, msg); }

std::string join_lines(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) {
    if (!out.empty()) out.push_back('\n');
    out += s;
  }
  return out;
}

std::string no_store_text() {
  return qv::core::keyring_error_text(qv::core::KeyringStep::Entry, "no credential store is available");
}

// Scalar values of UTF-8 text; an ill-formed part counts as one.
std::vector<std::string_view> scalars(std::string_view s) {
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = qv::core::utf8_decode_at(s, i).length;
    out.push_back(s.substr(i, n));
    i += n;
  }
  return out;
}

bool has_control(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x20 || b == 0x7F) return true;
    // U+0080..U+009F are C2 80..C2 9F in UTF-8.
    if (b == 0xC2 && i + 1 < s.size()) {
      auto c = static_cast<unsigned char>(s[i + 1]);
      if (c >= 0x80 && c <= 0x9F) return true;
    }
  }
  return false;
}

}  // namespace

std::optional<std::string> check_gateway_id(std::string_view id) {
  bool ok = !id.empty() && id.size() <= 64;
  for (char c : id) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) ok = false;
  }
  if (ok) return std::nullopt;
  return invalid("invalid gateway id: " + std::string(id));
}

Result<std::vector<std::string>> parse_route_bases(const std::vector<std::string>& bases) {
  std::vector<std::string> out;
  for (const std::string& base : bases) {
    const std::string trimmed = std::string(qv::core::trim_unicode_white_space(base));
    const std::string lower = qv::core::ascii_lower(trimmed);
    if (!lower.starts_with("http://") && !lower.starts_with("https://")) {
      return err(invalid("gateway base must be http(s): " + base));
    }
    auto url = qv::core::parse_url(trimmed);
    if (!url) {
      return err(invalid("invalid gateway base " + base + ": " + std::string(qv::core::url_error_reason(url.error()))));
    }
    if (!url->has_host() || url->hostname().empty()) return err(invalid("gateway base has no host: " + base));
    if (url->query || url->fragment || url->has_credentials()) {
      return err(invalid("gateway base must not carry query, fragment or credentials: " + base));
    }
    std::string s = qv::core::serialize(*url);
    if (!s.ends_with('/')) s.push_back('/');
    out.push_back(std::move(s));
  }
  return out;
}

std::vector<std::string> origins_of(const std::vector<std::string>& bases) {
  std::vector<std::string> out;
  for (const auto& b : bases) {
    if (auto u = qv::core::parse_url(b)) out.push_back(qv::core::origin_string(*u));
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::string gateway_key_account(std::string_view id) { return std::string(qv::core::kReservedSecretPrefix) + std::string(id); }
std::string gateway_binding_account(std::string_view id) { return gateway_key_account(id) + ".origins"; }

GatewayRegistry& GatewayRegistry::global() {
  static GatewayRegistry r;
  return r;
}

qv::core::Status gateway_sync(GatewayRegistry& reg, qv::core::SecretStore* store,
                              const std::vector<GatewayRoute>& routes) {
  std::map<std::string, GatewayRouteEntry> next;
  for (const GatewayRoute& r : routes) {
    if (auto bad = check_gateway_id(r.id)) return err(std::move(*bad));
    if (r.bases.empty() || r.bases.size() > kMaxGatewayBases) {
      return err(invalid("gateway " + r.id + " needs 1-" + std::to_string(kMaxGatewayBases) + " bases"));
    }
    if (r.proxy.mode == ProxyChoice::Mode::Custom) {
      if (auto bad = check_proxy_url(r.proxy.url)) return err(std::move(*bad));
    }
    auto bases = parse_route_bases(r.bases);
    if (!bases) return err(std::move(bases).error());
    GatewayRouteEntry e;
    e.bases = std::move(bases).value();
    e.proxy = r.proxy;
    next[r.id] = std::move(e);
  }

  std::map<std::string, std::pair<std::string, std::optional<std::string>>> cached;  // id -> key, binding
  {
    std::shared_lock lock(reg.mutex());
    for (const auto& [id, e] : reg.routes()) {
      if (!e.key) continue;
      auto b = reg.bindings().find(id);
      cached[id] = {*e.key, b == reg.bindings().end() ? std::nullopt : std::optional<std::string>(b->second)};
    }
  }

  // Reads (and first bindings) happen before the swap, so a failure leaves
  // the registry as it was.
  std::map<std::string, std::string> next_bindings;
  for (auto& [id, e] : next) {
    const std::string origins = join_lines(origins_of(e.bases));
    std::optional<std::string> key;
    std::optional<std::string> binding;
    if (auto c = cached.find(id); c != cached.end()) {
      key = c->second.first;
      binding = c->second.second;
    } else {
      if (!store) return err(no_store_text());
      auto got = store->get(gateway_key_account(id));
      if (!got) return err(std::move(got).error());
      key = std::move(*got);
    }
    if (!key) continue;
    if (!binding) {
      if (!store) return err(no_store_text());
      auto got = store->get(gateway_binding_account(id));
      if (!got) return err(std::move(got).error());
      binding = std::move(*got);
    }
    if (!binding) {
      // The first sync that lists a key set before its route binds it.
      if (auto s = store->set(gateway_binding_account(id), origins); !s) return err(std::move(s).error());
      binding = origins;
    }
    if (*binding == origins) {
      e.key = std::move(key);
      next_bindings[id] = *binding;
    }
  }

  std::unique_lock lock(reg.mutex());
  reg.routes() = std::move(next);
  reg.bindings() = std::move(next_bindings);
  return qv::core::ok_status();
}

KeyHint key_hint(const std::optional<std::string>& key) {
  KeyHint h;
  if (!key) return h;
  h.present = true;
  auto sc = scalars(*key);
  if (sc.size() >= 12) {
    std::string hint;
    for (std::size_t i = 0; i < 3; ++i) hint += sc[i];
    hint += "\u2026";
    for (std::size_t i = sc.size() - 4; i < sc.size(); ++i) hint += sc[i];
    h.hint = std::move(hint);
  }
  return h;
}

Result<KeyHint> gateway_key_set(GatewayRegistry& reg, qv::core::SecretStore* store, std::string_view id,
                                std::string_view key) {
  if (auto bad = check_gateway_id(id)) return err(std::move(*bad));
  const std::string trimmed = std::string(qv::core::trim_unicode_white_space(key));
  if (trimmed.empty() || trimmed.size() > 8192 || has_control(trimmed)) {
    return err(invalid("gateway key is empty, too long or contains control characters"));
  }
  if (!store) return err(no_store_text());
  if (auto s = store->set(gateway_key_account(id), trimmed); !s) return err(std::move(s).error());

  std::vector<std::string> bases;
  {
    std::shared_lock lock(reg.mutex());
    if (auto it = reg.routes().find(std::string(id)); it != reg.routes().end()) bases = it->second.bases;
  }
  // A gateway with routes binds the key to them now; one without is bound
  // by the first sync that lists it.
  std::optional<std::string> binding;
  if (!bases.empty()) {
    binding = join_lines(origins_of(bases));
    if (auto s = store->set(gateway_binding_account(id), *binding); !s) return err(std::move(s).error());
  } else if (auto s = store->remove(gateway_binding_account(id)); !s) {
    return err(std::move(s).error());
  }

  std::unique_lock lock(reg.mutex());
  GatewayRouteEntry& e = reg.routes()[std::string(id)];
  e.key = trimmed;
  if (binding) reg.bindings()[std::string(id)] = *binding;
  else reg.bindings().erase(std::string(id));
  return key_hint(trimmed);
}

qv::core::Status gateway_key_delete(GatewayRegistry& reg, qv::core::SecretStore* store, std::string_view id) {
  if (auto bad = check_gateway_id(id)) return err(std::move(*bad));
  if (!store) return err(no_store_text());
  if (auto s = store->remove(gateway_key_account(id)); !s) return s;
  if (auto s = store->remove(gateway_binding_account(id)); !s) return s;
  std::unique_lock lock(reg.mutex());
  if (auto it = reg.routes().find(std::string(id)); it != reg.routes().end()) it->second.key.reset();
  reg.bindings().erase(std::string(id));
  return qv::core::ok_status();
}

Result<KeyHint> gateway_key_status(GatewayRegistry& reg, qv::core::SecretStore* store, std::string_view id) {
  if (auto bad = check_gateway_id(id)) return err(std::move(*bad));
  {
    std::shared_lock lock(reg.mutex());
    if (auto it = reg.routes().find(std::string(id)); it != reg.routes().end() && it->second.key) {
      return key_hint(it->second.key);
    }
  }
  if (!store) return err(no_store_text());
  auto got = store->get(gateway_key_account(id));
  if (!got) return err(std::move(got).error());
  return key_hint(*got);
}

Result<ResolvedRoute> resolve_gateway_route(GatewayRegistry& reg, std::string_view id, std::string_view url,
                                            bool need_key) {
  if (auto bad = check_gateway_id(id)) return err(std::move(*bad));
  GatewayRouteEntry entry;
  {
    std::shared_lock lock(reg.mutex());
    auto it = reg.routes().find(std::string(id));
    if (it == reg.routes().end()) return err(not_found("gateway is not configured on this device: " + std::string(id)));
    entry = it->second;
  }
  auto parsed = qv::core::parse_url(url);
  bool inside = false;
  if (parsed) {
    const std::string text = qv::core::serialize(*parsed);
    for (const auto& base : entry.bases) {
      if (text.starts_with(base) || text + "/" == base) inside = true;
    }
  }
  if (!inside) return err(invalid("url is outside gateway " + std::string(id) + ": " + std::string(url)));
  if (need_key && !entry.key) return err(not_found("gateway " + std::string(id) + " has no key on this device"));
  ResolvedRoute r;
  r.url = std::move(parsed).value();
  r.key = entry.key;
  r.proxy = entry.proxy;
  return r;
}

Result<std::optional<std::pair<std::string, std::string>>> gateway_auth_header(const std::optional<std::string>& auth,
                                                                              const std::string& key) {
  using H = std::optional<std::pair<std::string, std::string>>;
  if (!auth || *auth == "bearer") return H(std::make_pair(std::string("authorization"), "Bearer " + key));
  if (*auth == "x-api-key") return H(std::make_pair(std::string("x-api-key"), key));
  if (*auth == "x-goog-api-key") return H(std::make_pair(std::string("x-goog-api-key"), key));
  if (*auth == "none") return H();
  return err(invalid("unknown gateway auth style: " + *auth));
}

bool key_allowed_over(const qv::core::Url& url) {
  if (url.scheme == "https") return true;
  if (url.scheme != "http") return false;
  using qv::core::HostKind;
  const auto& h = url.host;
  if (h.kind == HostKind::kIpv4) {
    const std::uint32_t a = h.ipv4;
    return (a >> 24) == 127 || (a >> 24) == 10 || (a >> 20) == 0xAC1 || (a >> 16) == 0xC0A8 || (a >> 16) == 0xA9FE;
  }
  if (h.kind == HostKind::kIpv6) {
    const auto& p = h.ipv6;
    const bool loopback = p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 0 && p[4] == 0 && p[5] == 0 && p[6] == 0 &&
                          p[7] == 1;
    return loopback || (p[0] & 0xFE00) == 0xFC00 || (p[0] & 0xFFC0) == 0xFE80;
  }
  if (h.kind == HostKind::kDomain) return h.text == "localhost" || h.text.ends_with(".localhost");
  return false;
}

}  // namespace qv::model
