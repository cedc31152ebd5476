// Locating a write target the way the kernel does, checking it against the
// workspace roots, and writing it through the folder that was checked.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <random>

#include "core/command_error.h"
#include "core/fs.h"

namespace qv::core {

namespace {

constexpr int kMaxLinkHops = 40;
constexpr std::string_view kTempInfix = ".qvtmp-";
constexpr std::size_t kTempSuffixLength = 6;
// Kept free beyond the new bytes when the free space is checked by hand.
constexpr std::uint64_t kFreeSpaceMargin = 1 << 20;

std::vector<std::string_view> components(std::string_view p) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < p.size()) {
    std::size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    auto c = p.substr(i, j - i);
    if (!c.empty() && c != ".") out.push_back(c);
    i = j + 1;
  }
  return out;
}

// "a/b/c" -> ("a/b", "c"), "c" -> ("", "c"), "/c" -> ("/", "c"); trailing
// slashes are dropped first.
std::pair<std::string, std::string> split_last(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  std::size_t slash = p.rfind('/');
  if (slash == std::string::npos) return {std::string(), p};
  std::string parent = p.substr(0, slash);
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  if (parent.empty()) parent = "/";
  return {parent, p == "/" ? std::string() : p.substr(slash + 1)};
}

bool names_a_folder(const std::string& name) { return name.empty() || name == "." || name == ".."; }

// Opens the folder `text` relative to `base`, letting the kernel follow every
// link on the way. When it does not exist, opens its deepest existing
// ancestor instead and lists the components missing below it; a missing ".."
// cannot be resolved and is refused.
Result<DirHandle> open_existing(int base, std::string text, std::vector<std::string>& missing) {
  missing.clear();
  for (;;) {
    int e = 0;
    auto dir = DirHandle::open_at(base, text, 0, &e);
    if (dir) {
      std::reverse(missing.begin(), missing.end());
      return dir;
    }
    if (e != ENOENT || text.empty() || text == "/" || text == ".") return err(std::move(dir).error());
    auto [parent, name] = split_last(text);
    if (name == "..") return err(io_error_text(ENOENT));
    if (!names_a_folder(name)) missing.push_back(name);
    text = parent;
  }
}

std::string joined(std::string base, const std::vector<std::string>& parts) {
  for (const std::string& p : parts) {
    if (base.empty() || base.back() != '/') base.push_back('/');
    base += p;
  }
  return base;
}

// The process's file-creation mask, read without changing it.
mode_t current_umask() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
  }
  return 022;
}

bool close_checked(UniqueFd& fd) {
  int f = fd.release();
  return f < 0 || ::close(f) == 0;
}

