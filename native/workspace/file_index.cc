#include "workspace/file_index.h"

#include <algorithm>

#include "workspace/path_rules.h"
#include "workspace/walk_workspace.h"

namespace qv::workspace {

core::json::value file_list_json(const FileListResult& r) {
  core::json::object o;
  core::json::array files;
  files.reserve(r.files.size());
  for (const auto& f : r.files) files.emplace_back(f);
  o["files"] = std::move(files);
  o["truncated"] = r.truncated;
  return o;
}

core::Result<FileListResult> file_index_blocking(const std::string& root, std::shared_ptr<core::CancelToken> token) {
  core::CancelSlotGuard slot(std::move(token));
  auto checked = reject_parent_dir_path(root);
  if (!checked) return core::err(std::move(checked).error());
  if (auto st = check_path_exists(root); !st) return core::err(std::move(st).error());
  FileListResult r;
  WorkspaceWalker walker(root);
  WalkItem item;
  while (walker.next(item)) {
    if (core::current_token_cancelled()) break;
    if (!item.is_listed_file()) continue;
    if (r.files.size() >= kFileIndexMaxFiles) {
      r.truncated = true;
      break;
    }
    r.files.push_back(relative_result_path(item.path, root));
  }
  if (core::current_token_cancelled()) return core::err("cancelled");
  std::sort(r.files.begin(), r.files.end());
  return r;
}

}  // namespace qv::workspace
