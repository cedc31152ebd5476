/*
 * Implements the shared file rules: error texts, opening and reading regular files, folder
 * handles, checks on stored names and the age purge. Reads go through open_regular_file, which
 * yields a descriptor known to be a regular file, and then read_fd_capped, which drains it.
 * DirHandle and the purge work from an open folder descriptor, so a renamed path does not redirect
 * them. Failures come back as Result or Status text, except in the purge, which stays silent, and
 * write_all_fd, which returns false and leaves errno set.
 */
#include "core/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/command_error.h"
#include "core/utf8.h"

namespace qv::core {

namespace fs = std::filesystem;

std::string io_error_text(int errnum) {
  return std::string(std::strerror(errnum)) + " (os error " + std::to_string(errnum) + ")";
}

// Only these two categories carry errno values; a number from another category would be misleading
// as an "os error".
std::string io_error_text(const std::error_code& ec) {
  if (ec.category() == std::generic_category() || ec.category() == std::system_category())
    return io_error_text(ec.value());
  return ec.message();
}

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes forward from the start and backward from the end, and stops at the first invalid
// sequence, so malformed bytes stay. Text that is all white space gives an empty view. The result
// points into the caller's buffer and must not outlive it.
std::string_view trim_unicode_white_space(std::string_view text) {
  std::size_t b = 0, e = text.size();
  while (b < e) {
    const Utf8Scalar c = utf8_decode_at(text, b);
    if (!c.valid || !is_unicode_white_space(c.value)) break;
    b += c.length;
  }
  while (e > b) {
    const auto c = utf8_decode_before(text, e);
    if (!c || e - c->length < b || !is_unicode_white_space(c->value)) break;
    e -= c->length;
  }
  return text.substr(b, e - b);
}

Status touch_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return err(io_error_text(errno));
  ::close(fd);
  return ok_status();
}

