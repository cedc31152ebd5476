#include "plugins/http_fetch.h"

#include <curl/curl.h>

#include <functional>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

#include "core/args.h"
#include "core/curl_handles.h"
#include "core/curl_headers.h"
#include "core/json.h"
#include "core/runtime.h"
#include "core/service_config.h"
#include "core/thread_name.h"
#include "core/url.h"

namespace qv::plugins {
namespace {

namespace json = boost::json;
using core::CommandCall;

// The largest chunk one read answers.
constexpr std::size_t kChunk = 64 * 1024;
// Body bytes held for the page before the transfer waits for it to read.
constexpr std::size_t kBuffered = 256 * 1024;

std::string scope_refusal(std::string_view url) { return "url not allowed on the configured scope: " + std::string(url); }

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

struct Head {
  long status = 0;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
};

// One request from `fetch` to its last read. The transfer thread fills
// `buffered`; reads drain it, or wait in `waiting` until bytes come.
struct Request {
  HttpRequestSpec params;
  std::atomic<bool> cancelled{false};
  std::mutex mu;  // the fields below
  std::condition_variable room;
  bool sent = false;
  std::string buffered;
  bool done = false;
  std::optional<std::string> failure;  // the transfer failed after the head
  std::shared_ptr<CommandCall> waiting;
  // Forgets the request once its end has been read, before that read is
  // answered, so a later read finds no request.
  std::function<void()> forget;
};

std::string chunk_answer(std::string bytes, bool end) {
  bytes.push_back(end ? '\1' : '\0');
  return bytes;
}

// Hands body bytes to a waiting read or buffers them; waits while the buffer
// is full. False when the request was cancelled meanwhile.
bool push_body(Request& req, std::string_view bytes) {
  std::shared_ptr<CommandCall> reader;
  std::string answer;
  {
    std::unique_lock lock(req.mu);
    req.room.wait(lock, [&] { return req.cancelled.load() || req.buffered.size() < kBuffered; });
    if (req.cancelled) return false;
    req.buffered.append(bytes);
    if (req.waiting) {
      reader = std::move(req.waiting);
      const std::size_t n = std::min(kChunk, req.buffered.size());
      answer = req.buffered.substr(0, n);
      req.buffered.erase(0, n);
    }
  }
  if (reader) reader->reply.resolve_bytes(chunk_answer(std::move(answer), false));
  return true;
}

// The end of the transfer: a waiting read gets the end flag or the failure.
void finish_body(Request& req, std::optional<std::string> failure) {
  std::shared_ptr<CommandCall> reader;
  {
    std::lock_guard lock(req.mu);
    req.done = true;
    req.failure = std::move(failure);
    if (req.buffered.empty()) reader = std::move(req.waiting);
  }
  if (!reader) return;
  if (req.forget) req.forget();
  if (req.failure) reader->reply.reject(*req.failure);
  else reader->reply.resolve_bytes(chunk_answer({}, true));
}

// One hop of the redirect loop, as libcurl's callbacks see it.
struct Hop {
  Request* req = nullptr;
  CURL* easy = nullptr;
  std::string url;
  Head head;
  bool decided = false;  // redirect or final answer
  bool discard = false;  // a redirect's body
  bool cookies_set = false;
  std::function<void(Head)> on_head;
};

std::optional<std::string> location_of(const Head& h) {
  for (const auto& [k, v] : h.headers) {
    if (k == "location") return v;
  }
  return std::nullopt;
}

// Once the headers are complete: a redirect is followed after its body is
// drained; any other answer goes to the page before its body.
void decide(Hop& hop) {
  if (hop.decided) return;
  hop.decided = true;
  curl_easy_getinfo(hop.easy, CURLINFO_RESPONSE_CODE, &hop.head.status);
  hop.head.url = hop.url;
  auto location = location_of(hop.head);
  if (is_redirect(hop.head.status) && location && !location->empty()) {
    hop.discard = true;
    return;
  }
  hop.on_head(hop.head);
}

size_t on_body(char* p, size_t size, size_t n, void* ud) {
  auto& hop = *static_cast<Hop*>(ud);
  decide(hop);
  if (hop.discard) return size * n;
  return push_body(*hop.req, std::string_view(p, size * n)) ? size * n : 0;
}

size_t on_header(char* p, size_t size, size_t n, void* ud) {
  auto& hop = *static_cast<Hop*>(ud);
  std::string_view line(p, size * n);
  if (line.substr(0, 5) == "HTTP/") {
    hop.head.headers.clear();  // a new response (after 100-continue)
    return size * n;
  }
  if (line == "\r\n" || line == "\n") {
    // The end of a head: the final one is answered now, before any body byte
    // (a body may be slow to start); interim 1xx heads are skipped.
    long status = 0;
    curl_easy_getinfo(hop.easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200) decide(hop);
    return size * n;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return size * n;
  std::string name = core::ascii_lower(line.substr(0, colon));
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.remove_suffix(1);
  if (name == "set-cookie") hop.cookies_set = true;
  hop.head.headers.emplace_back(std::move(name), std::string(value));
  return size * n;
}

int on_progress(void* ud, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Request*>(ud)->cancelled.load() ? 1 : 0;
}

// One hop, no redirects followed by libcurl.
CURLcode perform(Hop& hop, HttpCookieJar* jar, const std::string& method, const std::string& body,
                 const std::vector<std::pair<std::string, std::string>>& headers) {
  Request& req = *hop.req;
  core::CurlSlist hl;
  for (const auto& [k, v] : headers) {
    curl_slist* next = curl_slist_append(hl.get(), (k + ": " + v).c_str());
    if (!next) return CURLE_OUT_OF_MEMORY;
    (void)hl.release();
    hl.reset(next);
  }
  CURL* e = hop.easy;
  curl_easy_setopt(e, CURLOPT_URL, hop.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
  if (method == "HEAD") curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  if (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH") {
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, hl.get());
  // The proxy is always chosen here, never by the environment.
  if (req.params.proxy_url) {
    curl_easy_setopt(e, CURLOPT_PROXY, req.params.proxy_url->c_str());
    curl_easy_setopt(e, CURLOPT_NOPROXY, req.params.no_proxy.c_str());
  } else {
    curl_easy_setopt(e, CURLOPT_PROXY, "");
    curl_easy_setopt(e, CURLOPT_NOPROXY, "");
  }
  if (req.params.connect_timeout_ms > 0) curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, req.params.connect_timeout_ms);
  if (jar) jar->attach(e);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &hop);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);  // a proxy's CONNECT answer is no head
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &hop);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &req);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
  CURLcode rc = curl_easy_perform(e);
  // Cookies of every hop count, a redirect's included.
  if (jar && hop.cookies_set) jar->save_if_changed(e);
  return rc;
}

