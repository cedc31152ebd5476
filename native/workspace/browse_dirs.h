// The page's own folder browser (`fs_browse_dirs`) and the default workspace
// folder (`workspace_default_path`).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/command_router.h"
#include "core/json.h"
#include "core/result.h"

namespace qv::workspace {

struct BrowseDirEntry {
  std::string name;
  std::string path;
  bool hidden = false;
  bool readable = false;
};

// Stable sort by the fully lower-cased name, compared as UTF-8 bytes.
void sort_browse_entries(std::vector<BrowseDirEntry>& entries);

// The canonical display form of the path, or the path itself when it cannot
// be resolved.
std::string canonical_path_string(const std::string& path);

core::Result<core::json::value> browse_dirs(std::optional<std::string> path, bool show_hidden,
                                            std::optional<std::uint64_t> max_entries);
core::Result<std::string> workspace_default_path();

void register_browse_commands(core::CommandBodies& bodies);

}  // namespace qv::workspace
