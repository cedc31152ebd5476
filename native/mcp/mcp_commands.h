// The MCP commands: configuration read and write, the catalog, tool calls,
// logs and restart.
#pragma once

#include "core/clock.h"
#include "core/command_router.h"
#include "mcp/mcp_registry.h"

namespace qv::mcp {

struct McpCommandOptions {
  // The registry the commands share; the process-wide one (on the system
  // clock) when none.
  McpRegistry* registry = nullptr;
};

// The process-wide registry; its connections are closed by the quit
// clean-up.
McpRegistry& global_mcp_registry();

void register_mcp_commands(core::CommandBodies& bodies, McpCommandOptions options = {});

// The catalog answer for a policy (runs the reconciliation first).
json::value mcp_catalog(McpRegistry& registry, const McpPolicy& policy);

inline constexpr std::chrono::seconds kMcpCallStartWait{45};
inline constexpr std::chrono::milliseconds kMcpCallPoll{200};
inline constexpr std::chrono::seconds kMcpCallTimeout{120};

struct McpCallArgs {
  McpPolicy policy;
  std::string server;
  std::string tool;
  json::value args;
  std::optional<std::string> cancel_id;
};

core::Result<json::value> mcp_call(McpRegistry& registry, const McpCallArgs& a);

}  // namespace qv::mcp
