// Bodies of the commands that belong to the core itself.
#pragma once

#include "core/command_router.h"

namespace qv::core {

// `native_cancel` and `get_app_urls`.
void register_core_commands(CommandBodies& bodies);

}  // namespace qv::core
