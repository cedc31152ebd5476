// The platform probe of a Linux desktop: every fact looked up on the machine
// at the moment it is asked for.
#pragma once

#include <filesystem>

#include "core/platform_info.h"

namespace qv::platform {

class LinuxProbe final : public core::PlatformProbe {
 public:
  // python3 / bash / sh on the current PATH, /proc, the DISPLAY's X server,
  // and a tray host on the session bus.
  core::PlatformFacts facts() const override;
  // /etc/os-release (else /usr/lib/os-release) and uname(2).
  core::OsFacts os_facts() const override;
};

// The process-wide instance; it holds no state, so any thread may use it.
const core::PlatformProbe& linux_probe();

// Whether process snapshots can be taken from `proc_root`: it lists and its
// self/stat reads.
bool proc_readable(const std::filesystem::path& proc_root);

}  // namespace qv::platform
