// Registration of the workspace file commands (reads, writes, edits,
// listings, deletion, media), the attachment uploads, the baseline store,
// the text snapshots, the pickers and the folder browser.
#pragma once

#include "core/command_router.h"

namespace qv::workspace {

// Every command below in one call.
void register_workspace_file_commands(core::CommandBodies& bodies);

// The `workspace_*` file commands alone.
void register_file_commands(core::CommandBodies& bodies);

}  // namespace qv::workspace
