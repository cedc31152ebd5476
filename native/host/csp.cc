#include "host/csp.h"

#include "core/url.h"

namespace qv::host {
namespace {

// The WebSocket form of an http(s) origin; empty for an empty or unparsable one.
std::string websocket_source(const std::string& origin) {
  if (origin.empty()) return {};
  auto u = core::parse_url(origin);
  if (!u) return {};
  const char* scheme = u->scheme == "https" ? "wss://" : "ws://";
  return scheme + u->host_port();
}

void add(std::string& out, const std::string& source) {
  if (source.empty() || out.find(" " + source + " ") != std::string::npos ||
      (out.size() >= source.size() + 1 && out.compare(out.size() - source.size() - 1, std::string::npos, " " + source) == 0)) {
    return;
  }
  out += " " + source;
}

}  // namespace

std::string content_security_policy(const core::ServiceConfig& c) {
  std::string connect = "connect-src ipc:";
  add(connect, websocket_source(c.prod_origin));
  if (!c.relay_domain.empty()) {
    std::string relay_host = c.relay_domain;
    if (auto colon = relay_host.rfind(':'); colon != std::string::npos && relay_host.find(']') == std::string::npos) {
      relay_host.resize(colon);
    }
    add(connect, "wss://*." + c.relay_domain);
    add(connect, "wss://*." + relay_host + ":8443");
  }
  add(connect, websocket_source(c.dev_origin));
  add(connect, websocket_source(c.local_origin));
  add(connect, "ws://127.0.0.1:7791");
  return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self' data:; "
         "img-src 'self' data: blob: asset: https:; frame-src quorvikpreview:; " +
         connect;
}

std::string served_policy(const std::string& policy, const std::vector<std::string>& script_hashes) {
  const std::string directive = "script-src 'self'";
  auto at = policy.find(directive);
  if (at == std::string::npos) return policy;
  std::string extra;
  for (const auto& h : script_hashes) extra += " " + h;
  std::string out = policy;
  out.insert(at + directive.size(), extra);
  return out;
}

}  // namespace qv::host
