// Test stand-ins for the Connector extension's side: raw upgrade requests,
// a blocker for a port, and a paired WebSocket client that speaks the
// pairing exchange and then answers like the extension.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/json.hpp>

#include <chrono>
#include <filesystem>
#include <atomic>
#include <functional>
#include <mutex>
#include <vector>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "browser/connector/connector_pairing.h"
#include "browser/connector/connector_server.h"

namespace qv::browser::testclient {

namespace json = boost::json;
using namespace std::chrono_literals;

inline int connect_loopback(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline bool wait_listening(std::uint16_t port, std::chrono::milliseconds limit = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    int fd = connect_loopback(port);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// A plain TCP connection; closed on destruction.
class RawConn {
 public:
  explicit RawConn(std::uint16_t port) : fd_(connect_loopback(port)) { EXPECT_GE(fd_, 0) << "connect " << port; }
  RawConn(RawConn&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  RawConn& operator=(RawConn&&) = delete;
  ~RawConn() {
    if (fd_ >= 0) ::close(fd_);
  }
  void write(const std::string& bytes) { ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), (ssize_t)bytes.size()); }
  // Everything until the peer closes (or `limit` passes: then nullopt).
  std::optional<std::string> read_to_end(std::chrono::milliseconds limit = 5s) {
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return out;
      out.append(buf, static_cast<std::size_t>(n));
    }
  }
  bool closed_within(std::chrono::milliseconds limit) {
    auto got = read_to_end(limit);
    return got.has_value() && got->empty();
  }

 private:
  int fd_ = -1;
};

// Sends the request and answers what came back until the close. A 101
// answer (the connection stays open) is answered as its head.
inline std::string raw_exchange(std::uint16_t port, const std::string& request) {
  RawConn c(port);
  c.write(request);
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  auto got = c.read_to_end(1500ms);
  if (got) return *got;
  (void)deadline;
  return "HTTP/1.1 101 (open)";
}

inline std::string upgrade_request(const std::optional<std::string>& host, const std::optional<std::string>& origin) {
  std::string r = "GET /connector HTTP/1.1\r\n";
  if (host) r += "Host: " + *host + "\r\n";
  r += "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
  if (origin) r += "Origin: " + *origin + "\r\n";
  return r + "\r\n";
}

// Holds a port as another program would.
class Listener {
 public:
  explicit Listener(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    // Connections of earlier tests may linger in TIME_WAIT on the port.
    const int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << "bind " << port;
    EXPECT_EQ(::listen(fd_, 8), 0);
  }
  ~Listener() { ::close(fd_); }

 private:
  int fd_;
};

// The pairing secret written into the extension's service worker.
inline std::string secret_from_folder(const std::filesystem::path& folder) {
  std::ifstream in(folder / "service-worker.js");
  std::stringstream s;
  s << in.rdbuf();
  std::smatch m;
  const std::string text = s.str();
  static const std::regex kLine("const PAIRING_SECRET = '([0-9a-f]*)';");
  return std::regex_search(text, m, kLine) ? m[1].str() : std::string();
}

// The extension's side of one connection, on blocking sockets.
class ExtensionClient {
 public:
  explicit ExtensionClient(std::uint16_t port, std::string host = {}) : ws_(io_), port_(port) {
    boost::system::error_code ec;
    boost::asio::ip::tcp::endpoint ep(boost::asio::ip::make_address("127.0.0.1"), port);
    ws_.next_layer().connect(ep, ec);
    if (ec) {
      failure = "connect: " + ec.message();
      return;
    }
    ws_.set_option(boost::beast::websocket::stream_base::decorator([](boost::beast::websocket::request_type& req) {
      req.set(boost::beast::http::field::origin, "chrome-extension://" + std::string(kConnectorExtensionId));
    }));
    ws_.handshake(host.empty() ? "127.0.0.1:" + std::to_string(port) : host, "/connector", ec);
    if (ec) failure = "upgrade: " + ec.message();
    open_ = !ec;
  }
  ~ExtensionClient() { close(); }

