/*
 * Compares two outlines as collections of trimmed, non-blank lines, so moved or re-indented lines
 * do not count as changes. snapshot_diff splits both texts, counts the lines of each side and
 * keeps what the other side cannot match. It gives no result when the changes are too many, and
 * snapshot_diff_json turns a result into the answer's object.
 */
#include "browser/snapshot_diff.h"

#include <limits>
#include <unordered_map>

namespace qv::browser {

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// The keys are views into the strings of `lines`, so that vector must outlive the map and stay
// unchanged.
std::unordered_map<std::string_view, std::size_t> count_lines(const std::vector<std::string>& lines) {
  std::unordered_map<std::string_view, std::size_t> counts;
  for (const auto& l : lines) ++counts[l];
  return counts;
}

// The lines of `side` that the counted other side does not account for.
std::vector<std::string> unmatched(const std::vector<std::string>& side,
                                   std::unordered_map<std::string_view, std::size_t> other) {
  std::vector<std::string> out;
  for (const auto& l : side) {
    auto it = other.find(l);
    // Each match uses up one occurrence, so with "x" before and three times "x" after, two are
    // reported as added.
    if (it != other.end() && it->second > 0) --it->second;
    else out.push_back(l);
  }
  return out;
}

std::uint64_t max_ref(std::string_view text) {
  std::uint64_t best = 0;
  for (std::size_t at = text.find("#e"); at != std::string_view::npos; at = text.find("#e", at + 2)) {
    std::size_t i = at + 2;
    std::uint64_t n = 0;
    bool digits = false, overflow = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      const auto d = static_cast<std::uint64_t>(text[i] - '0');
      // n stops growing once a digit does not fit, so the flag is needed to discard the whole
      // reference instead of using its leading digits.
      if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) overflow = true;
      else n = n * 10 + d;
      digits = true;
    }
    if (digits && !overflow && n > best) best = n;
  }
  return best;
}

}  // namespace

std::vector<std::string> snapshot_lines(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    while (!line.empty() && blank(line.front())) line.remove_prefix(1);
    while (!line.empty() && blank(line.back())) line.remove_suffix(1);
    if (!line.empty()) out.emplace_back(line);
    start = end + 1;
  }
  return out;
}

std::optional<SnapshotDiff> snapshot_diff(std::string_view previous, std::string_view next) {
  const auto p = snapshot_lines(previous);
  const auto n = snapshot_lines(next);
  SnapshotDiff d;
  d.added = unmatched(n, count_lines(p));
  d.removed = unmatched(p, count_lines(n));
  // A replaced line counts once as added and once as removed. With 10 new lines, 6 changes give 60
  // > 60 and pass, while 7 are refused; up to 9 new lines there is no bound.
  if (n.size() > 9 && 10 * (d.added.size() + d.removed.size()) > 6 * n.size()) return std::nullopt;
  // Taken from the earlier text, so references that appear only in the new outline do not raise
  // it.
  d.prev_max_ref = max_ref(previous);
  return d;
}

core::json::object snapshot_diff_json(const SnapshotDiff& diff) {
  core::json::array added(diff.added.begin(), diff.added.end());
  core::json::array removed(diff.removed.begin(), diff.removed.end());
  return core::json::object{{"added", std::move(added)}, {"removed", std::move(removed)},
                            {"prev_max_ref", diff.prev_max_ref}};
}

}  // namespace qv::browser