bool same_file(int dfd, const std::string& name, int fd) {
  struct stat a, b;
  return ::fstatat(dfd, name.c_str(), &a, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &b) == 0 &&
         a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string temp_prefix(const std::string& name) { return "." + name + std::string(kTempInfix); }

// Writers hold an exclusive lock on their temporary file until it is renamed,
// so a temporary file whose lock can be taken belongs to a write that was
// killed: it is removed.
void remove_stale_temps(int dfd, const std::string& name) {
  const std::string prefix = temp_prefix(name);
  int listing = ::openat(dfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  UniqueDir d(::fdopendir(listing));
  if (!d) {
    ::close(listing);
    return;
  }
  std::vector<std::string> stale;
  while (dirent* e = ::readdir(d.get())) {
    std::string_view entry(e->d_name);
    if (entry.size() == prefix.size() + kTempSuffixLength && entry.substr(0, prefix.size()) == prefix)
      stale.emplace_back(entry);
  }
  for (const std::string& entry : stale) {
    UniqueFd fd(::openat(dfd, entry.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;  // a write still running
    if (same_file(dfd, entry, fd.get())) ::unlinkat(dfd, entry.c_str(), 0);
  }
}

struct TempFile {
  UniqueFd fd;
  std::string name;
};

// A new, locked ".<name>.qvtmp-XXXXXX" in the folder, or none.
std::optional<TempFile> make_temp(int dfd, const std::string& name) {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kChars - 2);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string tmp = temp_prefix(name);
    for (std::size_t i = 0; i < kTempSuffixLength; ++i) tmp.push_back(kChars[pick(rng)]);
    UniqueFd fd(::openat(dfd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) {
      if (errno == EEXIST) continue;
      return std::nullopt;
    }
    // Another write's clean-up may have taken it between the create and the
    // lock; then it is gone (or going) and another name is tried.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 && same_file(dfd, tmp, fd.get())) return TempFile{std::move(fd), tmp};
  }
  return std::nullopt;
}

// Makes sure the file can grow to `size` bytes before any old byte is
// touched: fallocate where the file system has it, else a check of the free
// space.
Status reserve_space(int fd, std::uint64_t size) {
  if (size == 0) return ok_status();
  if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) == 0) return ok_status();
  const int e = errno;
  if (e != EOPNOTSUPP && e != ENOSYS) return err(io_error_text(e));
  struct stat st;
  struct statvfs vfs;
  if (::fstat(fd, &st) != 0 || ::fstatvfs(fd, &vfs) != 0) return err(io_error_text(errno));
  const std::uint64_t have = static_cast<std::uint64_t>(st.st_blocks) * 512;
  const std::uint64_t need = size > have ? size - have : 0;
  const std::uint64_t free = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  if (need > 0 && free < need + kFreeSpaceMargin) return err(io_error_text(ENOSPC));
  return ok_status();
}

// For files that cannot be replaced by a rename: the space is reserved first,
// the new bytes overwrite the old from the start, and only then is the file
// cut to its new length.
Status write_in_place(int dfd, const std::string& name, std::string_view bytes, const std::string& shown,
                      mode_t new_file_mode) {
  auto fd = open_regular_file(dfd, name, O_WRONLY | O_CREAT | O_NOFOLLOW, shown, nullptr, new_file_mode);
  if (!fd) return err(std::move(fd).error());
  if (auto r = reserve_space(fd->get(), bytes.size()); !r) return r;
  if (!write_all_fd(fd->get(), bytes)) return err(io_error_text(errno));
  if (::ftruncate(fd->get(), static_cast<off_t>(bytes.size())) != 0) return err(io_error_text(errno));
  if (::fsync(fd->get()) != 0 && errno != EINVAL) return err(io_error_text(errno));
  if (!close_checked(*fd)) return err(io_error_text(errno));
  return ok_status();
}

}  // namespace

Result<PathPlace> PathPlace::locate(const std::string& path) {
  auto place = locate_entry(path);
  if (place) place->given_ = path;
  return place;
}

Result<PathPlace> PathPlace::locate_entry(const std::string& path) {
  if (path.empty()) return err(io_error_text(ENOENT));
  std::optional<DirHandle> link_dir;  // relative link targets start here
  std::string cur = path;
  for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
    const int base = link_dir ? link_dir->fd() : AT_FDCWD;
    std::vector<std::string> missing;
    auto [parent, name] = split_last(cur);
    if (names_a_folder(name)) {
      // The path names a folder itself: the place is that folder, no entry.
      auto dir = open_existing(base, cur, missing);
      if (!dir) return err(std::move(dir).error());
      if (!missing.empty()) return err(io_error_text(ENOENT));
      return PathPlace(std::move(*dir), {}, std::string());
    }
    auto dir = open_existing(base, parent, missing);
    if (!dir) return err(std::move(dir).error());
    struct stat st;
    if (!missing.empty() || ::fstatat(dir->fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode))
      return PathPlace(std::move(*dir), std::move(missing), std::move(name));
    std::string target(PATH_MAX, '\0');
    ssize_t n = ::readlinkat(dir->fd(), name.c_str(), target.data(), target.size());
    if (n < 0) return err(io_error_text(errno));
    if (n == 0) return err(io_error_text(ENOENT));
    target.resize(static_cast<std::size_t>(n));
    cur = std::move(target);
    link_dir.emplace(std::move(*dir));
  }
  return err(io_error_text(ELOOP));
}

std::string PathPlace::real_path() const {
  std::vector<std::string> tail = missing_;
  if (!name_.empty()) tail.push_back(name_);
  return joined(dir_.real_path(), tail);
}

bool PathPlace::inside_any(const std::vector<std::string>& roots) const {
  const std::string real = real_path();
  for (const std::string& root : roots) {
    auto r = locate(root);
    if (r && path_inside(real, r->real_path())) return true;
  }
  return false;
}

Status PathPlace::make_parents() {
  for (const std::string& part : missing_) {
    if (::mkdirat(dir_.fd(), part.c_str(), 0777) != 0 && errno != EEXIST) return err(io_error_text(errno));
    // A folder swapped for a link after the mkdirat is refused, not followed.
    auto next = DirHandle::open_at(dir_.fd(), part, O_NOFOLLOW);
    if (!next) return err(std::move(next).error());
    dir_ = std::move(*next);
  }
  missing_.clear();
  return ok_status();
}

