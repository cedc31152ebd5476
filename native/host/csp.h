// The page's content security policy, generated from the service
// configuration, and its served form with the script hashes.
#pragma once

#include <string>
#include <vector>

#include "core/service_config.h"

namespace qv::host {

// Custom schemes appear only in their bare form ("ipc:"): the
// "http://<scheme>.localhost" forms some web views use would here admit a
// local web server on port 80.
std::string content_security_policy(const core::ServiceConfig& config);

// The policy with one hash source per embedded script appended to script-src.
std::string served_policy(const std::string& policy, const std::vector<std::string>& script_hashes);

}  // namespace qv::host
