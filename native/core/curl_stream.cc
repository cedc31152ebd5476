#include "core/curl_stream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <unordered_map>

#include "core/curl_url.h"
#include "core/thread_name.h"

namespace qv::core {

void ensure_curl_global() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool proxy_scheme_supported(std::string_view scheme) {
  const std::string s = ascii_lower(scheme);
  return s == "http" || s == "https" || s == "socks4" || s == "socks4a" || s == "socks5" || s == "socks5h";
}

namespace {

// The one thread that drives every transfer through a curl multi handle.
// Work from other threads is queued and the multi handle woken.
class Engine {
 public:
  static Engine& get() {
    // Never destroyed: the thread runs for the life of the process.
    static Engine* e = new Engine();
    return *e;
  }

  void post(std::function<void()> fn) {
    {
      std::lock_guard lock(mu_);
      queue_.push_back(std::move(fn));
    }
    curl_multi_wakeup(multi_.get());
  }

  bool on_transfer_thread() const { return std::this_thread::get_id() == thread_id_; }

  CURLM* multi() { return multi_.get(); }
  std::unordered_map<CURL*, std::shared_ptr<HttpStream::State>>& active() { return active_; }
  std::atomic<std::size_t> active_count{0};

 private:
  Engine() {
    ensure_curl_global();
    multi_.reset(curl_multi_init());
    std::thread t = spawn_named_thread("http-transfers", [this] { loop(); });
    thread_id_ = t.get_id();
    t.detach();
  }
  void loop();

  std::thread::id thread_id_;
  std::mutex mu_;
  std::deque<std::function<void()>> queue_;
  CurlMulti multi_;
  std::unordered_map<CURL*, std::shared_ptr<HttpStream::State>> active_;
};

}  // namespace

struct HttpStream::State : std::enable_shared_from_this<HttpStream::State> {
  std::shared_ptr<HttpClient> client;
  HttpRequest req;
  int redirects = 0;
  HeadCallback on_head;
  PieceViewCallback on_chunk;

  CurlEasy easy;
  CurlUrl url;
  CurlSlist headers;
  CurlSlist resolve;                  // the pinned addresses, as CURLOPT_RESOLVE wants them
  std::vector<std::string> pinned;    // the same, as binary in6_addr/in_addr bytes
  std::optional<std::string> refused_peer;  // a connection the pin refused
  bool cookies_set = false;           // this hop's head carried Set-Cookie
  char errbuf[CURL_ERROR_SIZE] = {0};

  bool head_sent = false;
  bool paused = false;
  bool done = false;
  bool cancelled = false;
  std::optional<std::string> failure;
  std::optional<HttpRequest> next_hop;  // set when the head was a redirect we follow
  std::optional<std::string> hop_failure;
  HeaderList block;
  std::string current_url;

  // --- all below run on the transfer thread ---
  void begin();
  void detach();
  void fail_head(std::string text);
  void finish(CURLcode code);
  void end_of_header_block();
  void read(PieceViewCallback cb);
  void cancel();
  size_t on_header(const char* p, size_t n);
  size_t on_write(const char* p, size_t n);
  bool pin_hop(CURL* e);
  bool peer_allowed(const sockaddr* a);
};

namespace {

size_t header_cb(char* p, size_t size, size_t n, void* ud) {
  return static_cast<HttpStream::State*>(ud)->on_header(p, size * n);
}
size_t write_cb(char* p, size_t size, size_t n, void* ud) {
  return static_cast<HttpStream::State*>(ud)->on_write(p, size * n);
}
curl_socket_t open_socket_cb(void* ud, curlsocktype purpose, curl_sockaddr* a) {
  if (purpose == CURLSOCKTYPE_IPCXN && !static_cast<HttpStream::State*>(ud)->peer_allowed(&a->addr)) {
    return CURL_SOCKET_BAD;
  }
  return ::socket(a->family, a->socktype | SOCK_CLOEXEC, a->protocol);
}

// The binary form of a numeric address, or nothing.
std::optional<std::string> address_bytes(const std::string& text) {
  in6_addr v6;
  in_addr v4;
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) return std::string(reinterpret_cast<const char*>(&v4), sizeof v4);
  if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) return std::string(reinterpret_cast<const char*>(&v6), sizeof v6);
  return std::nullopt;
}

std::string trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return std::string(s);
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