  // A message as the paired extension sends it: after the pairing, with the
  // connection's tag.
  void send_text(const std::string& text) { send_raw(channel_ ? channel_->seal(text) : text); }
  // A message as it stands, tag or not.
  void send_raw(const std::string& text) {
    boost::system::error_code ec;
    ws_.text(true);
    ws_.write(boost::asio::buffer(text), ec);
  }
  // Sends the hello and checks the welcome's proof; false with `failure`
  // set when anything is off.
  bool hello_only(const std::string& secret) {
    if (!open_) return false;
    nonce_ = random_hex(32);
    send_text(json::serialize(json::object{{"type", "hello"}, {"version", "1.0.0"}, {"ua", "test"}, {"nonce", nonce_}}));
    auto welcome = read_json(5s);
    if (!welcome.is_object() || welcome.as_object().if_contains("type") == nullptr ||
        welcome.at("type") != json::value("welcome")) {
      failure = "no welcome";
      return false;
    }
    server_nonce_ = std::string(welcome.at("nonce").as_string());
    if (std::string(welcome.at("proof").as_string()) != pairing_proof(secret, nonce_, server_nonce_, port_)) {
      failure = "the server's proof does not match";
      secret_ = secret;
      return false;
    }
    secret_ = secret;
    return true;
  }
  bool pair(const std::string& secret) {
    if (!hello_only(secret)) return false;
    send_text(json::serialize(json::object{{"type", "auth"}, {"proof", pairing_proof(secret, server_nonce_, nonce_, port_)}}));
    channel_.emplace(pairing_session_key(secret, nonce_, server_nonce_, port_), PairedEnd::Extension);
    return true;
  }
  // Proves the exchange for `port` instead of the one dialled, as an
  // extension would that took the server's word for its port.
  void prove_port(std::uint16_t port) { port_ = port; }
  // An auth over the client's own secret, after a welcome it did not accept.
  void send_auth_anyway() {
    send_text(json::serialize(json::object{{"type", "auth"}, {"proof", pairing_proof(secret_, server_nonce_, nonce_, port_)}}));
  }
  // The next text message as JSON; null on close or after `limit`. After
  // the pairing, a message whose tag does not check ends the connection, as
  // the extension does.
  json::value read_json(std::chrono::milliseconds limit) {
    if (!open_) return nullptr;
    boost::beast::flat_buffer buffer;
    auto ec = read_for(buffer, limit);
    if (ec) return nullptr;
    std::string text = boost::beast::buffers_to_string(buffer.data());
    if (channel_) {
      auto opened = channel_->open(text);
      if (!opened) {
        refused = true;
        close();
        return nullptr;
      }
      text = std::move(*opened);
    }
    boost::system::error_code pec;
    auto v = json::parse(text, pec);
    return pec ? json::value() : v;
  }
  void reply(const json::value& request, json::value result) {
    send_text(json::serialize(json::object{{"id", request.at("id")}, {"result", std::move(result)}}));
  }
  void reply_error(const json::value& request, const std::string& message) {
    send_text(json::serialize(json::object{{"id", request.at("id")}, {"error", {{"message", message}}}}));
  }
  // True when the server closed the connection within `limit`.
  bool closed_within(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      boost::beast::flat_buffer buffer;
      auto ec = read_for(buffer, left);
      if (ec == boost::asio::error::operation_aborted) return false;
      if (ec) return true;
    }
  }
  // Ends the connection from any thread; a read in progress fails.
  void shutdown_socket() { ::shutdown(ws_.next_layer().native_handle(), SHUT_RDWR); }
  void close() {
    if (!open_) return;
    open_ = false;
    boost::system::error_code ec;
    ws_.next_layer().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
    ws_.next_layer().close(ec);
  }

  std::string failure;
  // A message after the pairing did not check.
  bool refused = false;

 private:
  // One read bounded by `limit`: operation_aborted when it passed.
  boost::system::error_code read_for(boost::beast::flat_buffer& buffer, std::chrono::milliseconds limit) {
    std::optional<boost::system::error_code> result;
    ws_.async_read(buffer, [&](boost::system::error_code ec, std::size_t) { result = ec; });
    io_.restart();
    io_.run_for(limit);
    if (!result) {
      boost::system::error_code ignored;
      ws_.next_layer().cancel(ignored);
      io_.restart();
      io_.run();
      // A read cancelled mid-frame leaves the stream unusable.
      open_ = false;
      return boost::asio::error::operation_aborted;
    }
    return *result;
  }

  boost::asio::io_context io_;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_;
  std::uint16_t port_ = 0;
  bool open_ = false;
  std::string nonce_, server_nonce_, secret_;
  std::optional<PairedChannel> channel_;
};

// A paired extension that answers every request on a thread of its own:
// `answer` gives the reply's body ({"result": ...} or {"error": ...}).
class FakeExtension {
 public:
  using Answer = std::function<json::object(const json::object& request)>;
  FakeExtension(std::uint16_t port, const std::string& secret, Answer answer)
      : client_(port), answer_(std::move(answer)) {
    paired = client_.pair(secret);
    if (paired) thread_ = std::thread([this] { loop(); });
  }
  ~FakeExtension() { stop(); }
  void stop() {
    client_.shutdown_socket();
    if (thread_.joinable()) thread_.join();
  }
  std::vector<json::object> requests() {
    std::lock_guard lock(mu_);
    return seen_;
  }
  std::vector<std::string> methods() {
    std::vector<std::string> out;
    for (auto& r : requests()) out.emplace_back(r.at("method").as_string());
    return out;
  }
  // Whether the server ended the connection within `limit`.
  bool ended_within(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (ended_) return true;
      std::this_thread::sleep_for(20ms);
    }
    return ended_.load();
  }

  bool paired = false;

 private:
  void loop() {
    for (;;) {
      json::value v = client_.read_json(600s);
      if (!v.is_object()) break;
      const json::object& request = v.as_object();
      if (!request.contains("id")) continue;
      {
        std::lock_guard lock(mu_);
        seen_.push_back(request);
      }
      json::object reply{{"id", request.at("id")}};
      for (auto& kv : answer_(request)) reply[kv.key()] = kv.value();
      client_.send_text(json::serialize(reply));
    }
    ended_ = true;
  }

  ExtensionClient client_;
  Answer answer_;
  std::mutex mu_;
  std::vector<json::object> seen_;
  std::atomic<bool> ended_{false};
  std::thread thread_;
};

}  // namespace qv::browser::testclient
