#include "workspace/path_rules.h"

#include <sys/stat.h>

#include <vector>

#include "core/command_error.h"
#include "workspace/search_utf8.h"

namespace qv::workspace {

using core::CommandErrorCode;

namespace {

// Components as path parsing sees them: empty and "." components dropped,
// except a leading "." which names the current folder.
struct Components {
  bool absolute = false;
  std::vector<std::string_view> parts;
};

Components split_components(std::string_view p) {
  Components c;
  c.absolute = !p.empty() && p.front() == '/';
  bool first = true;
  std::size_t i = 0;
  while (i <= p.size()) {
    std::size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view part = p.substr(i, j - i);
    i = j + 1;
    if (part.empty()) continue;
    if (part != "." || (first && !c.absolute)) c.parts.push_back(part);
    first = false;
  }
  return c;
}

// Length of the entry's components left after the root's, or nullopt when the
// root is not a component prefix.
std::optional<std::size_t> strip_components(const Components& entry, const Components& root) {
  if (entry.absolute != root.absolute || root.parts.size() > entry.parts.size()) return std::nullopt;
  for (std::size_t i = 0; i < root.parts.size(); ++i)
    if (entry.parts[i] != root.parts[i]) return std::nullopt;
  return root.parts.size();
}

}  // namespace

bool has_parent_dir_component(std::string_view path) {
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (path.substr(i, j - i) == "..") return true;
    i = j + 1;
  }
  return false;
}

core::Result<std::string> reject_parent_dir_path(std::string_view path) {
  if (has_parent_dir_component(path))
    return core::err(core::coded_error(CommandErrorCode::INVALID_ARGUMENT,
                                       std::string("path must not contain '..': ") + std::string(path)));
  return std::string(path);
}

std::string join_path(std::string_view dir, std::string_view name) {
  if (!name.empty() && name.front() == '/') return std::string(name);
  std::string out(dir);
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

core::Result<std::string> resolve_search_base(std::string_view root,
                                              const std::optional<std::string>& sub_path) {
  auto r = reject_parent_dir_path(root);
  if (!r) return r;
  if (!sub_path || sub_path->empty() || *sub_path == ".") return std::string(root);
  auto s = reject_parent_dir_path(*sub_path);
  if (!s) return s;
  if (sub_path->front() == '/') return *sub_path;
  return join_path(root, *sub_path);
}

core::Status check_path_exists(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0)
    return core::err(core::coded_error(CommandErrorCode::NOT_FOUND,
                                       "path does not exist: " + path_with_forward_slashes(path)));
  return core::ok_status();
}

std::string path_with_forward_slashes(std::string_view path) { return lossy_utf8(path); }

std::string relative_result_path(std::string_view entry, std::string_view root) {
  Components e = split_components(entry), r = split_components(root);
  auto n = strip_components(e, r);
  if (!n) return path_with_forward_slashes(entry);
  std::string out;
  for (std::size_t i = *n; i < e.parts.size(); ++i) {
    if (!out.empty()) out.push_back('/');
    out.append(e.parts[i]);
  }
  return path_with_forward_slashes(out);
}

bool is_inside_workspace(std::string_view dir, std::string_view workspace) {
  return strip_components(split_components(dir), split_components(workspace)).has_value();
}

}  // namespace qv::workspace
