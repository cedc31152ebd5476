// The environment of a server the app starts (language servers, MCP stdio
// servers and the installers): on top of the inherited one, the refreshed
// PATH, the user's proxy override when the environment names no proxy,
// PYTHONIOENCODING=utf-8, then the configured variables, which win.
#pragma once

#include <map>
#include <string>

#include "core/process.h"

namespace qv::core {

EnvList server_child_environment(const std::map<std::string, std::string>& configured);

}  // namespace qv::core
