#include "core/service_config.h"

#include <mutex>

#include "core/url.h"

#ifndef QV_SERVICE_HOST
#define QV_SERVICE_HOST "zentaro.tarvell.com"
#endif

namespace qv::core {
namespace {

ServiceConfig make_default() {
  ServiceConfig c;
  const std::string host = QV_SERVICE_HOST;
  c.prod_origin = "https://" + host;
  c.api_host = host;
  c.site = "https://" + host;
  c.relay_domain = "relay." + host;
  c.update_endpoint =
      "https://" + host + "/api/download/quorvik/updater/{{target}}/{{arch}}/{{current_version}}";
#ifndef QV_RELEASE_BUILD
  // Developers' servers; release builds carry none of them.
  c.dev_origin = "http://192.168.1.10:10088";
  c.local_origin = "http://127.0.0.1:7001";
#endif
  return c;
}

std::mutex g_mu;
ServiceConfig& config_slot() {
  static ServiceConfig c = make_default();
  return c;
}

}  // namespace

const ServiceConfig& service_config() {
  std::lock_guard lock(g_mu);
  return config_slot();
}

Status override_service_origin(std::string_view origin) {
  auto url = parse_url(origin);
  if (!url) return err("invalid service origin: " + std::string(origin));
  const Url& u = *url;
  if ((u.scheme != "http" && u.scheme != "https") || u.hostname().empty() || !u.username.empty() ||
      !u.password.empty() || u.query || u.fragment || u.pathname() != "/") {
    return err("invalid service origin: " + std::string(origin));
  }
  std::string o = origin_string(u);
  std::string host = u.host_port();
  std::lock_guard lock(g_mu);
  ServiceConfig& c = config_slot();
  c.prod_origin = o;
  c.dev_origin = o;
  c.local_origin = o;
  c.api_host = host;
  c.site = o;
  c.relay_domain = host;
  c.update_endpoint = o + "/api/download/quorvik/updater/{{target}}/{{arch}}/{{current_version}}";
  c.overridden = true;
  return ok_status();
}

json::object app_urls_record() {
  const ServiceConfig c = service_config();
  auto env = [](std::string_view id, std::string_view label, std::string base, std::string site) {
    json::object e;
    e["id"] = id;
    e["label"] = label;
    e["base"] = std::move(base);
    e["site"] = std::move(site);
    return e;
  };
  auto with_api = [](const std::string& origin) { return origin.empty() ? origin : origin + "/api"; };
  json::array envs;
  envs.push_back(env("prod", "Production", with_api(c.prod_origin), c.prod_origin));
  envs.push_back(env("dev", "Development", with_api(c.dev_origin), c.dev_origin));
  envs.push_back(env("local", "Local Go", c.local_origin, c.local_origin));
  json::object out;
  out["envs"] = std::move(envs);
  out["defaultEnv"] = "prod";
  out["appVersion"] = kAppVersion;
  return out;
}

}  // namespace qv::core
