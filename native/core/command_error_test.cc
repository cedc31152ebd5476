/*
 * Checks the error text for each code and for messages that span lines or already carry a code.
 */
#include "core/command_error.h"

#include <gtest/gtest.h>

namespace qv::core {
namespace {

TEST(CommandError, EveryCodeFormatsWithItsTableName) {
  // Spelled out again rather than read from the table, so a swapped or renamed entry fails here.
  const char* names[] = {"SANDBOX_DENIED",   "APPROVAL_REQUIRED", "USER_REJECTED",      "OUTSIDE_WORKSPACE",
                         "WORKSPACE_UNAVAILABLE", "NOT_FOUND",    "PERMISSION_MISSING", "INVALID_ARGUMENT",
                         "TIMEOUT",          "NOT_SUPPORTED",     "UNAVAILABLE",        "INTERNAL"};
  for (std::size_t i = 0; i < kCommandErrorCodeCount; ++i) {
    auto code = static_cast<CommandErrorCode>(i);
    EXPECT_EQ(format_command_error(command_error(code, "m")), std::string(names[i]) + ": m");
  }
}

TEST(CommandError, MessageIsKeptExactly) {
  EXPECT_EQ(format_command_error(command_error(CommandErrorCode::INVALID_ARGUMENT, "")), "INVALID_ARGUMENT: ");
  // The line breaks and the message's own colon come through untouched, so only the first ": "
  // separates the code from the message.
  EXPECT_EQ(format_command_error(command_error(CommandErrorCode::INTERNAL, "a\nb: c\n")), "INTERNAL: a\nb: c\n");
  // A wrapped coded text keeps both prefixes; only the outer one counts.
  std::string inner = format_command_error(command_error(CommandErrorCode::NOT_FOUND, "gone"));
  EXPECT_EQ(format_command_error(command_error(CommandErrorCode::UNAVAILABLE, inner)),
            "UNAVAILABLE: NOT_FOUND: gone");
}

}  // namespace
}  // namespace qv::core
