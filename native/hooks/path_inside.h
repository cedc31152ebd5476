// Whether a path lies inside a folder, decided on real locations: the deepest
// existing ancestor of each is resolved (symbolic links, "." and "..") and
// the rest appended, then the folder's components must be a prefix of the
// path's.
#pragma once

#include <filesystem>

#include "core/result.h"

namespace qv::hooks {

// The resolved form of an absolute path whose tail may not exist yet. A
// missing tail with "." or ".." cannot be resolved and is refused.
core::Result<std::filesystem::path> resolve_for_check(const std::filesystem::path& path);

// False on any resolution failure.
bool path_inside(const std::filesystem::path& path, const std::filesystem::path& root);

}  // namespace qv::hooks
