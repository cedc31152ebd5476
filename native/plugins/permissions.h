// The permission sets of the shell's plugin operations. A call named
// "plugin:<name>|<op>" runs only when a grant for the calling window admits
// it; the program's own commands are never looked up here.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/command_router.h"
#include "core/result.h"
#include "core/service_config.h"

namespace qv::plugins {

bool is_plugin_call(std::string_view name);

// Ok when a grant for the window `label` (local content only) allows the
// call; otherwise "Command <name> not allowed by ACL".
core::Status check_plugin_permission(std::string_view name, std::string_view label);

// A URL scope entry list: "*" matches any run of characters; a pattern that
// ends in "/**" admits every path under its origin.
struct UrlScope {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
  bool admits(std::string_view url) const;
};

// The HTTP plugin's URL list, generated from the service configuration.
UrlScope http_url_scope(const core::ServiceConfig& config);
// open_url's patterns: the opener's global scope and its second grant's scope.
UrlScope opener_url_scope();

bool glob_match(std::string_view pattern, std::string_view text);

// The file-system plugin's granted operations carry an empty scope, which
// admits no path: each answers "forbidden path: <path>".
void register_fs_scope_commands(core::CommandBodies& bodies);

}  // namespace qv::plugins
