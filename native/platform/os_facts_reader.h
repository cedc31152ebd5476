// The running system's version sources: the os-release file and uname(2).
#pragma once

#include <filesystem>
#include <vector>

#include "core/platform_info.h"

namespace qv::platform {

// Where the os-release file is looked for, first readable one wins.
inline const std::vector<std::filesystem::path>& default_os_release_paths() {
  static const std::vector<std::filesystem::path> kPaths{"/etc/os-release", "/usr/lib/os-release"};
  return kPaths;
}

core::OsFacts read_os_facts(
    const std::vector<std::filesystem::path>& os_release_paths = default_os_release_paths());

}  // namespace qv::platform
