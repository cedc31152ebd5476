// The managed browser: a Chromium-family browser this program starts on a
// profile of its own with remote debugging on, or finds still running on
// that profile from an earlier start, and makes the active session.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/app_host.h"
#include "core/process.h"
#include "core/result.h"

namespace qv::browser {

// The arguments after the executable: remote debugging on a port the browser
// picks, the profile (its path's bytes unchanged), the quiet-start switches,
// "--no-sandbox" when running as root (Chromium refuses to start otherwise),
// "about:blank" and, last, "--headless=new" when asked.
std::vector<std::string> managed_browser_args(const std::filesystem::path& profile, bool headless, bool as_root);

// The settings switched off in the profile before every start (password
// manager, leak detection, autofill, translation).
const boost::json::object& managed_preferences_patch();
// Merges the patch into "Default/Preferences" of the profile, keeping every
// other key; an unreadable or non-object file starts from an empty object.
// Best effort: a failure leaves the file as it was.
void patch_profile_preferences(const std::filesystem::path& profile);

// "ws://127.0.0.1:<port><path>".
std::string devtools_ws_url(std::uint16_t port, const std::string& path);

// Reuses the active session, else reconnects to a managed browser still
// running on the profile, else starts one and connects to it. Success leaves
// the new session in the browser slot; a failure leaves the slot as it was
// and no process of this launch running.
boost::asio::awaitable<core::Status> launch_managed_browser(std::shared_ptr<core::AppHost> app, bool headless);

}  // namespace qv::browser
