// The bounded walk of a skill folder that every listing and copy uses: files
// in one merged name order, depth first, never following a link, with notes
// for what was left out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qv::skills {

inline constexpr int kWalkMaxDepth = 5;
inline constexpr std::size_t kWalkMaxFiles = 400;
inline constexpr std::uint64_t kWalkMaxFileBytes = 8ull * 1024 * 1024;
inline constexpr std::uint64_t kWalkMaxTotalBytes = 32ull * 1024 * 1024;

// The entry names of a folder in byte order; none when it cannot be listed.
std::vector<std::string> sorted_entry_names(const std::filesystem::path& folder);

// Folders no walk enters (compared exactly with the folder's own name).
bool is_skipped_skill_dir(std::string_view name);

struct WalkFile {
  std::string rel;  // relative to the walked base, "/" separated
  std::uint64_t size = 0;
};

struct WalkResult {
  std::vector<WalkFile> files;
  std::vector<std::string> skipped;  // one note per entry left out
  std::uint64_t total = 0;
  bool stopped = false;  // the file count limit ended the walk
};

// Walks `folder` (at `depth` below `base`) into `out`: at most 5 folder
// levels, 400 files, 8 MiB per file and 32 MiB in all; a file over the total
// is noted and a later, smaller one may still be taken. Entries are read with
// lstat: links are noted, never followed; anything that is neither a folder
// nor a regular file is noted too. A folder that cannot be listed is passed
// over silently, as are ".DS_Store", "Thumbs.db" and the skipped folders.
void scan_dir_limited(const std::filesystem::path& base, const std::filesystem::path& folder, int depth,
                      WalkResult& out);

}  // namespace qv::skills
