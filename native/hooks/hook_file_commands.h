// `hooks_read`, `hooks_write` and `hooks_append_line`, answered by the
// router. `hooks_append_line` also takes an optional `workspaceRoot`: the
// hook engine passes it for project hooks, and the log path must then lie
// inside that workspace.
#pragma once

#include "core/command_router.h"

namespace qv::hooks {

void register_hook_file_commands(core::CommandBodies& bodies);

}  // namespace qv::hooks
