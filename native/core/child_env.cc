/*
 * Builds the variables for a child server in order of rising priority, so each step may replace
 * what an earlier one set.
 */
#include "core/child_env.h"

#include <cstdlib>

#include "core/curl_proxy.h"
#include "core/process_path.h"

namespace qv::core {

EnvList server_child_environment(const std::map<std::string, std::string>& configured) {
  EnvList env;
  auto set = [&env](const std::string& k, const std::string& v) { env_set(env, k, v); };
  if (auto path = path_env_with_registry()) set("PATH", *path);
  bool env_proxy = false;
  for (const char* n : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"}) {
    // Being set is enough, even to an empty value; one such variable keeps the override out
    // entirely.
    if (std::getenv(n)) env_proxy = true;
  }
  if (auto over = proxy_override(); over && !env_proxy) {
    for (const char* n : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY"}) set(n, *over);
  }
  set("PYTHONIOENCODING", "utf-8");
  for (const auto& [k, v] : configured) set(k, v);
  return env;
}

}  // namespace qv::core
