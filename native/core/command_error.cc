/*
 * Turns a code and a message into the error text by looking the code up in a name table and
 * joining the two with a colon and a space.
 */
#include "core/command_error.h"

#include <array>

namespace qv::core {
namespace {

// The code's number is the index, so the order must follow the enum: NOT_FOUND is 5 and finds the
// sixth entry.
constexpr std::array<std::string_view, kCommandErrorCodeCount> kNames = {
    "SANDBOX_DENIED",   "APPROVAL_REQUIRED", "USER_REJECTED",      "OUTSIDE_WORKSPACE",
    "WORKSPACE_UNAVAILABLE", "NOT_FOUND",    "PERMISSION_MISSING", "INVALID_ARGUMENT",
    "TIMEOUT",          "NOT_SUPPORTED",     "UNAVAILABLE",        "INTERNAL",
};

}  // namespace

std::string_view command_error_code_name(CommandErrorCode code) {
  return kNames[static_cast<std::size_t>(code)];
}

CommandError command_error(CommandErrorCode code, std::string_view message) {
  return CommandError{code, std::string(message)};
}

std::string format_command_error(CommandError error) {
  std::string_view name = command_error_code_name(error.code);
  std::string text;
  text.reserve(name.size() + 2 + error.message.size());
  text.append(name).append(": ").append(error.message);
  return text;
}

}  // namespace qv::core
