/*
 * Decides containment by resolving both paths and comparing whole components, so "/ws-other" is
 * not inside "/ws", while a folder counts as inside itself.
 */
#include "hooks/path_inside.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "core/process.h"

namespace qv::hooks {

namespace fs = std::filesystem;

core::Result<fs::path> resolve_for_check(const fs::path& path) {
  if (!path.is_absolute()) return core::err("not an absolute path");
  std::vector<fs::path> tail;
  fs::path existing = path;
  std::error_code ec;
  // The link itself is examined, not its target: a dangling link counts as existing, and canonical
  // then fails on it instead of its name being appended like a missing folder's.
  while (!fs::exists(fs::symlink_status(existing, ec))) {
    if (existing == existing.root_path()) return core::err("no existing ancestor");
    // Names are gathered deepest first: for "/w/a/b" with only "/w" present the tail is b, a,
    // hence the reverse walk below.
    if (!existing.filename().empty()) tail.push_back(existing.filename());
    existing = existing.parent_path();
  }
  fs::path resolved = fs::canonical(existing, ec);
  if (ec) return core::err(core::os_error_text(ec.value()));
  for (auto it = tail.rbegin(); it != tail.rend(); ++it) {
    if (*it == "." || *it == "..") return core::err("unresolvable path component");
    resolved /= *it;
  }
  return resolved;
}

bool path_inside(const fs::path& path, const fs::path& root) {
  auto p = resolve_for_check(path);
  auto r = resolve_for_check(root);
  if (!p || !r) return false;
  auto pi = p->begin();
  for (auto ri = r->begin(); ri != r->end(); ++ri, ++pi) {
    if (ri->empty()) continue;  // a trailing separator of the root
    if (pi == p->end() || *pi != *ri) return false;
  }
  return true;
}

}  // namespace qv::hooks