Result<std::optional<UniqueFd>> open_place_for_read(const PathPlace& place) {
  if (place.name().empty()) return err(io_error_text(EISDIR));
  if (!place.parents_exist()) return std::optional<UniqueFd>();
  int e = 0;
  auto fd = open_regular_file(place.dir_fd(), place.name(), O_RDONLY | O_NOFOLLOW, place.given(), &e);
  if (!fd) {
    if (e == ENOENT) return std::optional<UniqueFd>();
    return err(std::move(fd).error());
  }
  return std::optional<UniqueFd>(std::move(*fd));
}

Status write_file_at(PathPlace& place, std::string_view bytes, mode_t new_file_mode) {
  if (place.name().empty()) return err(io_error_text(EISDIR));
  if (auto made = place.make_parents(); !made) return made;
  const int dfd = place.dir_fd();
  const std::string& name = place.name();
  const std::string& shown = place.given();
  remove_stale_temps(dfd, name);
  struct stat st;
  const bool exists = ::fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (exists) {
    if (S_ISDIR(st.st_mode)) return err(io_error_text(EISDIR));
    // A link here appeared after the place was located; it is not followed.
    if (S_ISLNK(st.st_mode)) return err(io_error_text(ELOOP));
    if (!S_ISREG(st.st_mode)) return err(special_file_text(shown, st.st_mode));
  }
  if ((exists && st.st_nlink > 1) || ::faccessat(dfd, ".", W_OK, 0) != 0)
    return write_in_place(dfd, name, bytes, shown, new_file_mode);

  auto tmp = make_temp(dfd, name);
  if (!tmp) return write_in_place(dfd, name, bytes, shown, new_file_mode);
  struct Cleanup {
    int dfd;
    std::string name;
    bool armed = true;
    ~Cleanup() {
      if (armed) ::unlinkat(dfd, name.c_str(), 0);
    }
  } cleanup{dfd, tmp->name};
  const int fd = tmp->fd.get();
  if (!write_all_fd(fd, bytes)) return err(io_error_text(errno));
  mode_t mode = exists ? (st.st_mode & 07777) : (new_file_mode & ~current_umask());
  if (::fchmod(fd, mode) != 0) return err(io_error_text(errno));
  if (exists && ::fchown(fd, st.st_uid, st.st_gid) != 0) {
    // Another owner's file in our folder: keep at least its group when we may.
    (void)!::fchown(fd, static_cast<uid_t>(-1), st.st_gid);
  }
  if (::fsync(fd) != 0) return err(io_error_text(errno));
  if (::renameat(dfd, tmp->name.c_str(), dfd, name.c_str()) != 0) return err(io_error_text(errno));
  cleanup.armed = false;
  if (!close_checked(tmp->fd)) return err(io_error_text(errno));
  ::fsync(dfd);
  return ok_status();
}

Status write_file_atomic(const std::string& path, std::string_view bytes, mode_t new_file_mode) {
  auto place = PathPlace::locate(path);
  if (!place) return err(std::move(place).error());
  return write_file_at(*place, bytes, new_file_mode);
}

Result<std::string> resolve_for_write(const std::string& path) {
  auto place = PathPlace::locate(path);
  if (!place) return err(std::move(place).error());
  return place->real_path();
}

bool path_inside(std::string_view path, std::string_view root) {
  auto p = components(path);
  auto r = components(root);
  if (r.size() > p.size()) return false;
  for (std::size_t i = 0; i < r.size(); ++i)
    if (p[i] != r[i]) return false;
  return true;
}

std::string outside_workspace_text(const std::string& path) {
  return coded_error(CommandErrorCode::OUTSIDE_WORKSPACE, "path is outside the workspace: " + path);
}

Result<PathPlace> locate_within(const std::string& path, const std::optional<std::vector<std::string>>& roots,
                                bool allow_outside) {
  const bool checked = roots && !allow_outside;
  auto place = PathPlace::locate(path);
  if (!place) return err(checked ? outside_workspace_text(path) : std::move(place).error());
  if (checked && !place->inside_any(*roots)) return err(outside_workspace_text(path));
  return place;
}

Status check_write_roots(const std::string& path, const std::optional<std::vector<std::string>>& roots,
                         bool allow_outside) {
  if (!roots || allow_outside) return ok_status();
  auto place = locate_within(path, roots, allow_outside);
  if (!place) return err(std::move(place).error());
  return ok_status();
}

}  // namespace qv::core
