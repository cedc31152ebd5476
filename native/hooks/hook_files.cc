#include "hooks/hook_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <random>
#include <system_error>

#include "core/command_error.h"
#include "core/data_dirs.h"
#include "core/process.h"
#include "hooks/path_inside.h"

namespace qv::hooks {
namespace {

namespace fs = std::filesystem;
using core::CommandErrorCode;
using core::coded_error;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

bool blank(std::string_view s) {
  for (char c : s) {
    if (!is_blank(c)) return false;
  }
  return true;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

int write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// Replaces the file's content without ever leaving it truncated: a temporary
// file beside the real target (symbolic links are followed, so they survive)
// takes the content and the old mode, is synced and renamed over it. A file
// with several links is rewritten in place, since a rename would split it.
int replace_file(const fs::path& path, std::string_view content) {
  std::error_code ec;
  fs::path target = path;
  if (fs::is_symlink(fs::symlink_status(path, ec))) {
    target = fs::canonical(path, ec);
    if (ec) return ec.value();
  }
  struct stat st {};
  const bool exists = ::stat(target.c_str(), &st) == 0;
  if (exists && st.st_nlink > 1) {
    Fd fd(::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    if (fd.get() < 0) return errno;
    if (int e = write_all(fd.get(), content)) return e;
    return ::fsync(fd.get()) == 0 ? 0 : errno;
  }
  std::random_device rd;
  const fs::path temp = target.parent_path() / ("." + target.filename().string() + "." + std::to_string(rd()) + ".tmp");
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, exists ? (st.st_mode & 07777) : 0666));
  if (fd.get() < 0) return errno;
  int e = 0;
  if (exists && ::fchmod(fd.get(), st.st_mode & 07777) != 0) e = errno;
  if (!e) e = write_all(fd.get(), content);
  if (!e && ::fsync(fd.get()) != 0) e = errno;
  if (!e && ::close(fd.release()) != 0) e = errno;
  if (!e && ::rename(temp.c_str(), target.c_str()) != 0) e = errno;
  if (e) ::unlink(temp.c_str());
  return e;
}

}  // namespace

core::Result<fs::path> hooks_file_path(std::string_view source, const std::optional<std::string>& workspace_root,
                                       const core::AppHost* host) {
  if (source == "user") {
    auto home = host ? host->app_home_dir() : core::app_home_dir();
    if (!home) return core::err(std::move(home).error());
    return *home / "hooks.json";
  }
  if (source == "project") {
    if (!workspace_root) {
      return core::err(coded_error(CommandErrorCode::WORKSPACE_UNAVAILABLE, "project-level hooks require workspaceRoot"));
    }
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
  if (::stat(path->c_str(), &st) != 0) return core::json::value(nullptr);
  if (S_ISDIR(st.st_mode)) return core::err("failed to read hooks.json: " + core::os_error_text(EISDIR));
  std::ifstream in(*path, std::ios::binary);
  if (!in) return core::err("failed to read hooks.json: " + core::os_error_text(errno ? errno : EIO));
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::int64_t mtime_ms =
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + static_cast<std::int64_t>(st.st_mtim.tv_nsec / 1000000);
  core::json::object out;
  out["content"] = core::json::string(content);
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
      fs::create_directories(path->parent_path(), ec);
      if (ec) return core::err("failed to create directory: " + core::os_error_text(ec.value()));
    }
  }
  if (int e = replace_file(*path, content)) return core::err("failed to write hooks.json: " + core::os_error_text(e));
  return core::display_path(*path);
}

core::Status append_log_line(std::string_view path_text, std::string_view line,
                             const std::optional<std::string>& workspace_root) {
  const fs::path path{std::string(path_text)};
  if (!path.is_absolute()) {
    return core::err(coded_error(CommandErrorCode::INVALID_ARGUMENT, "append_log requires an absolute path"));
  }
  // A project hook's log stays inside its workspace, wherever links point.
  if (workspace_root && !path_inside(path, fs::path(*workspace_root))) {
    return core::err(coded_error(CommandErrorCode::OUTSIDE_WORKSPACE,
                                 "append_log path is outside the workspace: " + std::string(path_text)));
  }
  std::error_code ec;
  if (path.has_parent_path()) {
    fs::create_directories(path.parent_path(), ec);
    if (ec) return core::err("failed to create directory: " + core::os_error_text(ec.value()));
  }
  Fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  if (fd.get() < 0) return core::err("failed to open the log file: " + core::os_error_text(errno));
  if (int e = write_all(fd.get(), line)) return core::err("failed to write the log file: " + core::os_error_text(e));
  if (int e = write_all(fd.get(), "\n")) return core::err("failed to write the log file: " + core::os_error_text(e));
  return core::ok_status();
}

}  // namespace qv::hooks
