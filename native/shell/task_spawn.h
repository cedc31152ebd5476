// Background shell tasks in pipe mode: the start gate and the task thread
// that runs the child and records its lines.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app_host.h"
#include "core/result.h"
#include "core/clock.h"
#include "shell/pty_opener.h"
#include "shell/risk_assess.h"

namespace qv::shell {

struct TaskSpawnRequest {
  std::string run_id;
  std::string command;
  std::string workspace;
  std::optional<std::vector<std::string>> roots;
  std::optional<std::string> cwd;
  EnvPairs env;
  EnvPairs hook_env;
  std::optional<RiskLevel> approved_risk;
  std::optional<SandboxOptions> sandbox;
  bool emit_lines = false;
  std::string description;
  std::optional<std::string> session_id;
  std::shared_ptr<qv::core::AppHost> app;
  PtyOpener* pty_opener = nullptr;  // the system's when none
};

// Checks the command like a foreground run, registers the task and starts
// its thread; answers the run id.
qv::core::Result<std::string> shell_task_spawn(const TaskSpawnRequest& req, core::Clock& clock = core::system_clock());

}  // namespace qv::shell
