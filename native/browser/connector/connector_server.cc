#include "browser/connector/connector_server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <fcntl.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdio>
#include <list>
#include <memory>
#include <mutex>
#include <optional>

#include "browser/cdp_connection.h"
#include "browser/connector/connector_pairing.h"
#include "browser/timing.h"
#include "core/process_fd.h"
#include "core/runtime.h"

namespace qv::browser {

namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// The pairing messages are small; anything larger is no pairing message.
constexpr std::size_t kMaxPairingMessage = 4096;

std::atomic<std::uint16_t> g_port{0};
// The connections between accept and the end of pairing, oldest first. Each
// entry holds its own copy of the socket's descriptor, so a shutdown through
// it can only reach that connection, even after the connection has let go
// of its own.
struct Waiting {
  core::UniqueFd socket;
};
std::mutex g_waiting_mu;
std::list<std::shared_ptr<Waiting>> g_waiting;

// Holds one of the pairing places until the exchange ends either way. When
// all are taken, the connection waiting longest is cut off for this one: a
// full house of idle connections (any local user can open them) then keeps
// the extension out for one pairing limit at most, never for good.
class PairingPlace {
 public:
  explicit PairingPlace(int socket_fd) : entry_(std::make_shared<Waiting>()) {
    entry_->socket.reset(::fcntl(socket_fd, F_DUPFD_CLOEXEC, 3));
    std::lock_guard lock(g_waiting_mu);
    if (g_waiting.size() >= kMaxPairingConnections) {
      const auto& oldest = g_waiting.front();
      if (oldest->socket) ::shutdown(oldest->socket.get(), SHUT_RDWR);
      g_waiting.pop_front();
    }
    g_waiting.push_back(entry_);
  }
  PairingPlace(const PairingPlace&) = delete;
  PairingPlace& operator=(const PairingPlace&) = delete;
  ~PairingPlace() { release(); }
  void release() {
    if (!entry_) return;
    std::lock_guard lock(g_waiting_mu);
    g_waiting.remove(entry_);
    entry_.reset();
  }

 private:
  std::shared_ptr<Waiting> entry_;
};

// The server's end of a paired connection.
class PairedSeal final : public MessageSeal {
 public:
  explicit PairedSeal(std::string key_hex) : channel_(std::move(key_hex), PairedEnd::Server) {}
  std::string seal(std::string_view text) override { return channel_.seal(text); }
  std::optional<std::string> open(std::string_view message) override { return channel_.open(message); }

 private:
  PairedChannel channel_;
};

bool is_loopback(const tcp::endpoint& peer) {
  const auto a = peer.address();
  if (a.is_v4()) return (a.to_v4().to_uint() >> 24) == 127;
  return a.is_v6() && a.to_v6().is_loopback();
}

// A header value with a byte outside 0x20..0x7E (other than a tab) counts as
// absent; an absent header as the empty text.
std::string_view visible_header(const http::request<http::empty_body>& req, http::field f) {
  auto it = req.find(f);
  if (it == req.end()) return {};
  const std::string_view v = it->value();
  for (unsigned char c : v) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return {};
  }
  return v;
}

bool token_list_has(std::string_view list, std::string_view token) {
  return http::token_list(list).exists(token);
}

asio::awaitable<core::Result<std::string>> pairing_secret() {
  core::Runtime* rt = core::Runtime::current();
  if (!rt) co_return connector_pairing_secret();
  auto job = [] { return connector_pairing_secret(); };
  auto r = co_await rt->blocking(std::move(job));
  if (!r) co_return core::err(std::move(r).error());
  co_return std::move(*r);
}

asio::awaitable<std::optional<std::string>> read_text(CdpSocket& ws) {
  beast::flat_buffer buffer;
  auto [ec, n] = co_await ws.async_read(buffer, kTuple);
  if (ec || !ws.got_text()) co_return std::nullopt;
  co_return beast::buffers_to_string(buffer.data());
}

