// Where things of the browser layer are: the Chromium-family executables on
// the PATH, the managed profile and shots folders, the user's own profiles,
// and the small readers and writers of their files.
#pragma once

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_host.h"
#include "core/result.h"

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

// "browser-profile" in the app's home folder (not created here). `app` may be
// null: the home folder is then resolved directly.
core::Result<std::filesystem::path> browser_profile_dir(const core::AppHost* app);

// Fixes the process's shots folder, "browser-shots" in the app's home folder
// (created private), on the first call that can resolve the home folder;
// later calls do nothing.
void browser_shots_dir(const core::AppHost* app);

// The remote-debugging endpoint a browser announces in its user-data folder.
struct DevToolsEndpoint {
  std::filesystem::path profile;  // set only by user_devtools_port
  std::uint16_t port = 0;
  std::string ws_path;
};

// The two lines of a "DevToolsActivePort" file: a port ("+" and decimal
// digits, at most 65535) and the WebSocket path, each trimmed; CRLF line ends
// accepted. None when the port is not valid or the second line is missing.
std::optional<DevToolsEndpoint> parse_devtools_active_port(std::string_view text);
// The folder's "DevToolsActivePort"; none when it is missing, unreadable,
// not UTF-8 or not usable.
std::optional<DevToolsEndpoint> read_devtools_active_port(const std::filesystem::path& user_data_dir);

// The user's own browser profiles under $XDG_CONFIG_HOME (default
// ~/.config): google-chrome, microsoft-edge, BraveSoftware/Brave-Browser,
// chromium.
std::vector<std::filesystem::path> user_profile_folders();
// The first of them with a usable "DevToolsActivePort", with its folder.
std::optional<DevToolsEndpoint> user_devtools_port();

// Deep merge: objects are merged key by key (recursively); anything else in
// the patch replaces the base's value, arrays included.
void merge_json_into(boost::json::value& base, const boost::json::value& patch);

// "Network.getCookies" cookies to "Storage.setCookies" parameters: name,
// value, domain, path, secure and httpOnly (null when absent); sameSite only
// when a string; expires only when a number above 0.
boost::json::array set_cookie_params(const boost::json::array& cookies);

}  // namespace qv::browser
