// Test support: a scripted CDP peer, a Beast WebSocket server on 127.0.0.1
// with its own thread. It records every message the client sends, answers
// requests through an optional responder the instant they arrive, and lets
// the test send any text, close, or reset the connection.
#pragma once

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "browser/cdp_connect.h"
#include "core/runtime.h"

namespace qv::browser::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;

template <class T>
asio::awaitable<std::optional<T>> as_optional(asio::awaitable<T> aw) {
  co_return co_await std::move(aw);
}

// An awaitable started on the runtime; get() waits for its value.
template <class T>
class Started {
 public:
  explicit Started(std::future<std::optional<T>> f) : f_(std::move(f)) {}
  T get() { return *f_.get(); }

 private:
  std::future<std::optional<T>> f_;
};

template <class T>
Started<T> start_on(core::Runtime& rt, asio::awaitable<T> aw) {
  return Started<T>(asio::co_spawn(rt.executor(), as_optional(std::move(aw)), asio::use_future));
}

// Runs an awaitable on the runtime and waits for its value.
template <class T>
T run_on(core::Runtime& rt, asio::awaitable<T> aw) {
  return start_on(rt, std::move(aw)).get();
}

class CdpTestPeer {
 public:
  // Answers a request text with a reply text (none: no answer).
  using Responder = std::function<std::optional<std::string>(const boost::json::object& request)>;

  explicit CdpTestPeer(bool read = true) : reading_(read), acceptor_(io_) {
    using asio::ip::tcp;
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
    acceptor_.open(ep.protocol());
    acceptor_.bind(ep);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    asio::co_spawn(io_, serve(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~CdpTestPeer() {
    asio::post(io_, [this] {
      beast::error_code ec;
      acceptor_.close(ec);
      if (ws_) beast::get_lowest_layer(*ws_).socket().close(ec);
    });
    io_.stop();
    thread_.join();
  }

  std::uint16_t port() const { return port_; }
  std::string url() const { return "ws://127.0.0.1:" + std::to_string(port_) + "/devtools/browser/test"; }

  void set_responder(Responder r) {
    std::lock_guard lock(mu_);
    responder_ = std::move(r);
  }

  // The next message the client sent (waits up to `timeout`).
  std::optional<std::string> next_message(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, timeout, [this] { return !received_.empty(); })) return std::nullopt;
    std::string m = std::move(received_.front());
    received_.pop_front();
    return m;
  }
  std::vector<std::string> all_received() {
    std::lock_guard lock(mu_);
    return {received_.begin(), received_.end()};
  }

  void send(std::string text) {
    asio::post(io_, [this, t = std::move(text)]() mutable {
      outbox_.push_back(std::move(t));
      if (outbox_.size() == 1) asio::co_spawn(io_, flush(), asio::detached);
    });
  }
  // A normal close handshake from the peer's side.
  void close() {
    asio::post(io_, [this] {
      if (ws_) ws_->async_close(websocket::close_code::normal, [](beast::error_code) {});
    });
  }
  // Ends the TCP connection with a reset, as a crashed browser would.
  void reset() {
    asio::post(io_, [this] {
      if (!ws_) return;
      auto& sock = beast::get_lowest_layer(*ws_).socket();
      struct linger lg{1, 0};
      ::setsockopt(sock.native_handle(), SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
      beast::error_code ec;
      sock.close(ec);
    });
  }

  // Waits until at least `n` bytes sit unread in the peer's socket (the
  // client's write is under way).
  bool wait_unread_bytes(int n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      int avail = 0;
      if (fd_ >= 0 && ::ioctl(fd_, FIONREAD, &avail) == 0 && avail >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  bool wait_connected(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [this] { return connected_; });
  }
  // Whether the client sent a Close frame, and its code (0: none given).
  bool wait_close_frame(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [this] { return close_frame_.has_value(); });
  }
  std::uint16_t close_code() {
    std::lock_guard lock(mu_);
    return close_frame_.value_or(0);
  }
  bool wait_disconnected(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [this] { return disconnected_; });
  }

 private:
  asio::awaitable<void> serve() {
    auto [ec, sock] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    fd_ = sock.native_handle();
    ws_.emplace(std::move(sock));
    ws_->read_message_max(200ull << 20);
    auto [aec] = co_await ws_->async_accept(asio::as_tuple(asio::use_awaitable));
    if (aec) co_return;
    {
      std::lock_guard lock(mu_);
      connected_ = true;
    }
    cv_.notify_all();
    if (!reading_) co_return;
    beast::flat_buffer buffer;
    for (;;) {
      auto [rec, n] = co_await ws_->async_read(buffer, asio::as_tuple(asio::use_awaitable));
      if (rec) {
        std::lock_guard lock(mu_);
        if (rec == websocket::error::closed) close_frame_ = ws_->reason().code;
        disconnected_ = true;
        break;
      }
      std::string text = beast::buffers_to_string(buffer.data());
      buffer.consume(buffer.size());
      std::optional<std::string> answer;
      {
        std::lock_guard lock(mu_);
        if (responder_) {
          boost::system::error_code pec;
          auto v = boost::json::parse(text, pec);
          if (!pec && v.is_object()) answer = responder_(v.get_object());
        }
        received_.push_back(std::move(text));
      }
      cv_.notify_all();
      if (answer) {
        outbox_.push_back(std::move(*answer));
        if (outbox_.size() == 1) asio::co_spawn(io_, flush(), asio::detached);
      }
    }
    cv_.notify_all();
  }

  asio::awaitable<void> flush() {
    while (!outbox_.empty() && ws_) {
      ws_->text(true);
      auto [ec, n] = co_await ws_->async_write(asio::buffer(outbox_.front()), asio::as_tuple(asio::use_awaitable));
      outbox_.pop_front();
      if (ec) {
        outbox_.clear();
        break;
      }
    }
  }

  bool reading_;
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::atomic<int> fd_{-1};
  std::optional<websocket::stream<beast::tcp_stream>> ws_;
  std::deque<std::string> outbox_;  // io thread only
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> received_;
  Responder responder_;
  bool connected_ = false;
  bool disconnected_ = false;
  std::optional<std::uint16_t> close_frame_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  std::thread thread_;
};

// A session connected to `peer` through the real client.
inline SessionRef connect_to(core::Runtime& rt, CdpTestPeer& peer, bool user_chrome = false,
                             core::Clock* clock = nullptr) {
  CdpConnectArgs args;
  args.url = peer.url();
  args.port = peer.port();
  args.user_chrome = user_chrome;
  args.clock = clock;
  auto out = run_on(rt, cdp_connect(std::move(args)));
  if (!out.ok()) throw std::runtime_error(out.error);
  peer.wait_connected();
  return out.session;
}

// Answers every request with an empty result.
inline std::optional<std::string> empty_result(const boost::json::object& req) {
  return "{\"id\":" + boost::json::serialize(req.at("id")) + ",\"result\":{}}";
}

}  // namespace qv::browser::testing