asio::awaitable<void> accept_connector(tcp::socket socket, std::uint16_t port) {
  PairingPlace place(socket.native_handle());
  beast::tcp_stream stream(std::move(socket));
  // One limit for the upgrade and the whole pairing exchange.
  stream.expires_after(browser_timing().connector_pairing);

  beast::flat_buffer buffer;
  http::request_parser<http::empty_body> parser;
  parser.header_limit(16 * 1024);
  auto [rec, rn] = co_await http::async_read(stream, buffer, parser, kTuple);
  if (rec) co_return;
  const auto& request = parser.get();
  switch (connector_handshake(request, port)) {
    case ConnectorUpgrade::NotUpgrade:
      co_return;
    case ConnectorUpgrade::Refused: {
      (void)co_await asio::async_write(stream, asio::buffer(kConnectorForbidden), kTuple);
      beast::error_code ignored;
      stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
      co_return;
    }
    case ConnectorUpgrade::Accepted:
      break;
  }

  CdpSocket ws(std::move(stream));
  ws.read_message_max(kMaxPairingMessage);
  auto [aec] = co_await ws.async_accept(request, kTuple);
  if (aec) co_return;

  auto secret = co_await pairing_secret();
  if (!secret) {
    std::fprintf(stderr, "[quorvik] browser connector: no pairing secret (%s); the extension is not paired\n",
                 secret.error().c_str());
    co_return;
  }
  auto hello = co_await read_text(ws);
  if (!hello) co_return;
  std::string client_nonce, server_nonce;
  auto welcome = welcome_for_hello(*hello, *secret, client_nonce, server_nonce, port);
  if (!welcome) co_return;
  ws.text(true);
  auto [wec, wn] = co_await ws.async_write(asio::buffer(*welcome), kTuple);
  if (wec) co_return;
  auto auth = co_await read_text(ws);
  if (!auth || !auth_is_valid(*auth, *secret, client_nonce, server_nonce, port)) co_return;

  beast::get_lowest_layer(ws).expires_never();
  place.release();
  SessionOptions options;
  options.port = port;
  options.headless = false;
  options.user_chrome = true;
  options.extension = true;
  // Every message from now on is authenticated with the key of this exchange.
  auto seal = std::make_unique<PairedSeal>(pairing_session_key(*secret, client_nonce, server_nonce, port));
  // The older session stays open; its loop leaves the slot alone when it ends.
  set_slot_session(Slot::Connector, start_cdp_session(std::move(ws), std::move(options), std::move(seal)));
}

asio::awaitable<void> connector_server(asio::any_io_executor ex) {
  std::optional<tcp::acceptor> acceptor;
  std::uint16_t port = 0;
  const auto loopback = asio::ip::make_address_v4("127.0.0.1");
  for (std::uint16_t p : kConnectorPorts) {
    tcp::acceptor a(ex);
    beast::error_code ec;
    a.open(tcp::v4(), ec);
    if (!ec) a.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) a.bind(tcp::endpoint(loopback, p), ec);
    if (!ec) a.listen(128, ec);
    if (ec) continue;
    acceptor.emplace(std::move(a));
    port = p;
    break;
  }
  if (!acceptor) {
    std::fprintf(stderr,
                 "[quorvik] browser connector: none of the ports 47831-47835 could be bound; the browser extension "
                 "cannot connect during this run\n");
    co_return;
  }
  g_port = port;
  for (;;) {
    auto [ec, socket] = co_await acceptor->async_accept(asio::make_strand(ex), kTuple);
    if (ec) {
      // Out of descriptors, say: pause instead of spinning.
      asio::steady_timer pause(ex, std::chrono::milliseconds(50));
      co_await pause.async_wait(kTuple);
      continue;
    }
    beast::error_code pec;
    const tcp::endpoint peer = socket.remote_endpoint(pec);
    if (pec || !is_loopback(peer)) continue;  // closed unanswered
    auto ex2 = socket.get_executor();
    asio::co_spawn(ex2, accept_connector(std::move(socket), port), asio::detached);
  }
}

}  // namespace

ConnectorUpgrade connector_handshake(const http::request<http::empty_body>& req, std::uint16_t port) {
  // The standard parts of an upgrade; a request without them gets no answer.
  if (req.method() != http::verb::get || req.version() < 11) return ConnectorUpgrade::NotUpgrade;
  if (!token_list_has(req[http::field::connection], "upgrade")) return ConnectorUpgrade::NotUpgrade;
  if (!beast::iequals(req[http::field::upgrade], "websocket")) return ConnectorUpgrade::NotUpgrade;
  if (req[http::field::sec_websocket_version] != "13") return ConnectorUpgrade::NotUpgrade;
  const std::string_view key = req[http::field::sec_websocket_key];
  if (key.empty() || key.size() > 24) return ConnectorUpgrade::NotUpgrade;

  const std::string port_text = std::to_string(port);
  const std::string_view host = visible_header(req, http::field::host);
  const bool host_ok = host == "127.0.0.1:" + port_text || host == "localhost:" + port_text;
  const std::string_view origin = visible_header(req, http::field::origin);
  const bool origin_ok = origin == "chrome-extension://" + std::string(kConnectorExtensionId);
  return host_ok && origin_ok ? ConnectorUpgrade::Accepted : ConnectorUpgrade::Refused;
}

void ensure_connector_server() {
  static std::once_flag once;
  std::call_once(once, [] {
    core::Runtime* rt = core::Runtime::current();
    if (!rt) return;
    auto ex = rt->executor();
    asio::co_spawn(ex, connector_server(ex), asio::detached);
  });
}

std::uint16_t connector_listening_port() { return g_port.load(); }

}  // namespace qv::browser