// Runs the whole request on a blocking thread: the redirect loop, then the
// body into the request's buffer. `on_head` answers `fetch_send` once; an
// error before it goes to `on_error`, after it to the body's reader.
void transfer(Request& req, const UrlScope& scope, HttpCookieJar* jar, const std::function<void(Head)>& on_head,
              const std::function<void(std::string)>& on_error) {
  std::string url = req.params.url, method = req.params.method, body = req.params.body;
  auto headers = req.params.headers;
  bool head_sent = false;
  auto send_head = [&](Head h) {
    head_sent = true;
    on_head(std::move(h));
  };
  auto fail = [&](std::string text) {
    if (head_sent) finish_body(req, std::move(text));
    else on_error(std::move(text));
  };
  for (int hop_no = 0;; ++hop_no) {
    core::CurlEasy easy(curl_easy_init());
    if (!easy) return fail("cannot create an HTTP request");
    Hop hop;
    hop.req = &req;
    hop.easy = easy.get();
    hop.url = url;
    hop.on_head = send_head;
    const CURLcode rc = perform(hop, jar, method, body, headers);
    if (req.cancelled) return fail("request cancelled");
    if (rc != CURLE_OK) return fail(std::string("error sending request for url (") + url + "): " + curl_easy_strerror(rc));
    decide(hop);  // a response without a body
    if (!hop.discard) return finish_body(req, std::nullopt);
    if (hop_no >= req.params.max_redirections) return fail("too many redirects for url (" + req.params.url + ")");
    const std::string location = location_of(hop.head).value_or("");
    auto base = core::parse_url(url);
    auto next = base ? core::parse_url(location, &*base) : core::Result<core::Url>(core::err("bad base"));
    if (!next) return fail("invalid redirect location: " + location);
    std::string next_url = next->href();
    // Every hop stays inside the scope.
    if (!scope.admits(next_url)) return fail(scope_refusal(next_url));
    if (core::origin_string(*next) != core::origin_string(*base)) {
      std::erase_if(headers, [](const auto& h) { return core::is_credential_header(h.first); });
    }
    const long status = hop.head.status;
    if (status == 303 || ((status == 301 || status == 302) && method == "POST")) {
      method = "GET";
      body.clear();
      std::erase_if(headers, [](const auto& h) {
        std::string n = core::ascii_lower(h.first);
        return n == "content-type" || n == "content-length";
      });
    }
    url = std::move(next_url);
  }
}

