/*
 * Finds, reads and replaces a hooks.json, and appends single lines to log files, handing failures
 * back as values. Reading and writing both start from the same location step, so a bad source or
 * root is reported before the disk is touched. Appending takes its path from the caller instead:
 * it resolves the path once, checks it against the workspace, and then creates folders and opens
 * the file from that resolved place. The content of a hooks.json passes through unparsed.
 */
#include "hooks/hook_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <system_error>

#include "core/command_error.h"
#include "core/data_dirs.h"
#include "core/process.h"
#include "core/fs.h"

namespace qv::hooks {
namespace {

namespace fs = std::filesystem;
using core::CommandErrorCode;
using core::coded_error;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// An empty string counts as blank too, because the loop finds nothing to object to.
bool blank(std::string_view s) {
  for (char c : s) {
    if (!is_blank(c)) return false;
  }
  return true;
}

}  // namespace

core::Result<fs::path> hooks_file_path(std::string_view source, const std::optional<std::string>& workspace_root,
                                       const core::AppHost* host) {
  // The match is exact, so "User" falls through to the error at the end. The root plays no part
  // for this source.
  if (source == "user") {
    auto home = host ? host->app_home_dir() : core::app_home_dir();
    if (!home) return core::err(std::move(home).error());
    return *home / "hooks.json";
  }
  if (source == "project") {
    if (!workspace_root) {
      return core::err(coded_error(CommandErrorCode::WORKSPACE_UNAVAILABLE, "project-level hooks require workspaceRoot"));
    }
    // Only a root made up entirely of blanks is refused; " /w " passes and keeps its spaces.
    if (blank(*workspace_root)) {
      return core::err(coded_error(CommandErrorCode::WORKSPACE_UNAVAILABLE, "workspaceRoot is empty"));
    }
    return fs::path(*workspace_root) / ".quorvik" / "hooks.json";
  }
  return core::err(coded_error(CommandErrorCode::INVALID_ARGUMENT, "unknown hooks source: " + std::string(source)));
}

core::Result<core::json::value> read_hooks_file(std::string_view source,
                                                const std::optional<std::string>& workspace_root,
                                                const core::AppHost* host) {
  auto path = hooks_file_path(source, workspace_root, host);
  if (!path) return core::err(std::move(path).error());
  struct stat st {};
  // Null rather than an error also covers a missing ".quorvik" folder and a link whose target is
  // gone, since stat follows links.
  if (::stat(path->c_str(), &st) != 0) return core::json::value(nullptr);
  // A workspace may bring a FIFO or a device in the file's place: it is
  // refused without waiting on it.
  auto fd = core::open_regular_file(AT_FDCWD, path->string(), O_RDONLY, path->string());
  if (!fd) return core::err("failed to read hooks.json: " + fd.error());
  // Taken again from the open descriptor, so the time belongs to the file whose bytes are read,
  // even if another one was renamed into place after the first stat.
  if (::fstat(fd->get(), &st) != 0) return core::err("failed to read hooks.json: " + core::io_error_text(errno));
  auto content = core::read_fd_capped(fd->get(), UINT64_MAX);
  if (!content) return core::err("failed to read hooks.json: " + content.error());
  // The fraction is cut to whole milliseconds: 12 s and 345678901 ns give 12345.
  const std::int64_t mtime_ms =
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + static_cast<std::int64_t>(st.st_mtim.tv_nsec / 1000000);
  core::json::object out;
  out["content"] = core::json::string(*content);
  out["mtimeMs"] = mtime_ms;
  out["path"] = core::json::string(core::display_path(*path));
  return core::json::value(std::move(out));
}

core::Result<std::string> write_hooks_file(std::string_view source, const std::optional<std::string>& workspace_root,
                                           std::string_view content, const core::AppHost* host) {
  auto path = hooks_file_path(source, workspace_root, host);
  if (!path) return core::err(std::move(path).error());
  if (path->has_parent_path()) {
    if (source == "user") {
      // The application folder is private.
      if (auto s = core::ensure_private_dir(path->parent_path()); !s) {
        return core::err("failed to create directory: " + s.error());
      }
    } else {
      std::error_code ec;
      // A folder that already exists is not an error here, so repeated writes pass through.
      fs::create_directories(path->parent_path(), ec);
      if (ec) return core::err("failed to create directory: " + core::os_error_text(ec.value()));
    }
  }
  if (auto w = core::write_file_atomic(path->string(), content); !w)
    return core::err("failed to write hooks.json: " + w.error());
  return core::display_path(*path);
}

core::Status append_log_line(std::string_view path_text, std::string_view line,
                             const std::optional<std::string>& workspace_root) {
  const fs::path path{std::string(path_text)};
  // Checked first, because a relative path would depend on the process's working directory.
  if (!path.is_absolute()) {
    return core::err(coded_error(CommandErrorCode::INVALID_ARGUMENT, "append_log requires an absolute path"));
  }
  // A project hook's log stays inside its workspace, wherever links point:
  // the path is located once, the way the kernel resolves it, and the folder
  // that passed the check is the one the line goes to.
  auto place = core::PathPlace::locate(path.string());
  // With a root, a path that cannot be located is reported as outside, since nothing shows that it
  // lies inside; without one, the locating error itself is reported below. The check precedes the
  // creation of folders, so a refused path leaves none behind.
  if (workspace_root && (!place || !place->inside_any({*workspace_root}))) {
    return core::err(coded_error(CommandErrorCode::OUTSIDE_WORKSPACE,
                                 "append_log path is outside the workspace: " + std::string(path_text)));
  }
  if (!place) return core::err("failed to open the log file: " + place.error());
  if (auto made = place->make_parents(); !made) return core::err("failed to create directory: " + made.error());
  // Without a final name there is no file to open in the folder, so the answer is the system's
  // text for "is a directory".
  if (place->name().empty()) return core::err("failed to open the log file: " + core::io_error_text(EISDIR));
  // Opening by name within the checked folder, without following a link, makes a link put there
  // after the check fail the open instead of redirecting the line. Append mode places the write at
  // the file's current end. The mode counts only when the file is created, and the umask narrows
  // it.
  auto fd = core::open_regular_file(place->dir_fd(), place->name(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW,
                                    path.string(), nullptr, 0644);
  if (!fd) return core::err("failed to open the log file: " + fd.error());
  // One write per line, so lines appended side by side never interleave.
  std::string entry(line);
  // Line feeds within the line are kept: "a\nb" goes out as four bytes and reads as two lines.
  entry.push_back('\n');
  if (!core::write_all_fd(fd->get(), entry)) return core::err("failed to write the log file: " + core::io_error_text(errno));
  return core::ok_status();
}

}  // namespace qv::hooks
