// Bodies of the workspace file commands. Each is a plain blocking function of
// its decoded arguments answering a value or the rejection text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace qv::workspace {

inline constexpr std::uint64_t kReadBytesLimit = 25165824;       // 24 MiB
inline constexpr std::uint64_t kWholeFileReadLimit = 262144;     // 256 KiB
inline constexpr std::uint64_t kReadLinesMax = 2000;

// Bytes of a regular file of at most 24 MiB.
core::Result<std::string> read_bytes_blocking(const std::string& path);
// The same from a descriptor opened without blocking; anything but a
// regular file is refused.
core::Result<std::string> read_bytes_from(int fd);
core::Result<std::uint64_t> file_size_blocking(const std::string& path);

// The first `max_bytes` bytes, decoded with replacement.
core::Result<std::string> read_text_blocking(const std::string& path, std::uint64_t max_bytes);

// Writes the whole content (atomically, see core/fs.h); answers its length.
core::Result<std::uint64_t> write_bytes_blocking(const std::string& path, const std::string& contents,
                                                 const std::optional<std::vector<std::string>>& roots,
                                                 bool allow_outside);

struct DirEntryInfo {
  std::string name;
  std::string path;
  bool is_dir = false;
};
core::Result<std::vector<DirEntryInfo>> list_dir_blocking(const std::string& path,
                                                          std::optional<std::uint64_t> max_entries,
                                                          bool missing_ok);
core::json::value dir_entries_json(const std::vector<DirEntryInfo>& entries);

struct ReadLinesResult {
  std::string content;
  std::uint64_t start_line = 0;
  std::uint64_t end_line = 0;
  std::uint64_t total_lines = 0;
  bool has_more = false;
  std::uint64_t bytes = 0;
};
// The most bytes one window of lines may hold.
inline constexpr std::uint64_t kReadLinesWindowBytes = 64ull << 20;  // 64 MiB

// Streams the file: memory is bounded by the window (and by
// kReadLinesWindowBytes), not by the file.
core::Result<ReadLinesResult> read_lines_blocking(const std::string& path, std::optional<std::int64_t> offset,
                                                  std::optional<std::uint64_t> limit);
// The same from a descriptor opened without blocking; a folder fails with the
// EISDIR text, anything else but a regular file is refused.
core::Result<ReadLinesResult> read_lines_from(int fd, const std::string& shown, std::optional<std::int64_t> offset,
                                              std::optional<std::uint64_t> limit);
core::json::value read_lines_json(const ReadLinesResult& r);

// Removes one regular file whose folder lies inside the workspace; false when
// there was nothing to remove.
core::Result<bool> delete_file_blocking(const std::string& workspace, const std::string& path);

}  // namespace qv::workspace