std::string status_text(long status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "";
  }
}

json::object head_record(std::uint64_t rid, const Head& h) {
  json::object out;
  out["rid"] = rid;
  out["status"] = h.status;
  out["statusText"] = status_text(h.status);
  out["url"] = h.url;
  json::array hs;
  for (const auto& [k, v] : h.headers) hs.push_back(json::array{json::value(k), json::value(v)});
  out["headers"] = std::move(hs);
  return out;
}

// The plugin's requests, by id.
class HttpFetches {
 public:
  explicit HttpFetches(HttpPluginDeps deps) : deps_(std::move(deps)) {}

  std::uint64_t add(std::shared_ptr<Request> req) {
    std::lock_guard lock(mu_);
    const std::uint64_t rid = next_++;
    requests_[rid] = std::move(req);
    return rid;
  }
  std::shared_ptr<Request> find(std::uint64_t rid) {
    std::lock_guard lock(mu_);
    auto it = requests_.find(rid);
    return it == requests_.end() ? nullptr : it->second;
  }
  void erase(std::uint64_t rid) {
    std::lock_guard lock(mu_);
    requests_.erase(rid);
  }
  UrlScope scope() const { return deps_.scope ? deps_.scope() : http_url_scope(core::service_config()); }
  HttpCookieJar* cookies() const { return deps_.cookies.get(); }

 private:
  HttpPluginDeps deps_;
  std::mutex mu_;
  std::map<std::uint64_t, std::shared_ptr<Request>> requests_;
  std::uint64_t next_ = 1;
};

std::string invalid_rid(std::uint64_t rid) { return "invalid request id: " + std::to_string(rid); }

// A transfer blocks its thread for as long as the page takes to read.
void run_blocking(std::function<void()> work) {
  if (core::Runtime* rt = core::Runtime::current()) return rt->spawn_blocking(std::move(work));
  core::spawn_named_thread("http-fetch", std::move(work)).detach();
}

}  // namespace

core::Result<HttpRequestSpec> parse_http_request(std::string_view meta_json, std::string body, const UrlScope& scope) {
  auto parsed = core::parse_json(meta_json);
  if (!parsed || !parsed->value.is_object()) return core::err("invalid x-qv-http header");
  const json::object& o = parsed->value.get_object();
  HttpRequestSpec s;
  const json::value* url = o.if_contains("url");
  if (!url || !url->is_string()) return core::err("invalid x-qv-http header: missing url");
  auto u = core::parse_url(std::string_view(url->get_string()));
  if (!u) return core::err(scope_refusal(url->get_string()));
  s.url = u->href();
  if (!scope.admits(s.url)) return core::err(scope_refusal(url->get_string()));
  if (const json::value* m = o.if_contains("method"); m && m->is_string()) s.method = std::string(m->get_string());
  if (!core::is_token(s.method)) return core::err("invalid method: " + s.method);
  if (const json::value* h = o.if_contains("headers"); h && h->is_array()) {
    for (const auto& pair : h->get_array()) {
      if (!pair.is_array() || pair.get_array().size() != 2 || !pair.get_array()[0].is_string() ||
          !pair.get_array()[1].is_string()) {
        return core::err("invalid header entry");
      }
      std::string name(pair.get_array()[0].get_string()), value(pair.get_array()[1].get_string());
      if (!core::header_allowed(name, value)) return core::err("invalid header: " + name);
      if (core::is_framing_header(name)) continue;
      s.headers.emplace_back(std::move(name), std::move(value));
    }
  }
  if (const json::value* p = o.if_contains("proxy"); p && p->is_object()) {
    if (const json::value* all = p->get_object().if_contains("all"); all && all->is_object()) {
      const json::object& a = all->get_object();
      if (const json::value* pu = a.if_contains("url"); pu && pu->is_string()) s.proxy_url = std::string(pu->get_string());
      if (const json::value* np = a.if_contains("noProxy"); np && np->is_string()) s.no_proxy = std::string(np->get_string());
    }
  }
  if (const json::value* t = o.if_contains("connectTimeoutMs"); t && t->is_number()) s.connect_timeout_ms = static_cast<long>(t->to_number<double>());
  if (const json::value* r = o.if_contains("maxRedirections"); r && r->is_number()) s.max_redirections = static_cast<int>(r->to_number<double>());
  s.body = std::move(body);
  return s;
}

