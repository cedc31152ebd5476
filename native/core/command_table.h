// The 165 named commands and how each is dispatched.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace qv::core {

enum class CommandKind : std::uint8_t {
  Synchronous,   // runs on the ordered lane
  Asynchronous,  // a task on the asio pool
  Router,        // arguments read and answered by the router itself, on the lane
};

struct CommandInfo {
  std::string_view name;
  CommandKind kind;
};

std::span<const CommandInfo> command_table();

// Exact, byte-for-byte match; nullptr for an unknown name.
const CommandInfo* find_command(std::string_view name);

// Arguments that the router reads for its own commands, in reading order.
enum class RouterArg : std::uint8_t { Text, OptionalText, Unsigned };
struct RouterArgSpec {
  std::string_view key;
  RouterArg kind;
};
std::span<const RouterArgSpec> router_arm_args(std::string_view name);

}  // namespace qv::core
