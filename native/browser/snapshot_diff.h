// The comparison of two page outlines: the lines that appeared and the lines
// that went, compared trimmed and counted by multiplicity, or nothing when
// more than 60 % of the new outline changed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace qv::browser {

struct SnapshotDiff {
  std::vector<std::string> added;
  std::vector<std::string> removed;
  std::uint64_t prev_max_ref = 0;  // the largest "#e<n>" of the previous outline
};

// The text's lines (split at line feeds, a carriage return before one
// dropped), trimmed, empty ones left out.
std::vector<std::string> snapshot_lines(std::string_view text);

std::optional<SnapshotDiff> snapshot_diff(std::string_view previous, std::string_view next);

// {"added": [...], "removed": [...], "prev_max_ref": n}
core::json::object snapshot_diff_json(const SnapshotDiff& diff);

}  // namespace qv::browser
