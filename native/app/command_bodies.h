// Wires every subsystem's command bodies into one table; used by the app and
// by the test host alike.
#pragma once

#include "core/command_router.h"

namespace qv::app {

void register_all_commands(qv::core::CommandBodies& bodies);

}  // namespace qv::app
