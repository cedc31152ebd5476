#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "core/command_error.h"
#include "core/fs.h"
#include "workspace/file_names.h"
#include "workspace/file_queries.h"
#include "workspace/path_rules.h"
#include "workspace/search_utf8.h"

namespace qv::workspace {

using core::CommandErrorCode;

core::Result<std::vector<DirEntryInfo>> list_dir_blocking(const std::string& path,
                                                          std::optional<std::uint64_t> max_entries,
                                                          bool missing_ok) {
  if (has_parent_dir_component(path))
    return core::err(core::coded_error(CommandErrorCode::INVALID_ARGUMENT, "path must not contain '..'"));
  struct stat st;
  const bool is_dir = ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  if (!is_dir) {
    if (missing_ok && ::stat(path.c_str(), &st) != 0) return std::vector<DirEntryInfo>{};
    return core::err(core::coded_error(CommandErrorCode::NOT_FOUND, "not a directory: " + path));
  }
  std::uint64_t cap = max_entries ? std::min<std::uint64_t>(*max_entries, 1000) : 200;
  core::UniqueDir dir(::opendir(path.c_str()));
  if (!dir) return core::err(core::io_error_text(errno));
  const int dfd = ::dirfd(dir.get());
  std::vector<DirEntryInfo> out;
  while (cap > 0) {
    errno = 0;
    dirent* e = ::readdir(dir.get());
    if (!e) {
      if (errno != 0) return core::err(core::io_error_text(errno));
      break;
    }
    std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    --cap;
    bool entry_dir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat es;
      entry_dir = ::fstatat(dfd, e->d_name, &es, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(es.st_mode);
    }
    std::string text = lossy_utf8(name);
    out.push_back(DirEntryInfo{text, lossy_utf8(join_listed(path, name)), entry_dir});
  }
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(out.size());
  for (std::size_t i = 0; i < out.size(); ++i) keys.emplace_back(lowercase_full(out[i].name), i);
  std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
    if (out[a.second].is_dir != out[b.second].is_dir) return out[a.second].is_dir;
    return a.first < b.first;
  });
  std::vector<DirEntryInfo> sorted;
  sorted.reserve(out.size());
  for (auto& k : keys) sorted.push_back(std::move(out[k.second]));
  return sorted;
}

core::json::value dir_entries_json(const std::vector<DirEntryInfo>& entries) {
  core::json::array arr;
  for (const auto& e : entries) {
    core::json::object o;
    o["name"] = e.name;
    o["path"] = e.path;
    o["isDir"] = e.is_dir;
    arr.push_back(std::move(o));
  }
  return arr;
}

}  // namespace qv::workspace
