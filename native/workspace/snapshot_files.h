// Text snapshots of tool outputs and web pages under the per-user folder,
// pruned of files older than 7 days on every store.
#pragma once

#include <string>
#include <string_view>

#include "core/command_router.h"
#include "core/result.h"

namespace qv::workspace {

// Stores `contents` as `<app home>/<subfolder>/<trimmed name>`; answers the
// stored path in display form.
core::Result<std::string> write_snapshot_file(std::string_view subfolder, std::string_view name,
                                              std::string_view contents);

// `webpage_write_snapshot` and `tool_output_write_snapshot`.
void register_snapshot_commands(core::CommandBodies& bodies);

}  // namespace qv::workspace
