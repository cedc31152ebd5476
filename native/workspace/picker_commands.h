// `attachment_pick_files`, `workspace_pick_dirs` and `workspace_pick_dir`:
// the system dialogs through core/dialogs.h. Cancelling answers [] or null;
// a dialog that goes away without answering rejects with "dialog cancelled".
#pragma once

#include "core/command_router.h"

namespace qv::workspace {

void register_picker_commands(core::CommandBodies& bodies);

}  // namespace qv::workspace
