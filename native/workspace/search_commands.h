// Registration of the workspace search commands: `workspace_grep`,
// `workspace_glob` and `workspace_file_index`.
#pragma once

#include "core/command_router.h"

namespace qv::workspace {

// The bodies hand their work to the process runtime's blocking pool.
void register_search_commands(core::CommandBodies& bodies);

}  // namespace qv::workspace
