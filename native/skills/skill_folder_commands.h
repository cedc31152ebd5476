// The skill and board folder commands the router answers itself:
// `skills_ensure_root`, `skills_read_file`, `skills_remove_dir`,
// `skills_trash_dir` and `board_trash_dir`.
#pragma once

#include <cstdint>
#include <functional>

#include "core/command_router.h"

namespace qv::skills {

// `now_secs` names the trash entries; tests pass a fixed clock.
void register_skill_folder_commands(core::CommandBodies& bodies,
                                    std::function<std::int64_t()> now_secs = nullptr);

}  // namespace qv::skills
