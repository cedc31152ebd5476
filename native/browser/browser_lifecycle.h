// The browser's status record and closing the active session.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>

#include <memory>
#include <string>

#include "core/app_host.h"
#include "core/result.h"

namespace qv::browser {

// The status record, keys in this order: chrome_path, profile_path,
// connected, port, profile_exists, headless, attached, user_chrome,
// extension, extension_folder, browsers, note. Fixes the shots folder,
// starts the Connector server and refreshes the extension's folder.
// Fails only when the home folder cannot be resolved.
core::Result<boost::json::object> collect_browser_status(const core::AppHost* app);

// Empties the browser slot and ends what it held: the user's own browser is
// only disconnected; the managed browser is asked to close, and a browser
// this program started is then ended with its whole tree and reaped.
// Answers "browser closed", the "disconnected ..." text or "the browser was
// not open".
boost::asio::awaitable<std::string> close_browser();

}  // namespace qv::browser
