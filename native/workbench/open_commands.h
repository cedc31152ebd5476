// `open_path` and `reveal_path`: a path on this machine handed to its default
// application or shown in the file manager, after checking that it exists.
#pragma once

#include "core/command_router.h"
#include "platform/opener.h"

namespace qv::workbench {

void register_open_commands(core::CommandBodies& bodies, platform::Opener& opener);

}  // namespace qv::workbench
