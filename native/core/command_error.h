// The one way command bodies fail: a code from a fixed table of twelve and an
// English message, turned into "CODE: message" before it leaves the native half.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qv::core {

enum class CommandErrorCode : std::uint8_t {
  SANDBOX_DENIED = 0,
  APPROVAL_REQUIRED = 1,
  USER_REJECTED = 2,
  OUTSIDE_WORKSPACE = 3,
  WORKSPACE_UNAVAILABLE = 4,
  NOT_FOUND = 5,
  PERMISSION_MISSING = 6,
  INVALID_ARGUMENT = 7,
  TIMEOUT = 8,
  NOT_SUPPORTED = 9,
  UNAVAILABLE = 10,
  INTERNAL = 11,
};

inline constexpr std::size_t kCommandErrorCodeCount = 12;

// The code's name exactly as it appears in the error text.
std::string_view command_error_code_name(CommandErrorCode code);

struct CommandError {
  CommandErrorCode code;
  std::string message;
};

CommandError command_error(CommandErrorCode code, std::string_view message);

// "<CODE>: <message>", nothing escaped, trimmed or added.
std::string format_command_error(CommandError error);

// Shorthand for bodies that build and format in one step.
inline std::string coded_error(CommandErrorCode code, std::string_view message) {
  return format_command_error(command_error(code, message));
}

}  // namespace qv::core
