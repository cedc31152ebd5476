#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "core/command_error.h"
#include "core/fs.h"
#include "workspace/file_queries.h"
#include "workspace/path_rules.h"

namespace qv::workspace {

using core::CommandErrorCode;

core::Result<bool> delete_file_blocking(const std::string& workspace, const std::string& path) {
  if (has_parent_dir_component(path) || has_parent_dir_component(workspace))
    return core::err(core::coded_error(CommandErrorCode::INVALID_ARGUMENT, "path must not contain '..'"));
  if (core::trim_unicode_white_space(workspace).empty())
    return core::err(core::coded_error(CommandErrorCode::WORKSPACE_UNAVAILABLE, "workspace is missing"));
  std::unique_ptr<char, decltype(&std::free)> ws(::realpath(workspace.c_str(), nullptr), &std::free);
  if (!ws)
    return core::err(core::coded_error(CommandErrorCode::WORKSPACE_UNAVAILABLE,
                                       "failed to resolve the workspace: " + core::io_error_text(errno)));
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p.empty() || p == "/")
    return core::err(core::coded_error(CommandErrorCode::INVALID_ARGUMENT, "path has no parent directory"));
  std::size_t slash = p.rfind('/');
  std::string parent = slash == std::string::npos ? std::string() : p.substr(0, slash == 0 ? 1 : slash);
  std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
  if (parent.empty())
    return core::err(core::coded_error(CommandErrorCode::NOT_FOUND,
                                       "failed to resolve the directory: " + core::io_error_text(ENOENT)));
  // The folder is opened once and everything after the check acts through
  // that handle, so swapping a path component for a link cannot redirect it.
  auto dir = core::DirHandle::open(parent);
  if (!dir)
    return core::err(core::coded_error(CommandErrorCode::NOT_FOUND,
                                       "failed to resolve the directory: " + std::move(dir).error()));
  if (!is_inside_workspace(dir->real_path(), ws.get()))
    return core::err(core::coded_error(CommandErrorCode::OUTSIDE_WORKSPACE,
                                       "only files inside the workspace can be deleted"));
  struct stat st;
  if (::fstatat(dir->fd(), name.c_str(), &st, 0) != 0) return false;
  if (!S_ISREG(st.st_mode))
    return core::err(core::coded_error(CommandErrorCode::INVALID_ARGUMENT, "only files can be deleted, not directories"));
  if (::unlinkat(dir->fd(), name.c_str(), 0) != 0) return core::err(core::io_error_text(errno));
  return true;
}

}  // namespace qv::workspace
