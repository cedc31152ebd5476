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
  auto st = regular_file(path);
  if (!st) return core::err(std::move(st).error());
  auto size = static_cast<std::uint64_t>(st->st_size);
  if (size > kReadBytesLimit) {
    char mb[64];
    std::snprintf(mb, sizeof mb, "%.1f", static_cast<double>(size) / 1048576.0);
    return core::err(std::string("file is too large to preview (") + mb + " MB)");
  }
  return core::read_whole_file(path);
}

core::Result<std::uint64_t> file_size_blocking(const std::string& path) {
  if (has_parent_dir_component(path)) return core::err(parent_dir_refusal());
  auto st = regular_file(path);
  if (!st) return core::err(std::move(st).error());
  return static_cast<std::uint64_t>(st->st_size);
}

core::Result<std::string> read_text_blocking(const std::string& path, std::uint64_t max_bytes) {
  if (has_parent_dir_component(path)) return core::err(parent_dir_refusal());
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return core::err(core::io_error_text(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  std::string bytes;
  char buf[65536];
  while (bytes.size() < max_bytes) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, max_bytes - bytes.size()));
    ssize_t n = ::read(fd, buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::err(core::io_error_text(errno));
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  if (max_bytes == 0) {
    // Nothing is read, but a folder still fails as a read of it would.
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) return core::err(core::io_error_text(EISDIR));
  }
  return lossy_utf8(bytes);
}

core::Result<std::uint64_t> write_bytes_blocking(const std::string& path, const std::string& contents,
                                                 const std::optional<std::vector<std::string>>& roots,
                                                 bool allow_outside) {
  if (has_parent_dir_component(path)) return core::err(parent_dir_refusal());
  if (auto r = core::check_write_roots(path, roots, allow_outside); !r) return core::err(std::move(r).error());
  if (auto w = core::write_file_atomic(path, contents); !w) return core::err(std::move(w).error());
  return static_cast<std::uint64_t>(contents.size());
}

}  // namespace qv::workspace
