#include "gui/process_tree.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace qv::gui {

std::optional<std::uint32_t> parent_pid(std::uint32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name may hold blanks and parentheses: read after the last ')'.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(stat.substr(close + 1));
  std::string state;
  std::uint32_t ppid = 0;
  if (!(rest >> state >> ppid)) return std::nullopt;
  return ppid;
}

bool is_same_or_descendant(std::uint32_t pid, std::uint32_t ancestor, const ParentOf& parent_of) {
  // Bounded: a pid reused while we walk must not make us loop.
  for (int depth = 0; depth < 64 && pid > 1; ++depth) {
    if (pid == ancestor) return true;
    auto p = parent_of(pid);
    if (!p) return false;
    pid = *p;
  }
  return false;
}

}  // namespace qv::gui
