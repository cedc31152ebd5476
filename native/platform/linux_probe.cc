#include "platform/linux_probe.h"

#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <memory>

#include "platform/os_facts_reader.h"
#include "platform/tray_watcher.h"
#include "platform/x11_display.h"

namespace qv::platform {

core::PlatformFacts LinuxProbe::facts() const {
  const char* path_env = std::getenv("PATH");
  const std::string_view path = path_env ? path_env : "";
  core::PlatformFacts f;
  f.can_run_python = core::find_on_path("python3", path).has_value();
  f.can_run_shell =
      core::find_on_path("bash", path).has_value() || core::find_on_path("sh", path).has_value();
  f.can_snapshot_processes = proc_readable("/proc");
  f.has_display = x11_display_reachable(std::getenv("DISPLAY"));
  const auto bus = session_bus_address();
  f.has_tray = bus && tray_host_registered(*bus);
  return f;
}

core::OsFacts LinuxProbe::os_facts() const { return read_os_facts(); }

const core::PlatformProbe& linux_probe() {
  static const LinuxProbe kProbe;
  return kProbe;
}

bool proc_readable(const std::filesystem::path& proc_root) {
  struct CloseDir {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  std::unique_ptr<DIR, CloseDir> dir(::opendir(proc_root.c_str()));
  if (!dir) return false;
  std::ifstream stat(proc_root / "self" / "stat");
  std::string first;
  return static_cast<bool>(stat >> first);
}

}  // namespace qv::platform
