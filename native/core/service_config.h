// The maker's service as compiled into the program: its origins per
// environment, API host, site, relay domain and update endpoint. Everything
// that names the service (the app URL table, the content security policy, the
// HTTP plugin's scope, the updater, the model-fetch prefixes) derives from it.
#pragma once

#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace qv::core {

struct ServiceConfig {
  std::string prod_origin;   // "https://<service host>"
  std::string dev_origin;    // plain-http development server on the local network; empty in release builds
  std::string local_origin;  // plain-http development server on loopback; empty in release builds
  std::string api_host;      // host of the programming interface
  std::string site;          // the service's web site
  std::string relay_domain;  // host of the remote-control relay
  std::string update_endpoint;  // updater URL template
  bool overridden = false;      // true when a test pointed it at a fake
};

const ServiceConfig& service_config();

// Points the whole service at one origin (a loopback fake in tests). Only the
// test host and the app started with --automation accept it. The origin must
// be http or https with a host and no path, query, fragment or credentials.
Status override_service_origin(std::string_view origin);

// The record answered by `get_app_urls`.
json::object app_urls_record();

inline constexpr std::string_view kAppVersion = "1.5.1";
inline constexpr std::string_view kAppIdentifier = "com.tarvell.quorvik";

}  // namespace qv::core
