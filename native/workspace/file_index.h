// The file index (every file under a root, sorted, capped) and the file glob
// (files whose name or root-relative path matches, newest first, capped).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/cancel_registry.h"
#include "core/json.h"
#include "core/result.h"

namespace qv::workspace {

inline constexpr std::size_t kFileIndexMaxFiles = 20000;
inline constexpr std::size_t kGlobMaxResults = 100;

struct FileListResult {
  std::vector<std::string> files;
  bool truncated = false;
};

core::json::value file_list_json(const FileListResult& r);

// Both follow the walking commands' cancellation protocol with `token`: the
// plain text "cancelled" when it was cancelled by the end of the walk.
core::Result<FileListResult> file_index_blocking(const std::string& root, std::shared_ptr<core::CancelToken> token);
core::Result<FileListResult> glob_blocking(const std::string& root, const std::string& pattern,
                                           const std::optional<std::string>& path,
                                           std::shared_ptr<core::CancelToken> token);

}  // namespace qv::workspace
