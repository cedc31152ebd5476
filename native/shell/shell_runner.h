// Runs one shell command for the agent: the gate (empty text, workspace,
// risk against the approved level, working folder), the child on pipes, the
// bounded foreground wait and the hand-off to the background.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app_host.h"
#include "core/json.h"
#include "core/result.h"
#include "core/clock.h"
#include "shell/output_reader.h"
#include "shell/pty_opener.h"
#include "shell/risk_assess.h"

namespace qv::shell {

inline constexpr std::uint64_t kDefaultWaitMs = 30000;
inline constexpr std::uint64_t kMinWaitMs = 100;
inline constexpr std::uint64_t kMaxWaitMs = 300000;

std::uint64_t clamp_wait_window(std::optional<std::uint64_t> requested);

struct ShellRunRequest {
  std::string run_id;
  std::string command;
  std::string workspace;
  std::optional<std::vector<std::string>> roots;
  std::optional<std::string> cwd;
  std::optional<std::uint64_t> wait_ms;
  EnvPairs env;       // the command's own variables; assessed
  EnvPairs hook_env;  // set underneath `env`; not assessed
  std::optional<RiskLevel> approved_risk;
  std::optional<SandboxOptions> sandbox;
  std::optional<std::string> session_id;
  std::optional<std::filesystem::path> output_folder;
  OutputSink sink;
  std::shared_ptr<qv::core::AppHost> app;
  PtyOpener* pty_opener = nullptr;  // the system's when none
};

struct ShellRunResult {
  std::string out;
  std::string err;
  std::int32_t exit_code = -1;
  std::optional<std::string> background_run_id;
  std::uint64_t duration_ms = 0;
  bool truncated = false;
  std::optional<std::string> output_path;
  std::uint64_t out_bytes = 0;
  std::uint64_t err_bytes = 0;
  bool out_clipped = false;
  bool err_clipped = false;
  bool timed_out = false;
  std::string shell;
  std::string cwd;
  RiskLevel risk = RiskLevel::Read;
  bool pty = false;
};

qv::core::json::object shell_run_result_json(const ShellRunResult& r);

// The checked working folder as canonical display text, or the refusal.
qv::core::Result<std::string> check_shell_cwd(const WorkspaceRoots& roots, const std::optional<std::string>& cwd,
                                              bool allow_outside);

// The command's variables on top of the hook's.
EnvPairs merged_command_env(const ShellRunRequest& req);

qv::core::Result<ShellRunResult> run_shell_command(const ShellRunRequest& req, core::Clock& clock = core::system_clock());

}  // namespace qv::shell
