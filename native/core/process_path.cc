/*
 * Builds the search path for programs and resolves a program name against one. The inherited PATH
 * is taken from the environment, existing tool folders are added behind it, and the lookup splits
 * the merged text again and tries it folder by folder. Order decides: a program in an inherited
 * folder wins over one of the same name in an added folder.
 */
#include "core/process_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "core/data_dirs.h"

namespace qv::core {
namespace {

// Empty entries are kept: "a::b" gives "a", "", "b", and "" gives one empty entry, so front() is
// valid on every result.
std::vector<std::string> split_path(std::string_view value) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    auto colon = value.find(':', start);
    out.emplace_back(value.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return out;
}

bool is_dir(const std::filesystem::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Executable as exec would judge it: by the effective ids.
bool is_executable_file(const std::filesystem::path& p) {
  struct stat st{};
  // Folders usually carry the execute bit too; the regular-file test keeps them out.
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::faccessat(AT_FDCWD, p.c_str(), X_OK, AT_EACCESS) == 0;
}

std::vector<std::filesystem::path> user_tool_dirs() {
  std::vector<std::filesystem::path> out;
  auto home = home_dir();
  if (home) out.push_back(*home / ".local" / "bin");
  const char* gobin = std::getenv("GOBIN");
  const char* gopath = std::getenv("GOPATH");
  // A variable that is set but empty counts as unset.
  if (gobin && *gobin) {
    out.emplace_back(gobin);
  } else if (gopath && *gopath) {
    auto first = split_path(gopath).front();
    if (!first.empty()) out.push_back(std::filesystem::path(first) / "bin");
  } else if (home) {
    out.push_back(*home / "go" / "bin");
  }
  if (home) out.push_back(*home / ".cargo" / "bin");
  return out;
}

}  // namespace

std::optional<std::string> merge_user_tool_dirs(std::optional<std::string> current) {
  std::vector<std::string> entries;
  if (current) entries = split_path(*current);
  std::string merged = current.value_or("");
  // Tells an unset PATH from an empty one: "" keeps its empty entry and grows to ":/a/bin", while
  // an unset PATH gives "/a/bin".
  bool any = current.has_value();
  for (const auto& dir : user_tool_dirs()) {
    if (!dir.is_absolute() || !is_dir(dir)) continue;
    bool listed = false;
    // Compared as text, so a listed "/a/bin/" does not match "/a/bin".
    for (const auto& e : entries) listed = listed || e == dir.string();
    if (listed) continue;
    if (any) merged += ':';
    merged += dir.string();
    // Recorded so that two tool folders with the same path are added once.
    entries.push_back(dir.string());
    any = true;
  }
  if (!any) return std::nullopt;
  return merged;
}

std::optional<std::string> path_env_with_registry() {
  const char* path = std::getenv("PATH");
  return merge_user_tool_dirs(path ? std::optional<std::string>(path) : std::nullopt);
}

std::optional<std::filesystem::path> find_executable_on(std::string_view name,
                                                        const std::optional<std::string>& path_value) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string_view::npos) {
    std::filesystem::path p{std::string(name)};
    if (is_executable_file(p)) return p;
    return std::nullopt;
  }
  if (!path_value) return std::nullopt;
  for (const auto& dir : split_path(*path_value)) {
    // Empty and relative entries name folders relative to whatever the
    // current folder is; a program is never taken from there.
    if (dir.empty() || dir.front() != '/') continue;
    // `name` holds no "/" here, so the join cannot replace `dir` as an absolute path would.
    std::filesystem::path candidate = std::filesystem::path(dir) / std::string(name);
    if (is_executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> find_executable(std::string_view name) {
  return find_executable_on(name, path_env_with_registry());
}

}  // namespace qv::core
