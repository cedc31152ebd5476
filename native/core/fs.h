// File-system rules shared by every command that writes or deletes: the
// atomic write, deletion relative to a checked folder, containment in a set of
// roots after links are resolved, the names of stored snapshot files and the
// age purge of a folder.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/process_fd.h"
#include "core/result.h"

namespace qv::core {

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
// An open folder listing.
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

// "<system message> (os error N)".
std::string io_error_text(int errnum);
std::string io_error_text(const std::error_code& ec);

// True for the Unicode White_Space code points.
bool is_unicode_white_space(char32_t c);
// The text without Unicode white space at either end (invalid UTF-8 is kept).
std::string_view trim_unicode_white_space(std::string_view text);

// A folder held open so its entries are handled relative to it: whatever
// happens to the path afterwards, the checked folder is the one acted on.
class DirHandle {
 public:
  static Result<DirHandle> open(const std::string& path);
  // `path` relative to the folder `dirfd` (or AT_FDCWD), with `extra_flags`
  // (O_NOFOLLOW to refuse a link as the last component). `open_errno` gets
  // the open's errno, 0 once opened.
  static Result<DirHandle> open_at(int dirfd, const std::string& path, int extra_flags = 0,
                                   int* open_errno = nullptr);
  DirHandle(DirHandle&& o) noexcept : fd_(o.fd_), real_(std::move(o.real_)) { o.fd_ = -1; }
  DirHandle& operator=(DirHandle&& o) noexcept;
  DirHandle(const DirHandle&) = delete;
  ~DirHandle();
  int fd() const { return fd_; }
  // Where the opened folder really is (links resolved), read from the handle.
  const std::string& real_path() const { return real_; }

 private:
  DirHandle(int fd, std::string real) : fd_(fd), real_(std::move(real)) {}
  int fd_;
  std::string real_;
};

// Where a path leads, found the way the kernel resolves it, and held open:
// the deepest existing folder on the way, the folders still missing below
// it, and the final entry's name. Links of the final entry are followed (a
// link is written through to its target and stays a link); every other link
// is resolved by the kernel while the folder is opened, never by collapsing
// ".." as text. Whatever happens to the path afterwards, the checks and the
// writes made through one place act on the folder that was checked.
class PathPlace {
 public:
  // `path` as given; a relative path starts at the working folder.
  static Result<PathPlace> locate(const std::string& path);

  // Where the final entry really is (links resolved, missing folders and the
  // name appended as written).
  std::string real_path() const;
  // True when the real path lies inside (or is) one of the roots, each of
  // them located the same way.
  bool inside_any(const std::vector<std::string>& roots) const;

  // The folder holding the entry, once `make_parents` has created what was
  // missing (each new folder opened with O_NOFOLLOW right after mkdirat).
  Status make_parents();
  bool parents_exist() const { return missing_.empty(); }
  int dir_fd() const { return dir_.fd(); }
  const std::string& name() const { return name_; }
  // The path as it was given, for error texts.
  const std::string& given() const { return given_; }

