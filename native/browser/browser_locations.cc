#include "browser/browser_locations.h"

#include <fstream>

#include "core/process_path.h"

namespace qv::browser {

namespace fs = std::filesystem;

const std::vector<BrowserCandidate>& browser_executable_candidates() {
  static const std::vector<BrowserCandidate> kCandidates = {
      {"google-chrome-stable", "chrome"}, {"google-chrome", "chrome"}, {"microsoft-edge-stable", "edge"},
      {"microsoft-edge", "edge"},         {"brave-browser", "brave"},  {"chromium", "chromium"},
      {"chromium-browser", "chromium"},
  };
  return kCandidates;
}

bool is_snap_confined(const fs::path& executable) {
  std::error_code ec;
  const fs::path real = fs::canonical(executable, ec);
  if (!ec && real.string().starts_with("/snap/")) return true;
  // Debian-style wrappers are small scripts; only the head is read.
  std::ifstream in(ec ? executable : real, std::ios::binary);
  std::string head(4096, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  if (!head.starts_with("#!")) return false;
  return head.find("/snap/bin/") != std::string::npos;
}

std::vector<FoundBrowser> installed_browsers() {
  std::vector<FoundBrowser> out;
  for (const auto& c : browser_executable_candidates()) {
    bool kind_seen = false;
    for (const auto& f : out) kind_seen = kind_seen || f.kind == c.kind;
    if (kind_seen) continue;
    auto path = core::find_executable(c.name);
    if (!path || is_snap_confined(*path)) continue;
    out.push_back({*path, c.kind});
  }
  return out;
}

std::optional<fs::path> find_browser_executable() {
  for (const auto& c : browser_executable_candidates()) {
    auto path = core::find_executable(c.name);
    if (path && !is_snap_confined(*path)) return path;
  }
  return std::nullopt;
}

}  // namespace qv::browser