void Engine::loop() {
  for (;;) {
    std::deque<std::function<void()>> work;
    {
      std::lock_guard lock(mu_);
      work.swap(queue_);
    }
    for (auto& fn : work) fn();
    int running = 0;
    curl_multi_perform(multi_.get(), &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_.get(), &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      auto it = active_.find(msg->easy_handle);
      if (it == active_.end()) continue;
      auto state = it->second;
      state->finish(msg->data.result);
    }
    curl_multi_poll(multi_.get(), nullptr, 0, 1000, nullptr);
  }
}

}  // namespace

void HttpStream::State::detach() {
  if (!easy) return;
  auto& eng = Engine::get();
  curl_multi_remove_handle(eng.multi(), easy.get());
  eng.active().erase(easy.get());
  eng.active_count.store(eng.active().size());
  easy.reset();
  headers.reset();
  resolve.reset();
  url.reset();
}

void HttpStream::State::fail_head(std::string text) {
  head_sent = true;
  done = true;
  failure = text;
  if (auto cb = std::move(on_head)) {
    on_head = nullptr;
    cb(err(std::move(text)));
  }
}

void HttpStream::State::begin() {
  if (cancelled) return;
  auto cu = curl_url_for(req.url);
  if (!cu) return fail_head(std::move(cu).error());
  url = std::move(cu).value();
  current_url = serialize(req.url, true);
  easy.reset(curl_easy_init());
  if (!easy) return fail_head("failed to initialize the HTTP client: out of memory");
  CURL* e = easy.get();
  const HttpClientOptions& o = client->options();
  errbuf[0] = 0;
  cookies_set = false;
  refused_peer.reset();
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e, CURLOPT_CURLU, url.get());
  // One share per handle: a request with cookies uses the jar's, and keeps
  // connection reuse through the transfer thread's own pool.
  if (req.cookies) req.cookies->attach(e);
  else if (!req.pin) curl_easy_setopt(e, CURLOPT_SHARE, client->share());
  if (req.pin && !pin_hop(e)) return;
  curl_easy_setopt(e, CURLOPT_PRIVATE, this);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, header_cb);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, write_cb);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 256L * 1024);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, req.connect_timeout_ms > 0 ? req.connect_timeout_ms : o.connect_timeout_ms);
  if (req.timeout_ms > 0) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, req.timeout_ms);
  if (req.decode_content) curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(e, CURLOPT_USERAGENT, o.user_agent.c_str());
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  if (!o.extra_ca_file.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, o.extra_ca_file.c_str());
  // The environment never chooses a proxy: an empty proxy disables it, and
  // the no-proxy list is always ours.
  if (o.proxy) {
    curl_easy_setopt(e, CURLOPT_PROXY, o.proxy->c_str());
    curl_easy_setopt(e, CURLOPT_NOPROXY, req.no_proxy.c_str());
  } else {
    curl_easy_setopt(e, CURLOPT_PROXY, "");
    curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
  }

  bool has_accept = false, has_type = false;
  curl_slist* list = nullptr;
  auto add = [&list](const std::string& line) {
    if (curl_slist* n = curl_slist_append(list, line.c_str())) list = n;
  };
  for (const auto& [name, value] : req.headers) {
    const std::string lower = ascii_lower(name);
    if (lower == "accept") has_accept = true;
    if (lower == "content-type") has_type = true;
    // "Name:" would remove libcurl's own header; "Name;" sends an empty one.
    add(value.empty() ? name + ";" : name + ": " + value);
  }
  if (!has_accept) add("Accept: */*");
  add("Expect:");
  const std::string& m = req.method;
  if (m == "GET" && req.body.empty()) {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (m == "HEAD" && req.body.empty()) {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str());
    // These methods carry a body even when it is empty, so the server sees
    // "Content-Length: 0" rather than a request it may refuse as unframed.
    if (!req.body.empty() || m == "POST" || m == "PUT" || m == "PATCH") {
      if (!has_type) add("Content-Type:");
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, req.body.data());
    }
  }
  headers.reset(list);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());

  block.clear();
  auto& eng = Engine::get();
  eng.active()[e] = shared_from_this();
  eng.active_count.store(eng.active().size());
  if (curl_multi_add_handle(eng.multi(), e) != CURLM_OK) {
    detach();
    fail_head("failed to initialize the HTTP client: the transfer could not be queued");
  }
}

