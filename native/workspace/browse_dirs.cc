#include "workspace/browse_dirs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "core/args.h"
#include "core/command_error.h"
#include "core/data_dirs.h"
#include "core/fs.h"
#include "workspace/file_names.h"
#include "workspace/path_rules.h"
#include "workspace/search_utf8.h"

namespace qv::workspace {

namespace fs = std::filesystem;
using core::CommandErrorCode;

void sort_browse_entries(std::vector<BrowseDirEntry>& entries) {
  std::vector<std::pair<std::string, std::size_t>> keys;
  for (std::size_t i = 0; i < entries.size(); ++i) keys.emplace_back(lowercase_full(entries[i].name), i);
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<BrowseDirEntry> out;
  out.reserve(entries.size());
  for (auto& k : keys) out.push_back(std::move(entries[k.second]));
  entries = std::move(out);
}

std::string canonical_path_string(const std::string& path) {
  auto c = core::canonical_display_path(path);
  return c ? *c : lossy_utf8(path);
}

core::Result<core::json::value> browse_dirs(std::optional<std::string> path, bool show_hidden,
                                            std::optional<std::uint64_t> max_entries) {
  auto home = core::home_dir();
  std::string chosen;
  if (path) chosen = std::string(core::trim_unicode_white_space(*path));
  if (chosen.empty()) chosen = home ? home->string() : "/";
  if (has_parent_dir_component(chosen))
    return core::err(core::coded_error(CommandErrorCode::INVALID_ARGUMENT, "path must not contain '..'"));
  struct stat st;
  if (::stat(chosen.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return core::err(core::coded_error(CommandErrorCode::NOT_FOUND, "not a directory: " + chosen));
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(chosen.c_str(), nullptr), &std::free);
  if (!real) return core::err("failed to resolve the directory: " + core::io_error_text(errno));
  const std::string canonical = real.get();
  core::UniqueDir dir(::opendir(canonical.c_str()));
  if (!dir) return core::err("failed to read the directory: " + core::io_error_text(errno));
  const std::uint64_t limit = !max_entries ? 500 : std::clamp<std::uint64_t>(*max_entries, 1, 2000);

  std::vector<BrowseDirEntry> entries;
  const int dfd = ::dirfd(dir.get());
  while (dirent* e = ::readdir(dir.get())) {
    std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    bool is_dir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat es;
      is_dir = ::fstatat(dfd, e->d_name, &es, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(es.st_mode);
    }
    if (!is_dir) continue;
    const bool hidden = name.front() == '.';
    if (hidden && !show_hidden) continue;
    std::string full = join_path(canonical, name);
    core::UniqueDir probe(::opendir(full.c_str()));
    entries.push_back({lossy_utf8(name), lossy_utf8(full), hidden, probe != nullptr});
  }
  sort_browse_entries(entries);
  const bool truncated = entries.size() > limit;
  if (truncated) entries.resize(static_cast<std::size_t>(limit));

  core::json::object o;
  o["path"] = canonical_path_string(canonical);
  fs::path parent = fs::path(canonical).parent_path();
  if (canonical == "/" || parent.empty()) o["parent"] = nullptr;
  else o["parent"] = canonical_path_string(parent.string());
  core::json::array list;
  for (const auto& e : entries) {
    core::json::object j;
    j["name"] = e.name;
    j["path"] = e.path;
    j["hidden"] = e.hidden;
    j["readable"] = e.readable;
    list.push_back(std::move(j));
  }
  o["entries"] = std::move(list);
  o["truncated"] = truncated;
  o["home"] = home ? canonical_path_string(home->string()) : std::string();
  // POSIX has one root where other systems have drive letters.
  o["volumes"] = core::json::array{"/"};
  return core::json::value(std::move(o));
}

core::Result<std::string> workspace_default_path() {
  auto dir = core::default_workspace_dir();
  if (!dir) return core::err(std::string(core::kHomeDirError));
  std::error_code ec;
  fs::create_directories(*dir, ec);
  if (ec) return core::err(core::io_error_text(ec));
  return core::display_path(*dir);
}

namespace {

struct BrowseArgs {
  std::optional<std::string> path;
  bool show_hidden = false;
  std::optional<std::uint64_t> max_entries;
};

}  // namespace

void register_browse_commands(core::CommandBodies& bodies) {
  bodies.add("fs_browse_dirs", [](core::CommandCall call) {
    using A = BrowseArgs;
    auto args = core::read_args<A>(call, {core::arg_field("path", &A::path),
                                          core::arg_field_or_default("showHidden", &A::show_hidden),
                                          core::arg_field("maxEntries", &A::max_entries)});
    if (!args) return call.reply.reject(std::move(args).error());
    auto r = browse_dirs(std::move(args->path), args->show_hidden, args->max_entries);
    if (!r) return call.reply.reject(std::move(r).error());
    call.reply.resolve(std::move(*r));
  });
  bodies.add("workspace_default_path", [](core::CommandCall call) {
    auto r = workspace_default_path();
    if (!r) return call.reply.reject(std::move(r).error());
    call.reply.resolve(core::json::value(std::move(*r)));
  });
}

}  // namespace qv::workspace
