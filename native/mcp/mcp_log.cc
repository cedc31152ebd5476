#include "mcp/mcp_log.h"

#include <array>
#include <string_view>

#include "core/fs.h"

namespace qv::mcp {

namespace {

constexpr std::array<std::string_view, 7> kErrorMarkers = {"Error",       "error",     "not found", "ENOENT",
                                                           "Cannot find", "Traceback", "panic"};
constexpr std::size_t kMinPickBytes = 4;

}  // namespace

void McpLogRing::push(std::string line) {
  std::lock_guard<std::mutex> lock(mu_);
  if (lines_.size() >= kMcpLogLines) lines_.pop_front();
  lines_.push_back(std::move(line));
}

std::vector<std::string> McpLogRing::lines() const {
  std::lock_guard<std::mutex> lock(mu_);
  return {lines_.begin(), lines_.end()};
}

std::vector<std::string> pick_mcp_error_lines(const std::vector<std::string>& lines) {
  std::vector<std::string> picks;
  for (const auto& line : lines) {
    auto t = core::trim_unicode_white_space(line);
    if (t.size() < kMinPickBytes) continue;
    for (auto marker : kErrorMarkers) {
      if (line.find(marker) != std::string::npos) {
        picks.emplace_back(t);
        break;
      }
    }
    if (picks.size() == 2) return picks;
  }
  if (!picks.empty()) return picks;
  for (const auto& line : lines) {
    auto t = core::trim_unicode_white_space(line);
    if (t.size() < kMinPickBytes) continue;
    picks.emplace_back(t);
    if (picks.size() == 2) break;
  }
  return picks;
}

std::string compose_mcp_failure_detail(const std::string& error, const std::vector<std::string>& log) {
  auto picks = pick_mcp_error_lines(log);
  if (picks.empty()) return error;
  std::string out = error + "\xEF\xBC\x88";  // U+FF08
  for (std::size_t i = 0; i < picks.size(); ++i) {
    if (i) out += " / ";
    out += picks[i];
  }
  out += "\xEF\xBC\x89";  // U+FF09
  return out;
}

}  // namespace qv::mcp
