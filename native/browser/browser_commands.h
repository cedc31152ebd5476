// The browser commands' bodies.
#pragma once

#include "core/command_router.h"

namespace qv::browser {

void register_browser_commands(core::CommandBodies& bodies);

}  // namespace qv::browser
