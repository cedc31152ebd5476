// The stdio transport: the server is our child process, messages are
// newline-delimited JSON on its standard input and output, and its standard
// error goes line by line into the connection's log ring.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/process.h"
#include "core/result.h"
#include "mcp/mcp_client.h"
#include "mcp/mcp_config.h"
#include "mcp/mcp_log.h"

namespace qv::mcp {

struct McpStdioLaunch {
  std::string program;
  std::vector<std::string> args;
  core::EnvList env_overrides;
  std::filesystem::path cwd;
};

// The program (found on the refreshed PATH, else as configured), the
// environment on top of the inherited one (refreshed PATH, the proxy
// override, PYTHONIOENCODING=utf-8, then the configured variables, which
// win), and the folder: the configured one, else `default_cwd`.
McpStdioLaunch mcp_stdio_launch(const McpStdioConfig& config, const std::filesystem::path& default_cwd);

// Starts the process in its own group, ended with the app; every line of
// its standard error goes to `log` (invalid UTF-8 kept as U+FFFD, read to
// the end so the server never blocks on a full pipe). The error text is
// "failed to start: " and the system's text.
core::Result<std::unique_ptr<McpTransport>> start_stdio_transport(const McpStdioLaunch& launch,
                                                                 std::shared_ptr<McpLogRing> log);

}  // namespace qv::mcp
