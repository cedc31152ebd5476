// The shell command risk assessment: levels, sandbox options, the classifier
// and its JSON form. No file is touched; paths are compared lexically.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "shell/risk_rules.h"

namespace qv::shell {

enum class RiskLevel : std::uint8_t { Read = 0, Write = 1, Escalated = 2, Critical = 3 };

std::string_view risk_level_name(RiskLevel level);
// Exactly "read", "write", "escalated", "critical".
std::optional<RiskLevel> parse_risk_level(std::string_view name);

struct SandboxOptions {
  std::optional<std::string> mode;
  std::optional<std::string> read_scope;
  std::vector<std::string> extra_writable;
  std::vector<std::string> extra_deny;
};

// 2 for mode exactly "full", 0 for exactly "readOnly", else 1.
int sandbox_level(const std::optional<SandboxOptions>& options);
bool sandbox_mode_is_full(const std::optional<SandboxOptions>& options);

struct WorkspaceRoots {
  std::string workspace;           // canonical
  std::vector<std::string> roots;  // the workspace first, then distinct extra roots
};

// Canonicalizes the workspace and the extra roots (WORKSPACE_UNAVAILABLE texts).
qv::core::Result<WorkspaceRoots> canonical_workspace_roots(std::string_view workspace,
                                                           const std::optional<std::vector<std::string>>& roots);

struct ShellAssessment {
  RiskLevel risk = RiskLevel::Read;
  std::string reason;
  std::string reason_code;
  std::vector<RiskHit> hits;
  bool requires_approval() const { return risk != RiskLevel::Read; }
};

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

// Classifies a command line. `env` is the command's own environment
// overrides: names that change how programs load or start, and a PATH that
// puts a workspace folder first, need the user's approval like an escape
// from the sandbox.
ShellAssessment assess_shell_command(std::string_view command, const WorkspaceRoots* roots,
                                     const std::optional<std::string>& cwd, int level,
                                     const EnvPairs& env = {});

// The scripts of awk, sed, grep and kin, single-quoted, replaced by a blank.
std::string mask_quoted_scripts(std::string_view text);

qv::core::json::object assessment_json(const ShellAssessment& a);

// The APPROVAL_REQUIRED refusal text.
std::string policy_refusal(const ShellAssessment& a);

}  // namespace qv::shell
