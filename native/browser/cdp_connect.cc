#include "browser/cdp_connect.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket.hpp>

#include "browser/cdp_connection.h"

namespace qv::browser {

namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

struct WsUrl {
  std::string host;
  std::string port;
  std::string target;
};

core::Result<WsUrl> parse_ws_url(std::string_view url) {
  constexpr std::string_view kScheme = "ws://";
  if (url.substr(0, kScheme.size()) != kScheme) return core::err("the URL must start with ws://");
  std::string_view rest = url.substr(kScheme.size());
  const std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  WsUrl out;
  out.target = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  const std::size_t colon = authority.rfind(':');
  if (authority.empty() || colon == std::string_view::npos || colon == 0 || colon + 1 == authority.size()) {
    return core::err("the URL has no host and port");
  }
  out.host = std::string(authority.substr(0, colon));
  out.port = std::string(authority.substr(colon + 1));
  for (char c : out.port) {
    if (c < '0' || c > '9') return core::err("invalid port in the URL");
  }
  return out;
}

std::string cause_of(const beast::error_code& ec) {
  // A connection that breaks mid-handshake is an IO failure; an answer that
  // breaks the handshake rules is a protocol one.
  const bool broken = ec == http::error::end_of_stream || ec == http::error::partial_message;
  if (!broken && (ec.category() == websocket::make_error_code(websocket::error::closed).category() ||
                  ec.category() == http::make_error_code(http::error::bad_version).category())) {
    return "WebSocket protocol error: " + ec.message();
  }
  return "IO error: " + ec.message();
}

}  // namespace

asio::awaitable<CdpConnectOutcome> cdp_connect(CdpConnectArgs args) {
  CdpConnectOutcome out;
  auto fail = [&](std::string cause) {
    out.error = "failed to connect to the debugging port (" + args.url + "): " + cause;
    // The browser keeps running on its profile; a later launch reconnects.
    if (args.process) (void)args.process->detach();
    return std::move(out);
  };
  auto url = parse_ws_url(args.url);
  if (!url) co_return fail("URL error: " + url.error());

  auto ex = co_await asio::this_coro::executor;
  tcp::resolver resolver(ex);
  auto [rec, endpoints] = co_await resolver.async_resolve(url->host, url->port, tcp::resolver::numeric_host, kTuple);
  if (rec || endpoints.empty()) co_return fail("IO error: could not resolve to any address");

  beast::tcp_stream stream(asio::make_strand(ex));
  auto [cec, endpoint] = co_await stream.async_connect(endpoints, kTuple);
  if (cec) co_return fail("IO error: " + cec.message());

  CdpSocket ws(std::move(stream));
  ws.read_message_max(kMaxCdpMessage);
  ws.set_option(websocket::stream_base::decorator([](websocket::request_type& req) {
    // Exactly these fields in this order; Beast's own order and its
    // User-Agent are replaced.
    const std::string host(req[http::field::host]);
    const std::string key(req[http::field::sec_websocket_key]);
    req.clear();
    req.insert(http::field::host, host);
    req.insert(http::field::connection, "Upgrade");
    req.insert(http::field::upgrade, "websocket");
    req.insert(http::field::sec_websocket_version, "13");
    req.insert(http::field::sec_websocket_key, key);
  }));
  websocket::response_type response;
  auto [hec] = co_await ws.async_handshake(response, url->host + ":" + url->port, url->target, kTuple);
  if (hec) {
    if (hec == websocket::error::upgrade_declined && response.result_int() != 101) {
      out.http_status = response.result_int();
      co_return fail("HTTP error: " + std::to_string(response.result_int()) + " " + std::string(response.reason()));
    }
    co_return fail(cause_of(hec));
  }

  SessionOptions options;
  options.port = args.port;
  options.headless = args.headless;
  options.user_chrome = args.user_chrome;
  options.extension = false;
  options.process = std::move(args.process);
  options.clock = args.clock;
  out.session = start_cdp_session(std::move(ws), std::move(options));
  co_return out;
}

}  // namespace qv::browser
