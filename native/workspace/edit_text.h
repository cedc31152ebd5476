// Exact-replacement edit of a text file: the outcome of every call is one
// record, whether the file changed or not.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace qv::workspace {

// The largest file an edit reads.
inline constexpr std::uint64_t kEditReadLimit = 128ull << 20;  // 128 MiB

struct TextEditRequest {
  std::string path;
  std::string old_string;
  std::string new_string;
  bool replace_all = false;
  bool dry_run = false;
  std::uint64_t keep_chars = 0;
  std::uint64_t preview_chars = 0;
  // Present when the caller bounds its writes to workspace roots.
  std::optional<std::vector<std::string>> workspace_roots;
  bool allow_outside = false;
};

struct TextEditOutcome {
  std::string status;
  std::uint64_t occurrences = 0;
  std::uint64_t replaced = 0;
  std::uint64_t line = 0;
  std::string before;
  std::string after;
  bool truncated = false;
  std::string preview;
  std::uint64_t bytes = 0;
  bool eol_aligned = false;
  std::optional<std::string> diagnosis;
};

core::Result<TextEditOutcome> apply_text_edit(const TextEditRequest& req);
core::json::value text_edit_outcome_json(const TextEditOutcome& o);

}  // namespace qv::workspace
