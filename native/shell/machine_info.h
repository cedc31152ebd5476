// What kind of machine the agent works on, and which memory the processes
// use.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "shell/shell_env.h"

namespace qv::shell {

struct ToolProbe {
  const char* name;
  std::vector<std::string> args;
};
const std::vector<ToolProbe>& tool_probes();

// Probes run in parallel, each bounded by `probe_limit`.
qv::core::Result<qv::core::json::object> machine_info(const std::optional<std::string>& workspace,
                                                      std::chrono::milliseconds probe_limit = std::chrono::seconds(5));

struct ProcessEntry {
  std::int32_t pid = 0;
  std::uint64_t rss_bytes = 0;
  std::string name;
  std::string command;
};

// The application a process belongs to: the part before ".app" of a
// "Foo.app" component, else the command's last path component.
std::string app_name_of(const std::string& command);

// Ranks processes and their applications by resident memory. `limit` is
// clamped to 1..50 (10 when absent). The listing stops at `deadline`.
qv::core::json::object process_snapshot(std::optional<std::uint64_t> limit,
                                        std::chrono::milliseconds budget = std::chrono::seconds(5));
// Builds the answer from a listing (exposed for tests).
qv::core::json::object snapshot_json(std::vector<ProcessEntry> entries, std::size_t limit);

}  // namespace qv::shell
