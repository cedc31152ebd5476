// The JSON-lines session files of the file-based sources: listing them from
// directory metadata alone, reading one, and testing which folders exist.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "migrate/migration_sources.h"

namespace qv::migrate {

inline constexpr std::uint64_t kMaxSessionFileBytes = 33'554'432;  // 32 MiB

struct MigrationFile {
  std::filesystem::path path;
  std::uint64_t bytes = 0;
  std::uint64_t modified_ms = 0;
  std::optional<std::string> group;  // the project folder (claude-code, workbuddy)
  bool too_large = false;
};

// Walk order. Links are never followed (a link is listed by its own size and
// time when its name passes); folders and entries that cannot be read and
// names that are not UTF-8 are skipped. Only the three file-based kinds.
core::Result<std::vector<MigrationFile>> list_migration_files(std::string_view kind, const std::filesystem::path& root);

// Newest first; equal times keep walk order.
void sort_newest_first(std::vector<MigrationFile>& files);

core::json::object migration_file_record(const MigrationFile& file);

// The whole session file as text (invalid UTF-8 becomes U+FFFD). Only files
// inside the source's session tree ("sessions" for codex, "projects"
// otherwise) ending in ".jsonl" are read; the other files of a tool's data
// folder, its credentials among them, are refused.
core::Result<std::string> read_migration_file(std::string_view kind, std::string_view path, const HomeLookup& home);

// The given texts that name existing folders (links followed), in order.
std::vector<std::string> existing_dirs(const std::vector<std::string>& paths);

}  // namespace qv::migrate