 private:
  PathPlace(DirHandle dir, std::vector<std::string> missing, std::string name)
      : dir_(std::move(dir)), missing_(std::move(missing)), name_(std::move(name)) {}
  static Result<PathPlace> locate_entry(const std::string& path);
  DirHandle dir_;
  std::vector<std::string> missing_;
  std::string name_;
  std::string given_;
};

// The place's file opened for reading (`open_regular_file` rules; the entry
// itself is never followed again), or none when it does not exist.
Result<std::optional<UniqueFd>> open_place_for_read(const PathPlace& place);

// Replaces the file's content so that a failure never leaves it truncated:
// the bytes go to a temporary file ".<name>.qvtmp-XXXXXX" in the place's
// folder, which gets the old file's mode (and owner, when allowed), is
// synced and renamed over the entry. A file with several hard links, or one
// in a folder we may not write or where no temporary file can be made, is
// rewritten in place instead: the new size is reserved first (fallocate, or
// a free-space check where that is not supported) and the file is cut only
// after the new bytes are in, so a full disk leaves the old content whole.
// Missing parent folders are created. Temporary files of killed writes to
// the same target are removed. Anything but a regular file as the target is
// refused. A file that did not exist gets `new_file_mode` less the umask
// (0600 for files that may hold secrets).
Status write_file_at(PathPlace& place, std::string_view bytes, mode_t new_file_mode = 0666);
// The same for a path, located first.
Status write_file_atomic(const std::string& path, std::string_view bytes, mode_t new_file_mode = 0666);

// The path with every symbolic link resolved; the part below the deepest
// existing folder is appended as written. Fails only when no ancestor can be
// resolved at all.
Result<std::string> resolve_for_write(const std::string& path);

// Component-wise: `path` equals `root` or lies below it.
bool path_inside(std::string_view path, std::string_view root);

// The coded OUTSIDE_WORKSPACE "path is outside the workspace: <path>".
std::string outside_workspace_text(const std::string& path);

// Locates `path` and refuses it when it lies outside every root, unless
// `allow_outside`; with no roots given nothing is checked. The refusal is
// `outside_workspace_text`; a path that cannot be located counts as outside
// when the roots are checked, else answers its I/O error.
Result<PathPlace> locate_within(const std::string& path, const std::optional<std::vector<std::string>>& roots,
                                bool allow_outside);
// The check alone. Only for a first answer: a write must act through the
// place `locate_within` answered, not locate the path again.
Status check_write_roots(const std::string& path, const std::optional<std::vector<std::string>>& roots,
                         bool allow_outside);

// The trimmed name of a stored file (attachment or snapshot), or the coded
// INVALID_ARGUMENT "invalid attachment file name: <name as given>".
Result<std::string> is_valid_file_name(std::string_view name);

// The trimmed upload id (1 to 64 of [A-Za-z0-9-]) or the coded
// INVALID_ARGUMENT "invalid upload id: <id as given>".
Result<std::string> is_valid_slug(std::string_view id);

// Deletes the entries of `dir` (not of its sub-folders) last written before
// now − `age`, whose names start with `prefix`. Every failure is ignored.
void purge_older_than(const std::filesystem::path& dir, std::chrono::seconds age,
                      std::string_view prefix = {});
inline void purge_older_than_days(const std::filesystem::path& dir, std::uint64_t days) {
  if (days > 100000) return;
  purge_older_than(dir, std::chrono::seconds(static_cast<std::int64_t>(days) * 86400));
}

// Writes the whole buffer to a descriptor, retrying short writes.
bool write_all_fd(int fd, std::string_view bytes);

// Writes an empty file at `path`, creating it or truncating an existing one
// (a link at `path` is not followed); the error is the I/O error text.
Status touch_file(const std::string& path);

// The refusal of a file that is neither regular nor a folder (FIFO, device,
// socket): "INVALID_ARGUMENT: not a regular file (<kind>): <path>".
std::string special_file_text(const std::string& path, mode_t mode);

// Opens `name` (relative to `dirfd`, or AT_FDCWD) with `flags` plus
// O_NONBLOCK and O_CLOEXEC, so a FIFO without a reader or writer or a device
// never holds the caller; refuses what is not a regular file, before and
// after the open: a folder with the EISDIR I/O text, anything else with
// `special_file_text(shown)`. The descriptor is returned in blocking mode.
// `open_errno` gets the open's errno (0 once opened).
Result<UniqueFd> open_regular_file(int dirfd, const std::string& name, int flags, const std::string& shown,
                                   int* open_errno = nullptr, mode_t create_mode = 0666);

// Reads from the descriptor's position to the end, or to `max_bytes`.
Result<std::string> read_fd_capped(int fd, std::uint64_t max_bytes);

// Reads the whole regular file; the error is the I/O error text (or the
// special-file refusal).
Result<std::string> read_whole_file(const std::string& path);
// The same, but a file that does not exist (nor its folder) reads as none.
Result<std::optional<std::string>> read_file_if_exists(const std::string& path);

}  // namespace qv::core
