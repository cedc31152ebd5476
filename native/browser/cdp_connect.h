// The direct transport: a WebSocket client to a browser's DevTools endpoint
// that becomes a live browser session.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "browser/cdp_session.h"

namespace qv::browser {

struct CdpConnectArgs {
  std::optional<core::ChildProcess> process;  // the browser the caller just started
  std::string url;                            // ws://127.0.0.1:<port><path>
  std::uint16_t port = 0;
  bool headless = false;
  bool user_chrome = false;
  core::Clock* clock = nullptr;
};

struct CdpConnectOutcome {
  SessionRef session;   // set on success
  std::string error;    // "failed to connect to the debugging port (<url>): <cause>"
  unsigned http_status = 0;  // the upgrade answer's status when it was not 101
  bool ok() const { return session != nullptr; }
};

// Opens the WebSocket with exactly the handshake fields Host, Connection,
// Upgrade, Sec-WebSocket-Version and Sec-WebSocket-Key (no Origin, which
// Chromium refuses, and no User-Agent), builds the session and starts its
// connection loop. No time limit of its own: a caller bounds it by
// abandoning the wait. A given process is let go, never ended, on failure.
boost::asio::awaitable<CdpConnectOutcome> cdp_connect(CdpConnectArgs args);

}  // namespace qv::browser
