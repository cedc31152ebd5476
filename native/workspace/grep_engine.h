// The workspace search: walks the search base, filters files by type, glob
// and size, searches each in walk order and writes the output of one mode
// under a byte budget and an optional head limit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json.h"
#include "core/result.h"

namespace qv::workspace {

// Files larger than this are never searched.
inline constexpr std::uint64_t kGrepMaxFileBytes = 5 * 1024 * 1024;
inline constexpr std::uint64_t kGrepDefaultMaxOutputBytes = 40000;

// Absent options take their defaults here, never in the command layer.
struct GrepOptions {
  std::optional<std::string> path;
  std::optional<std::string> glob;
  std::optional<std::string> file_type;
  std::optional<bool> case_insensitive;
  std::optional<bool> multiline;
  std::optional<std::uint64_t> before_context;
  std::optional<std::uint64_t> after_context;
  std::optional<std::string> output_mode;
  std::optional<std::uint64_t> head_limit;
  std::optional<std::uint64_t> max_output_bytes;
};

struct GrepResult {
  std::string output;
  std::uint64_t file_count = 0;
  std::uint64_t match_count = 0;
  bool truncated = false;
};

// The result, or a rejection "<CODE>: <message>". Polls the calling thread's
// cancel slot before every walk item and stops there when it is cancelled.
core::Result<GrepResult> workspace_grep_run(const std::string& root, const std::string& pattern,
                                            const GrepOptions& options);

core::json::value grep_result_json(const GrepResult& r);

}  // namespace qv::workspace
