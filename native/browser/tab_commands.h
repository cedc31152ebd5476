// The tab commands (list, open, close a tab) and navigation of a tab, each
// on a live session; the command bodies only read arguments and answer.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <optional>
#include <string>

#include "browser/browser_args.h"
#include "browser/cdp_session.h"

namespace qv::browser {

// The page tabs in the browser's order; in the user's own browser each
// carries "mine" (whether the agent opened it).
asio::awaitable<core::Result<json::array>> list_tabs(SessionRef session);

// Opens a tab on `url` (used as given), attaches to it and answers it as
// {id, title, url}. A tab created but then failing stays open.
asio::awaitable<core::Result<json::object>> open_tab(SessionRef session, std::string url);

// Closes the tab and forgets its CDP session; "closed tab <id>". A refusal
// of the browser changes nothing.
asio::awaitable<core::Result<std::string>> close_tab(SessionRef session, std::string tab);

// Opens the url, goes back or reloads, waits for the page to settle and
// answers the action result as JSON text. The message says how long the
// wait took and whether the page settled or was still busy when the limits
// ended it.
asio::awaitable<core::Result<std::string>> navigate_tab(SessionRef session, NavigateArgs args);

}  // namespace qv::browser
