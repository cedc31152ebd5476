#include "browser/cdp_connection.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include <unordered_map>

#include "browser/cdp_events.h"
#include "browser/timing.h"

namespace qv::browser {

namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using namespace boost::asio::experimental::awaitable_operators;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

std::optional<std::uint64_t> reply_id(const json::object& o) {
  const json::value* id = o.if_contains("id");
  if (!id) return std::nullopt;
  if (id->is_uint64()) return id->get_uint64();
  if (id->is_int64() && id->get_int64() >= 0) return static_cast<std::uint64_t>(id->get_int64());
  return std::nullopt;
}

// A WebSocket carries one CDP message per text frame; with a seal, each
// passes through it both ways.
class WsTransport {
 public:
  explicit WsTransport(CdpSocket socket, std::unique_ptr<MessageSeal> seal = nullptr)
      : ws_(std::move(socket)), seal_(std::move(seal)) {
    ws_.read_message_max(kMaxCdpMessage);
    ws_.binary(false);
  }
  asio::any_io_executor get_executor() { return ws_.get_executor(); }
  // The next message; an empty text for a frame that is no text; none at the
  // end, and for a sealed socket, at the first message that does not open.
  asio::awaitable<std::optional<std::string>> read() {
    buffer_.consume(buffer_.size());
    auto [ec, n] = co_await ws_.async_read(buffer_, kTuple);
    if (ec) co_return std::nullopt;
    if (!seal_) co_return ws_.got_text() ? beast::buffers_to_string(buffer_.data()) : std::string();
    if (!ws_.got_text()) co_return std::nullopt;
    co_return seal_->open(beast::buffers_to_string(buffer_.data()));
  }
  asio::awaitable<boost::system::error_code> write(const std::string& text) {
    if (seal_) {
      const std::string sealed = seal_->seal(text);
      auto [ec, n] = co_await ws_.async_write(asio::buffer(sealed), kTuple);
      co_return ec;
    }
    auto [ec, n] = co_await ws_.async_write(asio::buffer(text), kTuple);
    co_return ec;
  }
  // A Close frame without a status code; a peer that never answers it does
  // not hold the loop up beyond the grace period.
  asio::awaitable<void> close_gracefully() {
    asio::steady_timer grace(ws_.get_executor(), browser_timing().close_grace);
    co_await (ws_.async_close(websocket::close_reason{}, kTuple) || grace.async_wait(kTuple));
  }
  void close_now() {
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

 private:
  CdpSocket ws_;
  std::unique_ptr<MessageSeal> seal_;
  beast::flat_buffer buffer_;
};

// The browser's debugging pipe: messages end with a NUL byte, requests go
// to the browser's descriptor 3 and answers come from its descriptor 4.
class PipeTransport {
 public:
  PipeTransport(asio::any_io_executor ex, core::UniqueFd to_browser, core::UniqueFd from_browser)
      : strand_(asio::make_strand(ex)), out_(strand_, to_browser.release()), in_(strand_, from_browser.release()) {}
  asio::any_io_executor get_executor() { return strand_; }
  asio::awaitable<std::optional<std::string>> read() {
    auto [ec, n] = co_await asio::async_read_until(in_, asio::dynamic_buffer(pending_, kMaxCdpMessage), '\0', kTuple);
    if (ec) co_return std::nullopt;
    std::string text = pending_.substr(0, n - 1);
    pending_.erase(0, n);
    co_return text;
  }
  asio::awaitable<boost::system::error_code> write(const std::string& text) {
    static constexpr char kEnd = '\0';
    std::array<asio::const_buffer, 2> parts{asio::buffer(text), asio::buffer(&kEnd, 1)};
    auto [ec, n] = co_await asio::async_write(out_, parts, kTuple);
    co_return ec;
  }
  // The end of our writing side is the browser's signal to stop.
  asio::awaitable<void> close_gracefully() {
    boost::system::error_code ignored;
    out_.close(ignored);
    co_return;
  }
  void close_now() {
    boost::system::error_code ignored;
    out_.close(ignored);
    in_.close(ignored);
  }

 private:
  asio::strand<asio::any_io_executor> strand_;
  asio::posix::stream_descriptor out_;
  asio::posix::stream_descriptor in_;
  std::string pending_;
};

template <class Transport>
class CdpConnection : public std::enable_shared_from_this<CdpConnection<Transport>> {
 public:
  CdpConnection(Transport transport, SessionRef session)
      : ws_(std::move(transport)), session_(std::move(session)) {}
  // Entries left here mean the runtime is being torn down with the loop
  // suspended (the end steps empty the table): their callers go with it,
  // so nobody is answered.
  ~CdpConnection() {
    for (auto& [id, sender] : pending_) sender.abandon();
  }

  void start() {
    auto ex = ws_.get_executor();
    asio::co_spawn(ex, [self = this->shared_from_this()] { return self->read_loop(); }, asio::detached);
    asio::co_spawn(ex, [self = this->shared_from_this()] { return self->write_loop(); }, asio::detached);
  }

