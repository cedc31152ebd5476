// The skill and board folder commands: reading, writing and listing the
// files of a skill, the trash and its purge, and the scan and import of
// skill folders found elsewhere on this machine.
#pragma once

#include <cstdint>
#include <functional>

#include "core/command_router.h"

namespace qv::skills {

// `now_secs` names the trash entries; tests pass a fixed clock.
void register_skill_folder_commands(core::CommandBodies& bodies,
                                    std::function<std::int64_t()> now_secs = nullptr);

}  // namespace qv::skills
