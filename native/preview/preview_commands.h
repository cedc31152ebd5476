// The preview commands: `preview_put`, `preview_drop` and `preview_kit_bundle`.
#pragma once

#include "core/command_router.h"

namespace qv::preview {

void register_preview_commands(core::CommandBodies& bodies);

}  // namespace qv::preview
