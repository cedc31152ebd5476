/*
 * Serves the page's HTTP requests as commands that share a table of requests by id. A fetch only
 * checks and stores the request; the send starts the transfer and is answered by its head; reads
 * then pull the body piece by piece until an end marker. Replies that must wait are parked in the
 * request under its mutex, and whoever moves one out answers it, which is how a cancel and a late
 * callback avoid answering twice. The table's mutex and a request's mutex are not held together:
 * an entry is looked up or erased outside the request's lock.
 */
#include "plugins/http_fetch.h"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "core/args.h"
#include "core/curl_headers.h"
#include "core/curl_proxy.h"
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

std::string scope_refusal(std::string_view url) { return "url not allowed on the configured scope: " + std::string(url); }

// One request from `fetch` to its last read. The transfer itself is a core
// stream: nothing is read from the server beyond what the page asked for
// (and libcurl's own buffer).
struct Request {
  // Filled before the request enters the table and only read afterwards, so it needs no lock.
  HttpRequestSpec params;
  std::mutex mu;  // the fields below
  // Never reset: an id stands for one transfer, and a second send is refused.
  bool sent = false;
  bool head_seen = false;
  // Covers a cancel that comes before `stream` exists, when there is nothing to stop yet; send()
  // looks at it before starting.
  bool cancelled = false;
  std::shared_ptr<core::HttpStream> stream;
  std::shared_ptr<CommandCall> sending;  // the send waiting for its head
  std::shared_ptr<CommandCall> waiting;  // the read waiting for its piece
  // It is handed out before the stream is asked for more, which keeps the bytes in order.
  std::string held;                      // the rest of a piece larger than one answer
};

// The flag goes last, so the page can cut it off: "hi" with more to come is the three bytes h, i,
// 0. The end carries no data and is the single byte 1.
std::string chunk_answer(std::string bytes, bool end) {
  bytes.push_back(end ? '\1' : '\0');
  return bytes;
}

// The first answer's worth of `bytes`; the rest stays in `held`.
std::string take_chunk(std::string& held, std::string bytes) {
  if (bytes.size() > kChunk) {
    // The remainder goes to the front because it precedes whatever is held. A piece of 150 KiB
    // with nothing held answers 64 KiB and keeps 86; the next two reads give 64 and 22.
    held.insert(0, bytes.substr(kChunk));
    bytes.resize(kChunk);
  }
  return bytes;
}

// Work that may block (the cookie jar's secret store) runs off the
// transfer thread and the command pool.
void run_blocking(std::function<void()> work) {
  if (core::Runtime* rt = core::Runtime::current()) return rt->spawn_blocking(std::move(work));
  // Without a current runtime nobody joins this thread, so the work has to own what it touches;
  // the callers here capture shared pointers by value.
  core::spawn_named_thread("http-fetch", std::move(work)).detach();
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
    // Other codes get an empty text; the number itself is still in the record.
    default: return "";
  }
}

json::object head_record(std::uint64_t rid, const core::HttpHead& h) {
  json::object out;
  out["rid"] = rid;
  out["status"] = h.status;
  out["statusText"] = status_text(h.status);
  out["url"] = h.url;
  json::array hs;
  // Pairs in a list rather than keys of an object, so a name that occurs twice keeps both values.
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
    // Ids start at 1 and only count up, so a late command for a finished request cannot reach a
    // newer one.
    const std::uint64_t rid = next_++;
    requests_[rid] = std::move(req);
    return rid;
  }
  // Returns a shared pointer, so the request stays valid for the caller even if another command
  // erases it meanwhile.
  std::shared_ptr<Request> find(std::uint64_t rid) {
    std::lock_guard lock(mu_);
    auto it = requests_.find(rid);
    return it == requests_.end() ? nullptr : it->second;
  }
  void erase(std::uint64_t rid) {
    std::lock_guard lock(mu_);
    requests_.erase(rid);
  }
  // Asked anew on each call: fetch uses it to check the first URL, and the send takes it again for
  // the redirects.
  UrlScope scope() const { return deps_.scope ? deps_.scope() : http_url_scope(core::service_config()); }
  const std::shared_ptr<core::HttpCookieJar>& cookies() const { return deps_.cookies; }

 private:
  HttpPluginDeps deps_;
  std::mutex mu_;
  std::map<std::uint64_t, std::shared_ptr<Request>> requests_;
  std::uint64_t next_ = 1;
};

std::string invalid_rid(std::uint64_t rid) { return "invalid request id: " + std::to_string(rid); }

