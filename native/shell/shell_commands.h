// The shell subsystem's commands: policy, runs, cancel, background tasks,
// board data sources, machine facts and the process snapshot.
#pragma once

#include "core/args.h"
#include "core/command_router.h"
#include "core/clock.h"
#include "shell/pty_opener.h"
#include "shell/risk_assess.h"

namespace qv::shell {

struct ShellCommandOptions {
  core::Clock* clock = nullptr;           // the system clock when none
  PtyOpener* pty_opener = nullptr;  // the system's when none
};

// An `env` argument: an object of texts, kept in the order given. Shared by
// every command that starts a child with extra variables.
qv::core::Result<EnvPairs> decode_env(const qv::core::json::value& v, const qv::core::RecordContext& ctx);

void register_shell_commands(qv::core::CommandBodies& bodies, ShellCommandOptions options = {});

}  // namespace qv::shell
