#include "workspace/file_queries.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/command_error.h"
#include "core/fs.h"
#include "workspace/path_rules.h"
#include "workspace/search_utf8.h"

namespace qv::workspace {

using core::CommandErrorCode;

namespace {

std::string parent_dir_refusal() {
  return core::coded_error(CommandErrorCode::INVALID_ARGUMENT, "path must not contain '..'");
}

// Metadata of a regular file (links followed), or the rejection.
core::Result<struct stat> regular_file(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return core::err(core::io_error_text(errno));
  if (!S_ISREG(st.st_mode)) return core::err(core::coded_error(CommandErrorCode::INVALID_ARGUMENT, "not a file"));
  return st;
}

}  // namespace

core::Result<std::string> read_bytes_blocking(const std::string& path) {
  if (has_parent_dir_component(path)) return core::err(parent_dir_refusal());
  if (auto st = regular_file(path); !st) return core::err(std::move(st).error());
  core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return core::err(core::io_error_text(errno));
  return read_bytes_from(fd.get());
}

core::Result<std::string> read_bytes_from(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return core::err(core::io_error_text(errno));
  // The type is judged on the open file, so a FIFO or device put in the
  // file's place after a check is never read.
  if (!S_ISREG(st.st_mode)) return core::err(core::coded_error(CommandErrorCode::INVALID_ARGUMENT, "not a file"));
  auto too_large = [](std::uint64_t size) {
    char mb[64];
    std::snprintf(mb, sizeof mb, "%.1f", static_cast<double>(size) / 1048576.0);
    return core::err(std::string("file is too large to preview (") + mb + " MB)");
  };
  auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > kReadBytesLimit) return too_large(size);
  auto bytes = core::read_fd_capped(fd, kReadBytesLimit + 1);
  if (bytes && bytes->size() > kReadBytesLimit) return too_large(bytes->size());
  return bytes;
}

core::Result<std::uint64_t> file_size_blocking(const std::string& path) {
  if (has_parent_dir_component(path)) return core::err(parent_dir_refusal());
  auto st = regular_file(path);
  if (!st) return core::err(std::move(st).error());
  return static_cast<std::uint64_t>(st->st_size);
}

core::Result<std::string> read_text_blocking(const std::string& path, std::uint64_t max_bytes) {
  if (has_parent_dir_component(path)) return core::err(parent_dir_refusal());
  // A folder fails as a read of it would (also when nothing is to be read); a
  // FIFO or device is refused without waiting on it.
  auto fd = core::open_regular_file(AT_FDCWD, path, O_RDONLY, path);
  if (!fd) return core::err(std::move(fd).error());
  auto bytes = core::read_fd_capped(fd->get(), max_bytes);
  if (!bytes) return core::err(std::move(bytes).error());
  return lossy_utf8(*bytes);
}

core::Result<std::uint64_t> write_bytes_blocking(const std::string& path, const std::string& contents,
                                                 const std::optional<std::vector<std::string>>& roots,
                                                 bool allow_outside) {
  if (has_parent_dir_component(path)) return core::err(parent_dir_refusal());
  // Located once: the folder that passes the check is the one written.
  auto place = core::locate_within(path, roots, allow_outside);
  if (!place) return core::err(std::move(place).error());
  if (auto w = core::write_file_at(*place, contents); !w) return core::err(std::move(w).error());
  return static_cast<std::uint64_t>(contents.size());
}

}  // namespace qv::workspace