// The core request for the page's record: every hop stays inside the scope.
core::Result<core::HttpRequest> core_request(const HttpRequestSpec& p, const HttpFetches& fetches) {
  auto url = core::parse_url(p.url);
  if (!url) return core::err(scope_refusal(p.url));
  core::HttpRequest r;
  r.url = std::move(*url);
  r.method = p.method;
  r.headers = p.headers;
  r.body = p.body;
  r.no_proxy = p.no_proxy;
  r.max_redirects = p.max_redirections;
  r.connect_timeout_ms = p.connect_timeout_ms;
  r.decode_content = true;
  r.cookies = fetches.cookies();
  // The scope is copied into the check, so one transfer is held to one scope on all its hops. A
  // returned text refuses the hop and nothing lets it pass.
  r.redirect_check = [scope = fetches.scope()](const core::Url& to) -> std::optional<std::string> {
    const std::string href = to.href();
    if (!scope.admits(href)) return scope_refusal(href);
    return std::nullopt;
  };
  return r;
}

// Starts the transfer; the send is answered with the head or the failure.
void send(std::shared_ptr<HttpFetches> fetches, std::shared_ptr<Request> req, std::uint64_t rid) {
  // Takes the parked call out under the lock and answers it outside. If a cancel took it first,
  // there is nothing left to answer and only the table entry goes.
  auto fail = [&](std::string text) {
    std::shared_ptr<CommandCall> sending;
    {
      std::lock_guard lock(req->mu);
      sending = std::move(req->sending);
    }
    fetches->erase(rid);
    if (sending) sending->reply.reject(std::move(text));
  };
  auto request = core_request(req->params, *fetches);
  if (!request) return fail(std::move(request).error());
  auto client = core::client_for_proxy(req->params.proxy_url);
  if (!client) return fail(std::move(client).error());
  // Loaded here, so the transfer thread never waits for the secret store.
  if (fetches->cookies()) fetches->cookies()->load();
  // The request owns the stream, so a strong pointer in the stream's callback could keep both
  // alive in a cycle.
  std::weak_ptr<Request> weak = req;
  auto on_head = [fetches, weak, rid](core::Result<core::HttpHead> head) {
    auto r = weak.lock();
    if (!r) return;
    std::shared_ptr<CommandCall> sending;
    {
      std::lock_guard lock(r->mu);
      sending = std::move(r->sending);
      r->head_seen = true;
    }
    if (!sending) return;  // cancelled meanwhile
    if (!head) {
      // No body can follow a failed head, so the id is dropped before the failure is answered.
      fetches->erase(rid);
      return sending->reply.reject(std::move(head).error());
    }
    sending->reply.resolve(head_record(rid, *head));
  };
  // Held across the start because on_head takes the same lock: a head arriving on another thread
  // waits until `stream` is stored, so a read that sees head_seen also finds the stream.
  std::lock_guard lock(req->mu);
  // A cancel may have come while this work was queued or waiting for the jar. It has erased the
  // id, so a transfer started now could no longer be cancelled by the page.
  if (req->cancelled) return;
  req->stream = core::HttpStream::start(*client, std::move(*request), std::move(on_head));
}

// Answers the waiting read with one piece of the body, its end or failure.
void on_piece(const std::shared_ptr<HttpFetches>& fetches, const std::shared_ptr<Request>& req, std::uint64_t rid,
              core::Result<std::optional<std::string>> piece) {
  // A piece is bytes, an empty optional for the end, or an error. Only bytes leave the request in
  // the table; the other two finish it.
  std::shared_ptr<CommandCall> reader;
  std::string answer;
  {
    std::lock_guard lock(req->mu);
    reader = std::move(req->waiting);
    if (!reader) return;  // cancelled meanwhile
    if (piece && *piece) answer = take_chunk(req->held, std::move(**piece));
  }
  if (piece && *piece) return reader->reply.resolve_bytes(chunk_answer(std::move(answer), false));
  // The request is forgotten before its end is answered, so a later read
  // finds no request.
  fetches->erase(rid);
  if (!piece) return reader->reply.reject(std::move(piece).error());
  // A body ends once the cookies its hops set are stored.
  run_blocking([jar = fetches->cookies(), reader] {
    if (jar) jar->wait_saved();
    reader->reply.resolve_bytes(chunk_answer({}, true));
  });
}

}  // namespace