// A write may take only part of the buffer, so the view is advanced by what was accepted. On false
// some bytes may already be in the file.
bool write_all_fd(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string special_file_text(const std::string& path, mode_t mode) {
  const char* kind = S_ISFIFO(mode)   ? "a named pipe"
                     : S_ISCHR(mode)  ? "a character device"
                     : S_ISBLK(mode)  ? "a block device"
                     : S_ISSOCK(mode) ? "a socket"
                                      : "not a regular file";
  return coded_error(CommandErrorCode::INVALID_ARGUMENT, "not a regular file (" + std::string(kind) + "): " + path);
}

Result<UniqueFd> open_regular_file(int dirfd, const std::string& name, int flags, const std::string& shown,
                                   int* open_errno, mode_t create_mode) {
  struct stat st;
  const int at_flags = (flags & O_NOFOLLOW) ? AT_SYMLINK_NOFOLLOW : 0;
  // A failed look is not an error yet: openat reports the reason, or creates the file under
  // O_CREAT. A link gets past this test only with O_NOFOLLOW, and openat then refuses it.
  if (::fstatat(dirfd, name.c_str(), &st, at_flags) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
    // Zero means that the open did not fail, so read_file_if_exists cannot mistake this refusal
    // for a missing file.
    if (open_errno) *open_errno = 0;
    return err(S_ISDIR(st.st_mode) ? io_error_text(EISDIR) : special_file_text(shown, st.st_mode));
  }
  // O_NONBLOCK: should a FIFO or a device take the file's place after that
  // look, the open still does not wait; the fstat below refuses it before
  // anything is read or written.
  UniqueFd fd(::openat(dirfd, name.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, create_mode));
  if (open_errno) *open_errno = fd ? 0 : errno;
  if (!fd) return err(io_error_text(errno));
  if (::fstat(fd.get(), &st) != 0) return err(io_error_text(errno));
  if (S_ISDIR(st.st_mode)) return err(io_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return err(special_file_text(shown, st.st_mode));
  int fl = ::fcntl(fd.get(), F_GETFL);
  if (fl >= 0) ::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK);
  return fd;
}

// The reported size only sets the reservation; the loop runs until read returns 0 or the cap is
// reached, so a file that grows is still followed. With a cap of 70000 the requests are at most
// 65536 and then 4464 bytes. Reaching the cap is a success and does not tell whether more follows.
Result<std::string> read_fd_capped(int fd, std::uint64_t max_bytes) {
  std::string out;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), max_bytes)));
  char buf[65536];
  while (out.size() < max_bytes) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, max_bytes - out.size()));
    ssize_t n = ::read(fd, buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(io_error_text(errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

Result<std::string> read_whole_file(const std::string& path) {
  auto fd = open_regular_file(AT_FDCWD, path, O_RDONLY, path);
  if (!fd) return err(std::move(fd).error());
  return read_fd_capped(fd->get(), UINT64_MAX);
}

Result<std::optional<std::string>> read_file_if_exists(const std::string& path) {
  int open_errno = 0;
  auto fd = open_regular_file(AT_FDCWD, path, O_RDONLY, path, &open_errno);
  if (!fd) {
    // Only ENOENT from the open reads as none; a missing permission or a folder at the path stays
    // an error.
    if (open_errno == ENOENT) return std::optional<std::string>();
    return err(std::move(fd).error());
  }
  auto r = read_fd_capped(fd->get(), UINT64_MAX);
  if (!r) return err(std::move(r).error());
  return std::optional<std::string>(std::move(*r));
}

Result<DirHandle> DirHandle::open(const std::string& path) { return open_at(AT_FDCWD, path); }

Result<DirHandle> DirHandle::open_at(int dirfd, const std::string& path, int extra_flags, int* open_errno) {
  int fd = ::openat(dirfd, path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | extra_flags);
  if (open_errno) *open_errno = fd < 0 ? errno : 0;
  if (fd < 0) return err(io_error_text(errno));
  // Asking the kernel about the open descriptor gives the folder actually opened, whereas
  // resolving the path a second time could reach another one.
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string real(PATH_MAX, '\0');
  ssize_t n = ::readlink(link.c_str(), real.data(), real.size());
  if (n < 0) {
    // Kept before close, which may overwrite errno.
    int e = errno;
    ::close(fd);
    return err(io_error_text(e));
  }
  real.resize(static_cast<std::size_t>(n));
  return DirHandle(fd, std::move(real));
}

DirHandle::~DirHandle() {
  if (fd_ >= 0) ::close(fd_);
}

DirHandle& DirHandle::operator=(DirHandle&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    real_ = std::move(o.real_);
    // Leaves the source without a descriptor, so its destructor does not close the one just taken
    // over.
    o.fd_ = -1;
  }
  return *this;
}

Result<std::string> is_valid_file_name(std::string_view name) {
  std::string_view t = trim_unicode_white_space(name);
  auto refuse = [&] {
    return err(coded_error(CommandErrorCode::INVALID_ARGUMENT,
                           "invalid attachment file name: " + std::string(name)));
  };
  // The limit of 200 is in bytes, after trimming. Two dots are refused anywhere, so "a..b" fails
  // as well as "..".
  if (t.empty() || t.size() > 200 || t.front() == '.' || t.find("..") != std::string_view::npos) return refuse();
  for (std::size_t i = 0; i < t.size();) {
    const Utf8Scalar c = utf8_decode_at(t, i);
    const char32_t cp = c.value;
    if (!c.valid) return refuse();
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return refuse();
    // strchr narrows its argument to char, so without the ASCII test U+012F would be taken for "/"
    // (0x2F). NUL, which strchr would find as the terminator, is already refused above.
    if (cp < 0x80 && std::strchr("\"*/:<>?\\|", static_cast<int>(cp))) return refuse();
    i += c.length;
  }
  return std::string(t);
}

Result<std::string> is_valid_slug(std::string_view id) {
  std::string_view t = trim_unicode_white_space(id);
  bool ok = !t.empty() && t.size() <= 64;
  for (char c : t) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) ok = false;
  }
  if (!ok) return err(coded_error(CommandErrorCode::INVALID_ARGUMENT, "invalid upload id: " + std::string(id)));
  return std::string(t);
}

// A folder that cannot be opened is left alone. With an age of 60 seconds and now at 1000.5, a
// file written at 940.4 goes and one written at exactly 940.5 stays.
void purge_older_than(const fs::path& dir, std::chrono::seconds age, std::string_view prefix) {
  UniqueDir d(::opendir(dir.c_str()));
  if (!d) return;
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  const long long cutoff = static_cast<long long>(now.tv_sec) - static_cast<long long>(age.count());
  const int dfd = ::dirfd(d.get());
  while (dirent* e = ::readdir(d.get())) {
    std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    if (!prefix.empty() && name.substr(0, prefix.size()) != prefix) continue;
    struct stat st;
    // Looks at the entry itself, so a link is judged by its own time and unlinking it leaves the
    // target in place.
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) continue;
    // The cutoff keeps the nanoseconds of now, so they decide only when the seconds are equal.
    const bool older = st.st_mtim.tv_sec < cutoff || (st.st_mtim.tv_sec == cutoff && st.st_mtim.tv_nsec < now.tv_nsec);
    if (older) ::unlinkat(dfd, e->d_name, 0);
  }
}

}  // namespace qv::core
