// Tab targeting: which tab a page command works on, the page tabs of the
// browser, a blank tab for the agent, and one attached CDP session per tab,
// kept for the life of the connection.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <vector>

#include "browser/cdp_session.h"

namespace qv::browser {

struct BrowserTab {
  std::string id;
  std::string title;
  std::string url;
  std::optional<bool> mine;  // left out of the JSON when unset
};

json::object tab_json(const BrowserTab& tab);
json::array tabs_json(const std::vector<BrowserTab>& tabs);

// The page tabs, in the browser's order ("Target.getTargets", type "page").
asio::awaitable<core::Result<std::vector<BrowserTab>>> cdp_get_targets(SessionRef session);
// Opens an "about:blank" tab and records it as the agent's.
asio::awaitable<core::Result<std::string>> cdp_create_target(SessionRef session);
// The tab's CDP session: the cached one, or a new flat attach with the
// Runtime, Log, Page and Network domains enabled.
asio::awaitable<core::Result<std::string>> cdp_attach_target(SessionRef session, std::string target_id);

struct CurrentTab {
  std::string target_id;
  std::string cdp_session;
};
// The tab a command works on: the given one, else in the managed browser the
// last page tab, in the user's own browser the agent's newest tab (a new
// blank one when it has none); attached.
asio::awaitable<core::Result<CurrentTab>> cdp_current_tab(SessionRef session, std::optional<std::string> tab);

}  // namespace qv::browser