// Stops at the first thing it refuses. A missing or badly typed url and a malformed header entry
// are errors, while method, proxy, timeout and redirect limit keep their defaults when they are
// absent or have the wrong type.
core::Result<HttpRequestSpec> parse_http_request(std::string_view meta_json, std::string body, const UrlScope& scope) {
  auto parsed = core::parse_json(meta_json);
  if (!parsed || !parsed->value.is_object()) return core::err("invalid x-qv-http header");
  const json::object& o = parsed->value.get_object();
  HttpRequestSpec s;
  const json::value* url = o.if_contains("url");
  if (!url || !url->is_string()) return core::err("invalid x-qv-http header: missing url");
  auto u = core::parse_url(std::string_view(url->get_string()));
  if (!u) return core::err(scope_refusal(url->get_string()));
  // The parsed form is what the scope judges and what is stored for sending, so both see the same
  // URL; the refusal quotes the page's own spelling.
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
      // Dropped without an error, unlike a header that is not allowed, so a page that sets one
      // still gets its request.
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

std::shared_ptr<core::HttpCookieJar> make_http_cookie_jar(std::function<std::shared_ptr<core::SecretStore>()> store) {
  return std::make_shared<core::HttpCookieJar>(std::move(store), std::string(kHttpCookieKey));
}

void register_http_commands(core::CommandBodies& b) {
  // Made by the first registration and shared by later ones, so they all see the same cookies. The
  // null scope below makes HttpFetches fall back to the service configuration.
  static const auto jar = make_http_cookie_jar([] { return core::installed_secret_store(); });
  register_http_commands(b, HttpPluginDeps{nullptr, jar});
}

void register_http_commands(core::CommandBodies& b, HttpPluginDeps deps) {
  // Each command's closure holds this table, as do running transfers, so it lives as long as any
  // of them. A second registration gets its own table and its own ids.
  auto fetches = std::make_shared<HttpFetches>(std::move(deps));
  b.add_extra("plugin:http|fetch", core::CommandKind::Asynchronous, [fetches](CommandCall call) {
    auto meta = call.header("x-qv-http");
    if (!meta) return call.reply.reject("missing x-qv-http header");
    // Arguments that are not raw bytes mean a request without a body.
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
      // The call is moved away here, so refusals have to come before this line; from now on it is
      // answered through `sending`.
      req->sending = std::make_shared<CommandCall>(std::move(call));
    }
    run_blocking([fetches, req, rid = *rid] { send(fetches, req, rid); });
  });
  b.add_extra("plugin:http|fetch_read_body", core::CommandKind::Asynchronous, [fetches](CommandCall call) {
    auto rid = core::arg_u64(call, "rid");
    if (!rid) return call.reply.reject(rid.error());
    auto req = fetches->find(*rid);
    if (!req) return call.reply.reject(invalid_rid(*rid));
    std::unique_lock lock(req->mu);
    if (!req->held.empty()) {
      // The argument empties `held` before take_chunk runs, so putting the remainder back cannot
      // duplicate bytes.
      std::string chunk = take_chunk(req->held, std::exchange(req->held, {}));
      lock.unlock();
      return call.reply.resolve_bytes(chunk_answer(std::move(chunk), false));
    }
    // There is one slot for a waiting read; a second one would overwrite the first and leave it
    // without an answer.
    if (req->waiting) {
      lock.unlock();
      return call.reply.reject("a body read is already pending: " + std::to_string(*rid));
    }
    if (!req->head_seen || !req->stream) {
      lock.unlock();
      return call.reply.reject("the response has not arrived yet: " + std::to_string(*rid));
    }
    req->waiting = std::make_shared<CommandCall>(std::move(call));
    // A copy, because a cancel may move the stream out of the request once the lock is released.
    // The lock must be released before the read, since on_piece takes it.
    auto stream = req->stream;
    lock.unlock();
    std::weak_ptr<Request> weak = req;
    stream->read([fetches, weak, rid = *rid](core::Result<std::optional<std::string>> piece) {
      if (auto r = weak.lock()) on_piece(fetches, r, rid, std::move(piece));
    });
  });
  for (const char* op : {"plugin:http|fetch_cancel", "plugin:http|fetch_cancel_body"}) {
    b.add_extra(op, core::CommandKind::Asynchronous, [fetches](CommandCall call) {
      auto rid = core::arg_u64(call, "rid");
      if (!rid) return call.reply.reject(rid.error());
      if (auto req = fetches->find(*rid)) {
        std::shared_ptr<CommandCall> sending, reader;
        std::shared_ptr<core::HttpStream> stream;
        {
          // Everything is moved out under the lock and acted on after it, so a callback that runs
          // meanwhile finds no call to answer.
          std::lock_guard lock(req->mu);
          req->cancelled = true;
          sending = std::move(req->sending);
          reader = std::move(req->waiting);
          stream = std::move(req->stream);
        }
        if (stream) stream->cancel();
        if (sending) sending->reply.reject("request cancelled");
        if (reader) reader->reply.reject("request cancelled");
      }
      fetches->erase(*rid);
      // An unknown id is answered the same way, so cancelling twice or after the end is no error.
      call.reply.resolve(nullptr);
    });
  }
}

}  // namespace qv::plugins
