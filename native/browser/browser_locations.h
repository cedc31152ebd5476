// Where the Chromium-family browsers of this machine are: the executables
// on the PATH, in a fixed order of preference.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qv::browser {

struct BrowserCandidate {
  std::string name;  // the executable's name, e.g. "chromium"
  std::string kind;  // "chrome", "edge", "brave" or "chromium"
};

// google-chrome-stable, google-chrome, microsoft-edge-stable, microsoft-edge,
// brave-browser, chromium, chromium-browser.
const std::vector<BrowserCandidate>& browser_executable_candidates();

// A snap-confined browser cannot use a profile in a hidden folder of the
// home: a path that resolves under /snap/, or a script that only starts
// something under /snap/bin/.
bool is_snap_confined(const std::filesystem::path& executable);

struct FoundBrowser {
  std::filesystem::path path;
  std::string kind;
};

// Every installed candidate, in order, one per kind.
std::vector<FoundBrowser> installed_browsers();

// The first installed candidate, or none.
std::optional<std::filesystem::path> find_browser_executable();

}  // namespace qv::browser
