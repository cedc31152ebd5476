#include "workspace/file_tool_lookup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <utility>

#include "core/process_path.h"

namespace qv::workspace {

std::optional<std::filesystem::path> find_tool_exe(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  if (auto found = core::find_executable_on(name, core::path_env_with_registry())) return found;
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kFallbacks = {{
      {"gh", "/usr/bin/gh"},
      {"gh", "/usr/local/bin/gh"},
      {"tar", "/usr/bin/tar"},
      {"tar", "/bin/tar"},
  }};
  for (auto [tool, path] : kFallbacks) {
    if (tool != name) continue;
    struct stat st;
    if (::stat(std::string(path).c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(std::string(path).c_str(), X_OK) == 0)
      return std::filesystem::path(path);
  }
  return std::nullopt;
}

}  // namespace qv::workspace