size_t HttpStream::State::on_header(const char* p, size_t n) {
  if (cancelled) return 0;
  if (head_sent) return n;  // trailers
  std::string_view line(p, n);
  if (line.starts_with("HTTP/")) {
    block.clear();
    return n;
  }
  if (line == "\r\n" || line == "\n") {
    end_of_header_block();
    return next_hop || hop_failure ? 0 : n;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return n;
  std::string name = ascii_lower(line.substr(0, colon));
  if (name == "set-cookie") cookies_set = true;
  block.emplace_back(std::move(name), trim_ows(line.substr(colon + 1)));
  return n;
}

bool HttpStream::State::pin_hop(CURL* e) {
  auto addresses = req.pin(req.url);
  if (!addresses) {
    fail_head(std::move(addresses).error());
    return false;
  }
  pinned.clear();
  std::string list;
  for (const std::string& a : *addresses) {
    auto bytes = address_bytes(a);
    if (!bytes) {
      fail_head("not a numeric address to pin to: " + a);
      return false;
    }
    pinned.push_back(std::move(*bytes));
    if (!list.empty()) list += ',';
    list += a.find(':') == std::string::npos ? a : "[" + a + "]";
  }
  if (pinned.empty()) {
    fail_head("no checked address for " + req.url.hostname());
    return false;
  }
  // An address literal needs no resolving; the socket check still holds it.
  if (req.url.host.kind == HostKind::kDomain) {
    const std::string host = req.url.hostname();
    const auto port = req.url.port ? req.url.port : default_port(req.url.scheme);
    resolve.reset(curl_slist_append(nullptr, (host + ":" + std::to_string(port.value_or(0)) + ":" + list).c_str()));
    curl_easy_setopt(e, CURLOPT_RESOLVE, resolve.get());
  }
  // A pooled connection may lead to an address this hop never checked.
  curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
  if (!client->options().proxy) {
    curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, open_socket_cb);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, this);
  }
  return true;
}

bool HttpStream::State::peer_allowed(const sockaddr* a) {
  std::string bytes;
  char text[INET6_ADDRSTRLEN] = {0};
  if (a->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(a);
    bytes.assign(reinterpret_cast<const char*>(&v4->sin_addr), sizeof v4->sin_addr);
    ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
  } else if (a->sa_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(a);
    bytes.assign(reinterpret_cast<const char*>(&v6->sin6_addr), sizeof v6->sin6_addr);
    ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
  }
  for (const std::string& p : pinned) {
    if (p == bytes) return true;
  }
  refused_peer = text;
  return false;
}

void HttpStream::State::end_of_header_block() {
  long status = 0;
  curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
  if (status >= 100 && status < 200) {
    block.clear();
    return;
  }
  if (req.follow_redirects && is_redirect(status)) {
    const std::string* location = nullptr;
    for (const auto& [k, v] : block) {
      if (k == "location") location = &v;
    }
    if (location && !location->empty()) {
      if (redirects >= req.max_redirects) {
        hop_failure = "error following redirect for url (" + current_url + "): too many redirects";
        return;
      }
      auto target = parse_url(*location, &req.url);
      if (!target || (target->scheme != "http" && target->scheme != "https")) {
        hop_failure = "error following redirect for url (" + current_url + "): invalid location";
        return;
      }
      HttpRequest hop = req;
      hop.url = std::move(target).value();
      hop.url.fragment.reset();
      if (req.redirect_check) {
        if (auto refusal = req.redirect_check(hop.url)) {
          hop_failure = std::move(*refusal);
          return;
        }
      }
      // Credentials belong to the origin they were given for; a caller whose
      // headers are all user-configured secrets of unknown names drops them all.
      if (!same_origin(hop.url, req.url)) {
        if (req.drop_headers_cross_origin) {
          hop.headers.clear();
        } else {
          std::erase_if(hop.headers, [](const auto& h) { return is_credential_header(h.first); });
        }
      }
      if (status == 303 || ((status == 301 || status == 302) && req.method == "POST")) {
        if (hop.method != "HEAD") hop.method = "GET";
        hop.body.clear();
        std::erase_if(hop.headers, [](const auto& h) {
          const std::string n = ascii_lower(h.first);
          return n == "content-type" || n == "content-encoding" || n == "content-language";
        });
      }
      next_hop = std::move(hop);
      return;
    }
  }
  head_sent = true;
  HttpHead head;
  head.status = status;
  head.headers = std::move(block);
  head.url = current_url;
  block.clear();
  if (auto cb = std::move(on_head)) {
    on_head = nullptr;
    cb(std::move(head));
  }
}

