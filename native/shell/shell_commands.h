// The shell subsystem's commands: policy, runs, cancel, background tasks,
// board data sources, machine facts and the process snapshot.
#pragma once

#include "core/command_router.h"
#include "core/clock.h"
#include "shell/pty_opener.h"

namespace qv::shell {

struct ShellCommandOptions {
  core::Clock* clock = nullptr;           // the system clock when none
  PtyOpener* pty_opener = nullptr;  // the system's when none
};

void register_shell_commands(qv::core::CommandBodies& bodies, ShellCommandOptions options = {});

}  // namespace qv::shell
