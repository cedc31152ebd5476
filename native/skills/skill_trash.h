// The purge of the skills root's ".trash": a trashed skill stays for the
// retention counted from the moment it was trashed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/app_host.h"
#include "core/result.h"

namespace qv::skills {

// The trash time a name "<id>-<seconds>" or "<id>-<seconds>-<n>" carries.
// Ids may end in "-digits" themselves, so a trailing "-<n>" with n from 2 to
// 99 right after a "-<digits>" group is the collision counter and that group
// holds the seconds; otherwise the trailing "-<digits>" group does. None for
// a name without such a group.
std::optional<std::int64_t> trash_name_seconds(std::string_view name);

// Removes the folders (not links, not files) of <skills root>/.trash trashed before
// now − keep_days; a name without seconds ages by its folder's modification
// time. Answers how many went; a failed removal is passed over uncounted.
// INVALID_ARGUMENT "retention days out of range" when the cutoff cannot be
// represented; the listing's OS text when the trash cannot be listed.
// `host` may be null (then HOME decides).
core::Result<std::uint64_t> purge_skill_trash(const core::AppHost* host, std::uint64_t keep_days,
                                              std::int64_t now_secs);

}  // namespace qv::skills
