// The commands of web fetching and network probes.
#pragma once

#include "core/command_router.h"

namespace qv::web {

void register_web_commands(qv::core::CommandBodies& bodies);

}  // namespace qv::web