void register_http_commands(core::CommandBodies& b) {
  static const auto jar = std::make_shared<HttpCookieJar>([] { return core::installed_secret_store(); });
  register_http_commands(b, HttpPluginDeps{nullptr, jar});
}

void register_http_commands(core::CommandBodies& b, HttpPluginDeps deps) {
  auto fetches = std::make_shared<HttpFetches>(std::move(deps));
  b.add_extra("plugin:http|fetch", core::CommandKind::Asynchronous, [fetches](CommandCall call) {
    auto meta = call.header("x-qv-http");
    if (!meta) return call.reply.reject("missing x-qv-http header");
    std::string body = call.args.is_bytes() ? call.args.bytes() : std::string();
    auto params = parse_http_request(*meta, std::move(body), fetches->scope());
    if (!params) return call.reply.reject(params.error());
    auto req = std::make_shared<Request>();
    req->params = std::move(*params);
    call.reply.resolve(fetches->add(std::move(req)));
  });
  b.add_extra("plugin:http|fetch_send", core::CommandKind::Asynchronous, [fetches](CommandCall call) {
    auto rid = core::arg_u64(call, "rid");
    if (!rid) return call.reply.reject(rid.error());
    auto req = fetches->find(*rid);
    if (!req) return call.reply.reject(invalid_rid(*rid));
    {
      std::lock_guard lock(req->mu);
      if (req->sent) return call.reply.reject("request already sent: " + std::to_string(*rid));
      req->sent = true;
      req->forget = [fetches, rid = *rid] { fetches->erase(rid); };
    }
    auto shared = std::make_shared<CommandCall>(std::move(call));
    run_blocking([fetches, req, shared, rid = *rid] {
      transfer(
          *req, fetches->scope(), fetches->cookies(),
          [&](Head h) { shared->reply.resolve(head_record(rid, h)); },
          [&](std::string text) {
            fetches->erase(rid);
            shared->reply.reject(std::move(text));
          });
    });
  });
  b.add_extra("plugin:http|fetch_read_body", core::CommandKind::Asynchronous, [fetches](CommandCall call) {
    auto rid = core::arg_u64(call, "rid");
    if (!rid) return call.reply.reject(rid.error());
    auto req = fetches->find(*rid);
    if (!req) return call.reply.reject(invalid_rid(*rid));
    std::unique_lock lock(req->mu);
    if (!req->buffered.empty()) {
      const std::size_t n = std::min(kChunk, req->buffered.size());
      std::string chunk = req->buffered.substr(0, n);
      req->buffered.erase(0, n);
      req->room.notify_all();
      lock.unlock();
      return call.reply.resolve_bytes(chunk_answer(std::move(chunk), false));
    }
    if (req->done) {
      auto failure = req->failure;
      lock.unlock();
      fetches->erase(*rid);
      if (failure) return call.reply.reject(std::move(*failure));
      return call.reply.resolve_bytes(chunk_answer({}, true));
    }
    if (req->waiting) {
      lock.unlock();
      return call.reply.reject("a body read is already pending: " + std::to_string(*rid));
    }
    // Answered by the transfer thread when bytes or the end arrive.
    req->waiting = std::make_shared<CommandCall>(std::move(call));
  });
  for (const char* op : {"plugin:http|fetch_cancel", "plugin:http|fetch_cancel_body"}) {
    b.add_extra(op, core::CommandKind::Asynchronous, [fetches](CommandCall call) {
      auto rid = core::arg_u64(call, "rid");
      if (!rid) return call.reply.reject(rid.error());
      if (auto req = fetches->find(*rid)) {
        std::shared_ptr<CommandCall> reader;
        {
          std::lock_guard lock(req->mu);
          req->cancelled = true;
          reader = std::move(req->waiting);
          req->room.notify_all();
        }
        if (reader) reader->reply.reject("request cancelled");
      }
      fetches->erase(*rid);
      call.reply.resolve(nullptr);
    });
  }
}

}  // namespace qv::plugins
