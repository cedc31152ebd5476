// Calls the page makes on behalf of a remote controller. The page marks them with the header
// `x-qv-caller: remote`; only the commands of the executor's allow-list may run for them, so a
// fault in the page's own dispatch cannot widen what a controller reaches.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/command_call.h"

namespace qv::core {

inline constexpr std::string_view kCallerHeader = "x-qv-caller";
inline constexpr std::string_view kRemoteCaller = "remote";

// The commands a controller may reach, in list order.
std::span<const std::string_view> remote_commands();

bool remote_command_allowed(std::string_view name);

// True when the call carries the remote-caller mark.
bool is_remote_call(const CommandCall& call);

// "PERMISSION_MISSING: not exposed to remote controllers: <name>".
std::string remote_refusal_text(std::string_view name);

}  // namespace qv::core
