// The connection loop: the one owner of a CDP WebSocket (or pipe). A writer coroutine
// sends the queued requests, a reader coroutine matches replies to their
// callers by id and hands every event to the dispatcher; both run on the
// socket's strand and share the table of waiting replies. Whichever ends
// first runs the end steps once: waiting callers fail, the slots that still
// hold the session are emptied, and the socket closes.
#pragma once

#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "browser/cdp_session.h"

namespace qv::browser {

// A WebSocket over TCP whose executor is a strand (both coroutines of the
// loop run there).
using CdpSocket = boost::beast::websocket::stream<boost::beast::tcp_stream>;

inline constexpr std::size_t kMaxCdpMessage = 64ull << 20;

// Builds the session around an open socket, starts its connection loop and
// answers the session; the caller puts it into its slot.
SessionRef start_cdp_session(CdpSocket socket, SessionOptions options);

// What an authenticated socket does to each message: `seal` gives what goes
// on the wire for a text, `open` the text of what came (none ends the
// connection). Both run on the socket's strand.
class MessageSeal {
 public:
  virtual ~MessageSeal() = default;
  virtual std::string seal(std::string_view text) = 0;
  virtual std::optional<std::string> open(std::string_view message) = 0;
};

// The same over a socket whose every message passes through `seal`.
SessionRef start_cdp_session(CdpSocket socket, SessionOptions options, std::unique_ptr<MessageSeal> seal);

// The same loop over a browser's debugging pipe (a browser started with
// --remote-debugging-pipe reads requests on its descriptor 3 and answers on
// 4, each message ending with a NUL byte): no listening socket anyone else
// could reach. `to_browser` is our end of its 3, `from_browser` of its 4.
SessionRef start_cdp_pipe_session(asio::any_io_executor executor, core::UniqueFd to_browser,
                                  core::UniqueFd from_browser, SessionOptions options);

// What one incoming text message is, by the reply/event/ignore rules.
struct CdpMessage {
  enum class Kind { Reply, Event, Ignored } kind = Kind::Ignored;
  std::uint64_t id = 0;                   // Reply
  CdpReply reply = json::value(nullptr);  // Reply: the result or the failure text
  std::string method;                     // Event
  json::value params;                     // Event: null when absent
  std::optional<std::string> cdp_session;  // Event
};
CdpMessage classify_cdp_message(std::string_view text);

}  // namespace qv::browser
