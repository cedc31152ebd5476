// Running page scripts in a tab, waiting for a page to settle after an
// action, and the before and after pictures of a tab around an action.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "browser/action_result.h"
#include "browser/cdp_session.h"

namespace qv::browser {

// Evaluates by value, awaiting promises. The value (null for undefined), or
// the thrown exception's description, else its text, else a fixed text.
asio::awaitable<core::Result<json::value>> cdp_evaluate(SessionRef session, std::string cdp_session,
                                                        std::string expression);
// The value when it is a string; nothing on any failure or other value.
asio::awaitable<std::optional<std::string>> cdp_evaluate_text(SessionRef session, std::string cdp_session,
                                                              std::string expression);

// Waits until the document is complete (or the load limit passed), then
// until network and DOM are quiet (or the quiet limit passed). True when the
// page settled, false when a limit ended the wait. Elapsed time is read on
// the session's clock; the pauses are real.
asio::awaitable<bool> wait_page_settled(SessionRef session, std::string cdp_session, std::chrono::milliseconds load,
                                        std::chrono::milliseconds quiet);
// The short pause and the settle wait of key presses and element actions.
asio::awaitable<bool> settle_after_action(SessionRef session, std::string cdp_session);

// Network quiet: no request younger than the long-lived age still in flight
// (one dated after `now` counts as young) and no network event for the
// quiet time.
bool network_quiet(BrowserSession& session, SteadyTime now);
// The mutation clock's answer in milliseconds: an optional "+" and digits;
// anything else, an overflow or no answer reads as "very long ago".
std::uint64_t parse_quiet_ms(const std::optional<std::string>& answer);
// "[w,h]": a JSON array of exactly two numbers.
std::optional<std::pair<double, double>> parse_viewport(const std::optional<std::string>& answer);

// The picture of a tab before an action.
struct ActionBaseline {
  std::string url;
  std::vector<std::string> tab_ids;
  std::uint64_t console_mark = 0;
  std::uint64_t network_mark = 0;
};
asio::awaitable<ActionBaseline> page_url(SessionRef session, std::string cdp_session);
// The action result after an action: opened tabs, the log lines since the
// baseline, a thumbnail and shot, the clicked point, url and title.
asio::awaitable<BrowserActionResult> page_state(ActionBaseline baseline, std::string message,
                                                std::optional<std::string> value, SessionRef session,
                                                std::string cdp_session);

}  // namespace qv::browser
