/*
 * Collects the files of a folder tree under fixed limits, in an order that does not depend on the
 * file system. scan_dir_limited starts a recursive walk that lists each folder sorted, inspects
 * each entry with lstat and either takes it, notes it, enters it or passes over it. All levels add
 * to one WalkResult, so the file count and total size hold for the whole tree and carry over to
 * further calls with the same result.
 */
#include "skills/skill_walk.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <system_error>

#include "core/utf8.h"

namespace qv::skills {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 12> kSkippedDirs = {
    ".git", ".github", ".svn", ".hg", "node_modules", "__pycache__", ".venv", "venv", ".pytest_cache",
    ".mypy_cache", ".idea", ".vscode",
};

// Returns false once the walk has to stop.
bool walk(const fs::path& base, const fs::path& folder, int depth, WalkResult& out) {
  // Returning true skips this folder alone and lets the parent go on with its next entry. The loop
  // checks the count before descending, so the count test here matters only for a call that starts
  // with a full result.
  if (depth > kWalkMaxDepth || out.files.size() >= kWalkMaxFiles) return true;
  // The base has no prefix, as its relative path would be "."; base/a/m gives "a/m/".
  const std::string prefix = folder == base ? std::string() : folder.lexically_relative(base).string() + "/";
  for (const std::string& name : sorted_entry_names(folder)) {
    // Tested before the entry is inspected, so whatever follows the 400th file triggers the note,
    // while a walk that ends on exactly 400 gets none.
    if (out.files.size() >= kWalkMaxFiles) {
      out.skipped.push_back("(file count limit reached; the rest were not included)");
      out.stopped = true;
      return false;
    }
    const fs::path path = folder / name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;  // gone or unreadable since the listing
    // Made valid UTF-8 first because the note about a bad name has to quote it too.
    const std::string rel = core::utf8_sanitize(prefix + name);
    if (!core::utf8_valid(name)) {
      out.skipped.push_back(rel + " (name is not valid UTF-8)");
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      out.skipped.push_back(rel + " (symbolic link)");
    } else if (S_ISDIR(st.st_mode)) {
      // Only folders are compared with the list; a regular file called "venv" is taken.
      if (is_skipped_skill_dir(name)) continue;
      // A stop is handed up through every level, so no parent adds a second note.
      if (!walk(base, path, depth + 1, out)) return false;
    } else if (!S_ISREG(st.st_mode)) {
      // A FIFO or a device would hold the copy that reads it.
      out.skipped.push_back(rel + " (not a regular file)");
    } else if (name == ".DS_Store" || name == "Thumbs.db") {
      continue;
    } else {
      const auto size = static_cast<std::uint64_t>(st.st_size);
      if (size > kWalkMaxFileBytes) {
        // Whole KB, rounded down: 9 MiB prints as 9216KB.
        out.skipped.push_back(rel + " (" + std::to_string(size / 1024) + "KB, exceeds the per-file limit)");
      } else if (out.total + size > kWalkMaxTotalBytes) {
        out.skipped.push_back(rel + " (total size limit reached)");
      } else {
        // Only files that are taken count, so one that did not fit leaves room for a smaller one
        // later.
        out.total += size;
        out.files.push_back({rel, size});
      }
    }
  }
  return true;
}

}  // namespace

std::vector<std::string> sorted_entry_names(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return names;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    names.push_back(it->path().filename().string());
  }
  // The system lists entries in no fixed order. Bytes compare as unsigned, so "B.md" comes before
  // "a".
  std::sort(names.begin(), names.end());
  return names;
}

bool is_skipped_skill_dir(std::string_view name) {
  return std::find(kSkippedDirs.begin(), kSkippedDirs.end(), name) != kSkippedDirs.end();
}

void scan_dir_limited(const fs::path& base, const fs::path& folder, int depth, WalkResult& out) {
  // A stopped result stays as it is, which keeps the count note single over several calls.
  if (out.stopped) return;
  walk(base, folder, depth, out);
}

}  // namespace qv::skills