size_t HttpStream::State::on_write(const char* p, size_t n) {
  if (cancelled) return 0;
  if (!head_sent) return n;  // body of a response we do not hand out
  if (!on_chunk) {
    paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  auto cb = std::move(on_chunk);
  on_chunk = nullptr;
  cb(std::optional<std::string_view>(std::string_view(p, n)));
  return n;
}

void HttpStream::State::finish(CURLcode code) {
  std::string text = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(code));
  if (refused_peer) text = "connection to an address that was not checked refused: " + *refused_peer;
  // Cookies of every hop count, a redirect's included.
  if (req.cookies && cookies_set && easy) req.cookies->hop_done(easy.get());
  detach();
  if (cancelled) return;
  if (next_hop) {
    req = std::move(*next_hop);
    next_hop.reset();
    ++redirects;
    begin();
    return;
  }
  if (hop_failure) return fail_head(std::move(*hop_failure));
  if (!head_sent) {
    if (code == CURLE_OK) text = "the server closed the connection before sending a response";
    return fail_head(std::move(text));
  }
  done = true;
  if (code != CURLE_OK) failure = text;
  if (auto cb = std::move(on_chunk)) {
    on_chunk = nullptr;
    if (failure) cb(err(*failure));
    else cb(std::optional<std::string_view>());
  }
}

void HttpStream::State::read(PieceViewCallback cb) {
  if (cancelled) return;
  if (done) {
    if (failure) cb(err(*failure));
    else cb(std::optional<std::string_view>());
    return;
  }
  on_chunk = std::move(cb);
  if (paused && easy) {
    paused = false;
    // Delivers what libcurl held back, possibly right inside this call.
    curl_easy_pause(easy.get(), CURLPAUSE_CONT);
  }
}

void HttpStream::State::cancel() {
  if (cancelled) return;
  cancelled = true;
  on_head = nullptr;
  on_chunk = nullptr;
  detach();
}

std::shared_ptr<HttpStream> HttpStream::start(std::shared_ptr<HttpClient> client, HttpRequest request,
                                              HeadCallback on_head) {
  auto s = std::make_shared<State>();
  s->client = std::move(client);
  s->req = std::move(request);
  s->on_head = std::move(on_head);
  Engine::get().post([s] { s->begin(); });
  return std::shared_ptr<HttpStream>(new HttpStream(s));
}

void HttpStream::read(ChunkCallback on_chunk) {
  read_view([cb = std::move(on_chunk)](Result<std::optional<std::string_view>> piece) {
    if (!piece) return cb(err(std::move(piece).error()));
    if (!*piece) return cb(std::optional<std::string>());
    cb(std::optional<std::string>(std::string(**piece)));
  });
}

void HttpStream::read_view(PieceViewCallback on_piece) {
  // Asked from a chunk callback, the next read is in place before libcurl
  // hands over its next piece, so a reader that keeps up never pauses the
  // transfer.
  if (Engine::get().on_transfer_thread()) return state_->read(std::move(on_piece));
  Engine::get().post([s = state_, cb = std::move(on_piece)]() mutable { s->read(std::move(cb)); });
}

void HttpStream::cancel() {
  if (!state_) return;
  Engine::get().post([s = state_] { s->cancel(); });
}

HttpStream::~HttpStream() { cancel(); }

Result<std::shared_ptr<HttpClient>> HttpClient::create(HttpClientOptions options) {
  ensure_curl_global();
  if (options.proxy) {
    const std::string& p = *options.proxy;
    auto sep = p.find("://");
    if (sep == std::string::npos) {
      return err("proxy address is unusable (" + p + "): relative URL without a base");
    }
    if (!proxy_scheme_supported(std::string_view(p).substr(0, sep))) {
      return err("proxy address is unusable (" + p + "): unsupported proxy scheme");
    }
    auto parsed = parse_url(p);
    if (!parsed) return err("proxy address is unusable (" + p + "): " + std::string(url_error_reason(parsed.error())));
    if (parsed->hostname().empty()) return err("proxy address is unusable (" + p + "): empty host");
  }
  std::shared_ptr<HttpClient> c(new HttpClient(std::move(options)));
  c->share_ = curl_share_init();
  if (!c->share_) return err("failed to initialize the HTTP client: out of memory");
  curl_share_setopt(c->share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(c->share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(c->share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  return c;
}

HttpClient::~HttpClient() {
  if (!share_) return;
  // Its connections belong to the transfer thread; close them there.
  Engine::get().post([sh = share_] { curl_share_cleanup(sh); });
}

std::size_t active_http_transfers() { return Engine::get().active_count.load(); }

}  // namespace qv::core
