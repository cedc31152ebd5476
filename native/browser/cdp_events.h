// The page event dispatcher: turns the CDP events of every tab into log
// lines, network-quiet state, live-view frames and dialog answers. It runs on
// the connection's reader and never waits for a reply (only that same reader
// could read it): calls it needs are detached tasks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "browser/cdp_session.h"

namespace qv::browser {

void dispatch_cdp_event(const SessionRef& session, std::string_view method, const json::value& params,
                        const std::optional<std::string>& cdp_session);

// The next live-view frame number, process-wide, from 1.
std::uint64_t next_frame_seq();

// Pushes a masked line into the console or network log and counts it.
void push_console_line(BrowserSession& session, std::string line);
void push_network_line(BrowserSession& session, std::string line);

// Whether a dialog in this CDP session may be answered for the user: always
// in the managed browser; in the user's own browser only in the tabs the
// agent opened.
bool may_answer_dialog(BrowserSession& session, const std::optional<std::string>& cdp_session);

}  // namespace qv::browser
