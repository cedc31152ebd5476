#include "core/remote_callers.h"

#include <algorithm>
#include <array>

#include "core/command_error.h"

namespace qv::core {
namespace {

constexpr std::string_view kRemoteCommands[] = {
#include "core/remote_commands.inc"
};

}  // namespace

std::span<const std::string_view> remote_commands() { return kRemoteCommands; }

bool remote_command_allowed(std::string_view name) {
  return std::find(std::begin(kRemoteCommands), std::end(kRemoteCommands), name) != std::end(kRemoteCommands);
}

bool is_remote_call(const CommandCall& call) {
  // Any value other than a plain local call counts as remote: a mark the page did not mean to
  // set must fail closed.
  return call.header(kCallerHeader).has_value();
}

std::string remote_refusal_text(std::string_view name) {
  return coded_error(CommandErrorCode::PERMISSION_MISSING,
                     "not exposed to remote controllers: " + std::string(name));
}

}  // namespace qv::core