 private:
  asio::awaitable<void> read_loop() {
    while (!ended_) {
      std::optional<std::string> text = co_await ws_.read();
      if (!text || ended_) break;
      if (!text->empty()) handle(*text);
    }
    end();
  }

  void handle(const std::string& text) {
    CdpMessage m = classify_cdp_message(text);
    if (m.kind == CdpMessage::Kind::Reply) {
      auto it = pending_.find(m.id);
      if (it == pending_.end()) return;  // late, or not ours
      ReplySender sender = std::move(it->second);
      pending_.erase(it);
      sender.send(std::move(m.reply));
    } else if (m.kind == CdpMessage::Kind::Event) {
      dispatch_cdp_event(session_, m.method, m.params, m.cdp_session);
    }
  }

  asio::awaitable<void> write_loop() {
    for (;;) {
      RequestQueue::Next next = co_await session_->request_tx->next();
      if (ended_ || next.kind == RequestQueue::Next::Kind::Ended) break;
      if (next.kind == RequestQueue::Next::Kind::Close) {
        co_await ws_.close_gracefully();
        break;
      }
      const std::uint64_t id = next.request.id;
      // Registered before the write: the reply can be read before the
      // write's completion runs.
      pending_[id] = std::move(next.request.reply);
      writing_ = id;
      const auto ec = co_await ws_.write(next.request.text);
      writing_.reset();
      if (ec) {
        if (auto it = pending_.find(id); it != pending_.end()) {
          it->second.send(core::err(std::string(kWriteFailedText)));
          pending_.erase(it);
        }
        break;
      }
      if (ended_) {
        // The end steps ran during the write and left this one to us.
        if (auto it = pending_.find(id); it != pending_.end()) {
          it->second.send(core::err(connection_closed_text()));
          pending_.erase(it);
        }
        break;
      }
    }
    end();
  }

  void end() {
    if (ended_) return;
    ended_ = true;
    // Later calls fail at once; queued ones hear the connection was lost.
    session_->request_tx->close();
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (writing_ && it->first == *writing_) {
        ++it;  // its write's completion answers it
        continue;
      }
      it->second.send(core::err(connection_closed_text()));
      it = pending_.erase(it);
    }
    clear_slot_if(Slot::Browser, session_.get());
    clear_slot_if(Slot::Connector, session_.get());
    // Wakes the other coroutine: a pending read or write fails at once.
    ws_.close_now();
  }

  Transport ws_;
  SessionRef session_;
  std::unordered_map<std::uint64_t, ReplySender> pending_;
  std::optional<std::uint64_t> writing_;
  bool ended_ = false;
};

}  // namespace

CdpMessage classify_cdp_message(std::string_view text) {
  CdpMessage m;
  boost::system::error_code ec;
  json::value v = json::parse(text, ec);
  if (ec || !v.is_object()) return m;
  const json::object& o = v.get_object();
  if (auto id = reply_id(o)) {
    m.kind = CdpMessage::Kind::Reply;
    m.id = *id;
    if (const json::value* error = o.if_contains("error")) {
      const json::value* message = error->is_object() ? error->get_object().if_contains("message") : nullptr;
      m.reply = core::err(message && message->is_string() ? std::string(message->get_string())
                                                          : std::string(kCdpCallFailedText));
    } else if (const json::value* result = o.if_contains("result")) {
      m.reply = *result;
    }
    return m;
  }
  const json::value* method = o.if_contains("method");
  if (!method || !method->is_string()) return m;
  m.kind = CdpMessage::Kind::Event;
  m.method = std::string(method->get_string());
  if (const json::value* params = o.if_contains("params")) m.params = *params;
  if (const json::value* sid = o.if_contains("sessionId"); sid && sid->is_string()) {
    m.cdp_session = std::string(sid->get_string());
  }
  return m;
}

SessionRef start_cdp_session(CdpSocket socket, SessionOptions options) {
  WsTransport transport(std::move(socket));
  auto session = std::make_shared<BrowserSession>(std::move(options), transport.get_executor());
  auto connection = std::make_shared<CdpConnection<WsTransport>>(std::move(transport), session);
  connection->start();
  return session;
}

SessionRef start_cdp_session(CdpSocket socket, SessionOptions options, std::unique_ptr<MessageSeal> seal) {
  WsTransport transport(std::move(socket), std::move(seal));
  auto session = std::make_shared<BrowserSession>(std::move(options), transport.get_executor());
  auto connection = std::make_shared<CdpConnection<WsTransport>>(std::move(transport), session);
  connection->start();
  return session;
}

SessionRef start_cdp_pipe_session(asio::any_io_executor executor, core::UniqueFd to_browser,
                                  core::UniqueFd from_browser, SessionOptions options) {
  PipeTransport transport(std::move(executor), std::move(to_browser), std::move(from_browser));
  auto session = std::make_shared<BrowserSession>(std::move(options), transport.get_executor());
  auto connection = std::make_shared<CdpConnection<PipeTransport>>(std::move(transport), session);
  connection->start();
  return session;
}

}  // namespace qv::browser
