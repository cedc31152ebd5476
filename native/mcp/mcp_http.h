// The streamable-HTTP transport: every message is a POST to the server's
// URL that accepts a JSON answer or an event stream; the session id and
// the agreed protocol version go on every request after initialize; a 404
// ends the session; dropping the session deletes it on the server.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"
#include "mcp/mcp_client.h"
#include "mcp/mcp_config.h"

namespace qv::mcp {

// Splits a text/event-stream body into events and hands each event's data
// (its data lines joined by LF) to the callback.
class SseReader {
 public:
  explicit SseReader(std::function<void(std::string data)> on_event) : on_event_(std::move(on_event)) {}
  void feed(std::string_view bytes);
  // The end of the stream dispatches an event that lacked its blank line.
  void finish();

 private:
  void line(std::string_view l);
  std::function<void(std::string)> on_event_;
  std::string partial_;
  std::string data_;
  bool has_data_ = false;
};

// Checks the scheme (exactly "http://" or "https://") and every header
// (a token name after trimming, a value without control bytes other than
// tab), then builds the transport; the coded INVALID_ARGUMENT text of the
// first fault otherwise. Requests use the app's proxy, loopback direct.
core::Result<std::unique_ptr<McpTransport>> make_http_transport(const McpHttpConfig& config);

// Waits up to `limit` for session deletions still under way (the quit).
void wait_for_http_session_deletes(std::chrono::milliseconds limit);

}  // namespace qv::mcp
