// Streaming HTTP over libcurl: one client per proxy (its own connection
// cache), requests built from checked URLs, redirects followed by our own
// loop, and bodies pulled one received piece at a time with pause/unpause so
// nothing is read ahead of the caller beyond libcurl's own buffer.
//
// Every callback runs on the one transfer thread; it must be short and must
// not block.
//
// Redirects, the credential headers dropped when one leaves the origin, the
// proxy choice (CURLOPT_NOPROXY always set, so the environment never picks a
// proxy), cookies and address pinning live here only: every HTTP user of the
// program goes through this layer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/curl_cookies.h"
#include "core/curl_handles.h"
#include "core/curl_headers.h"
#include "core/result.h"
#include "core/url.h"

namespace qv::core {

struct HttpClientOptions {
  std::optional<std::string> proxy;  // none: direct
  std::string user_agent = "quorvik/1.5.1";
  long connect_timeout_ms = 30000;
  // Certificate authority file to verify against instead of the system's
  // store; set only by tests, empty in the app.
  std::string extra_ca_file;
};

// The proxy schemes libcurl is asked to speak.
bool proxy_scheme_supported(std::string_view scheme);

class HttpClient {
 public:
  // "proxy address is unusable (<url>): <reason>" for a proxy that cannot be
  // used, "failed to initialize the HTTP client: <reason>" otherwise.
  static Result<std::shared_ptr<HttpClient>> create(HttpClientOptions options);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  const HttpClientOptions& options() const { return options_; }
  CURLSH* share() const { return share_; }

 private:
  explicit HttpClient(HttpClientOptions o) : options_(std::move(o)) {}
  HttpClientOptions options_;
  CURLSH* share_ = nullptr;  // released on the transfer thread
};

// Hosts that skip any proxy: loopback names and ranges.
inline constexpr const char* kLoopbackNoProxy = "localhost,127.0.0.0/8,::1";

struct HttpRequest {
  Url url;             // checked by the caller; its serialisation is sent
  std::string method;  // a token
  HeaderList headers;  // already checked with header_allowed, in order
  std::string body;
  // Hosts that bypass the client's proxy ("" none; ignored without a proxy).
  std::string no_proxy = kLoopbackNoProxy;
  int max_redirects = 10;
  // False: a redirect's head is handed back like any other answer, for
  // callers that check every hop themselves.
  bool follow_redirects = true;
  // Total time limit of each hop, its body included; 0 sets none.
  long timeout_ms = 0;
  // A redirect to another origin drops every header of `headers`, not only
  // the known credential names (headers a user configured, whose names say
  // nothing about whether they carry a secret).
  bool drop_headers_cross_origin = false;
  // Asked before each redirect is followed, with its target: a refusal text
  // ends the request with that text.
  std::function<std::optional<std::string>(const Url&)> redirect_check;
  // This request's connect time-out; 0 keeps the client's.
  long connect_timeout_ms = 0;
  // Offers the compressions libcurl knows and hands the body out decoded.
  bool decode_content = false;
  // Read before and updated after every hop, redirects included.
  std::shared_ptr<HttpCookieJar> cookies;
  // Pins every hop to addresses the caller checked: given the hop's URL, it
  // answers the numeric addresses its host may be reached at, or a refusal
  // text. Such a hop resolves through this list only, opens a fresh
  // connection, and a direct connection to any other address is refused. A
  // proxy that resolves names itself (http, https, socks5h) is outside the
  // pin: callers that need it to hold send pinned requests direct.
  std::function<Result<std::vector<std::string>>(const Url&)> pin;
};

struct HttpHead {
  long status = 0;
  HeaderList headers;  // names in lower case, in the order received
  std::string url;     // the final URL after redirects
};

class HttpStream {
 public:
  using HeadCallback = std::function<void(Result<HttpHead>)>;
  // A chunk, nothing at the end of the body, or the failure text.
  using ChunkCallback = std::function<void(Result<std::optional<std::string>>)>;

  // Sends the request; `on_head` runs once with the final head (after the
  // last redirect) or the failure.
  static std::shared_ptr<HttpStream> start(std::shared_ptr<HttpClient> client, HttpRequest request,
                                           HeadCallback on_head);
  // Asks for the next piece of the body; one read at a time.
  void read(ChunkCallback on_chunk);
  // A piece lent in place, valid only during the call (it is libcurl's
  // receive buffer); nothing at the end of the body, or the failure text.
  using PieceViewCallback = std::function<void(Result<std::optional<std::string_view>>)>;
  // As read, for a reader that copies each piece into a buffer of its own:
  // the piece is not copied into a string of its own first. The callback
  // runs on the transfer thread (or inside this call) and must not keep the
  // view.
  void read_view(PieceViewCallback on_piece);
  // Abandons the transfer; no callback runs after the transfer thread has
  // seen it. Idempotent; also done on destruction.
  void cancel();
  ~HttpStream();

  struct State;

 private:
  explicit HttpStream(std::shared_ptr<State> s) : state_(std::move(s)) {}
  std::shared_ptr<State> state_;
};

// How many transfers are attached to the transfer thread (for tests).
std::size_t active_http_transfers();

}  // namespace qv::core
