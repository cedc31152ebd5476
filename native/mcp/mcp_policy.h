// The policy the web half sends with every catalog and call, the roots it
// names, the merge of every configuration source for them, and the decision
// whether a server may run.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/args.h"
#include "core/result.h"
#include "mcp/mcp_config.h"

namespace qv::mcp {

struct McpPolicy {
  std::optional<std::string> workspace;
  std::vector<std::string> workspace_roots;
  std::vector<std::string> trusted;
  std::vector<std::string> disabled;
  bool connect = false;
};

// The decoder of the argument `policy` (for core::arg_field): the record
// reader's text for a value of the wrong shape.
core::Result<McpPolicy> decode_policy_arg(const json::value& v, const core::RecordContext& ctx);

// The non-blank trimmed `workspaceRoots`, else the trimmed `workspace` when
// not blank, else none.
std::vector<std::string> policy_roots(const McpPolicy& policy);

struct McpSource {
  std::string kind;  // "global", "cursor" or "project"
  std::filesystem::path path;
  std::optional<std::string> root;  // none for the global file
};

// The global file (when the home folder is known), then per root its cursor
// file and its project file, roots in the given order.
std::vector<McpSource> mcp_sources(const std::vector<std::string>& roots);

// Every source from lowest to highest precedence merged by name; later
// sources replace earlier definitions. Unreadable or broken files add
// nothing. In name order.
std::vector<McpServerEntry> load_mcp_servers(const std::vector<std::string>& roots);

// None when the server may run, else "disabled" or "needs_approval".
std::optional<std::string> mcp_policy_state(const McpPolicy& policy, const McpServerEntry& entry);

}  // namespace qv::mcp
