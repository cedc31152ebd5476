/*
 * Sends each JSON-RPC message as its own POST and turns whatever comes back, failures included,
 * into messages for the client. send starts an Exchange; on_head sorts the answer by status and
 * type, pull reads the body piece by piece into an SseReader or a buffer, and body_done ends it.
 * Transfer callbacks reach the shared State through weak pointers, and results leave through the
 * Deliverer's queue. start has to come before send, because a message that finds no handler is
 * dropped. An exchange's mutex may be held while State's is taken, never the other way round.
 */
#include "mcp/mcp_http.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include "core/command_error.h"
#include "core/curl_proxy.h"
#include "core/curl_stream.h"
#include "core/fs.h"
#include "core/jsonrpc.h"
#include "core/thread_name.h"
#include "core/url.h"

namespace qv::mcp {

using core::err;
using core::HeaderList;
using core::HttpHead;
using core::HttpStream;

namespace {

// A bad answer's body is quoted in the error up to this size.
constexpr std::size_t kErrorBodyBytes = 2048;
// A JSON answer larger than this is refused instead of held in memory.
constexpr std::size_t kMaxJsonBody = 64u * 1024 * 1024;

// Guards g_deletes, which keeps the streams of DELETE requests alive after their transport is
// gone.
std::mutex g_delete_mu;
std::condition_variable g_delete_cv;
std::set<std::shared_ptr<HttpStream>> g_deletes;

std::string invalid(std::string message) {
  return core::coded_error(core::CommandErrorCode::INVALID_ARGUMENT, message);
}

bool value_allowed(std::string_view v) {
  // Reading the bytes as unsigned lets those from 128 up, such as UTF-8 text, pass; as signed
  // chars they would be negative and count as less than 32.
  for (unsigned char c : v) {
    if ((c < 32 && c != '\t') || c == 127) return false;
  }
  return true;
}

// Hands received messages on in order, off the transfer thread (whose
// callbacks must stay short, and an answer may send a new request).
class Deliverer {
 public:
  void post(std::function<void()> fn) {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopped_) return;
    queue_.push_back(std::move(fn));
    // A thread is started only when none is draining, so callbacks never overlap and keep their
    // order. `running_` changes only under the lock, so a new entry is either seen by the current
    // thread or gets a new one.
    if (!running_) {
      running_ = true;
      // The thread owns a strong reference, so the queue stays valid if the transport is destroyed
      // while a callback runs.
      std::thread([self = self_.lock()] { self->drain(); }).detach();
    }
  }
  // Drops what is queued and refuses later posts, but does not wait: a callback already running
  // may finish after this returns.
  void stop() {
    std::lock_guard<std::mutex> lock(mu_);
    stopped_ = true;
    queue_.clear();
  }
  static std::shared_ptr<Deliverer> create() {
    auto d = std::make_shared<Deliverer>();
    d->self_ = d;
    return d;
  }

 private:
  void drain() {
    core::set_thread_name("mcp-http");
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (queue_.empty()) {
          running_ = false;
          return;
        }
        fn = std::move(queue_.front());
        queue_.pop_front();
      }
      // Runs without the lock, so a callback may cause another post, or close the transport and so
      // reach stop, without a deadlock.
      fn();
    }
  }
  std::mutex mu_;
  std::deque<std::function<void()>> queue_;
  bool running_ = false;
  bool stopped_ = false;
  std::weak_ptr<Deliverer> self_;
};

class HttpTransport final : public McpTransport {
 public:
  HttpTransport(core::Result<core::Url> url, HeaderList headers) : st_(std::make_shared<State>()) {
    // A URL that did not parse is kept as an error instead of thrown; send returns it, so the
    // fault appears with the first message.
    if (url) st_->url = std::move(*url);
    else st_->url_error = url.error();
    st_->headers = std::move(headers);
  }
  ~HttpTransport() override { close(); }

  void start(OnMessage on_message, OnClosed on_closed) override {
    std::lock_guard<std::mutex> lock(st_->mu);
    st_->on_message = std::move(on_message);
    st_->on_closed = std::move(on_closed);
  }

  void set_protocol_version(const std::string& version) override {
    std::lock_guard<std::mutex> lock(st_->mu);
    st_->protocol_version = version;
  }

  core::Status send(const json::object& message) override {
    std::optional<json::value> id;
    // Only a request has both a method and an id. Notifications and our answers to the server's
    // own requests keep no id, so fail_request stays silent for them.
    if (message.contains("method") && message.contains("id")) id = message.at("id");
    core::HttpRequest req;
    {
      std::lock_guard<std::mutex> lock(st_->mu);
      if (st_->closed) return err("the session is closed");
      if (!st_->url) return err(st_->url_error);
      req = st_->request("POST");
    }
    req.headers.emplace_back("Content-Type", "application/json");
    req.headers.emplace_back("Accept", "application/json, text/event-stream");
    req.body = core::to_json(message);
    auto client = core::client_for_proxy(core::effective_proxy_url());
    if (!client) return err(client.error());
    auto exchange = std::make_shared<Exchange>();
    exchange->id = std::move(id);
    std::weak_ptr<State> weak = st_;
    // Held until send returns. on_head takes this mutex first, so it cannot go on before `stream`
    // is set and the exchange is in `inflight`; otherwise a quick answer could run finish before
    // the insert and leave a dead entry behind.
    std::lock_guard<std::mutex> hold(exchange->mu);
    exchange->stream = HttpStream::start(*client, std::move(req), [weak, exchange](core::Result<HttpHead> head) {
      if (auto st = weak.lock()) st->on_head(exchange, std::move(head));
    });
    std::lock_guard<std::mutex> lock(st_->mu);
    // close may have run since the check at the top and would have missed this exchange, so its
    // stream is cancelled here.
    if (st_->closed) {
      exchange->stream->cancel();
    } else {
      st_->inflight.insert(exchange);
    }
    // Success means only that the request was started. Later failures arrive as a JSON-RPC error
    // message with the request's id.
    return core::ok_status();
  }

  void close() override {
    std::set<std::shared_ptr<Exchange>> inflight;
    std::optional<core::HttpRequest> del;
    {
      std::lock_guard<std::mutex> lock(st_->mu);
      if (st_->closed) return;
      // Makes a second close, such as the destructor's, do nothing. It also mutes deliver_message
      // and end_session, so the cancelled streams below report no errors.
      st_->closed = true;
      // The exchanges are taken out here and locked only after `mu` is released. send locks an
      // exchange first and then `mu`, so the opposite order here could deadlock.
      inflight.swap(st_->inflight);
      if (st_->url && !st_->session_id.empty()) del = st_->request("DELETE");
      st_->deliver->stop();
    }
    for (auto& x : inflight) {
      std::lock_guard<std::mutex> lock(x->mu);
      if (x->stream) x->stream->cancel();
    }
    if (!del) return;
    auto client = core::client_for_proxy(core::effective_proxy_url());
    if (!client) return;
    // The deletion is told to the server without waiting for its answer;
    // the stream is kept until the answer's head arrives.
    auto slot = std::make_shared<std::shared_ptr<HttpStream>>();
    // Held across the start, because the callback needs the same mutex: it cannot try to erase the
    // stream before the insert below has put it there.
    std::lock_guard<std::mutex> lock(g_delete_mu);
    *slot = HttpStream::start(*client, std::move(*del), [slot](core::Result<HttpHead>) {
      std::lock_guard<std::mutex> l(g_delete_mu);
      if (*slot) g_deletes.erase(*slot);
      slot->reset();
      g_delete_cv.notify_all();
    });
    if (*slot) g_deletes.insert(*slot);
  }

 private:
  struct Exchange {
    std::mutex mu;
    std::shared_ptr<HttpStream> stream;
    std::optional<json::value> id;
    std::string body;
    std::unique_ptr<SseReader> sse;
    long status = 0;
  };

  struct State : std::enable_shared_from_this<State> {
    std::mutex mu;
    std::optional<core::Url> url;
    std::string url_error;
    HeaderList headers;
    std::string session_id;
    std::string protocol_version;
    OnMessage on_message;
    OnClosed on_closed;
    bool closed = false;
    bool ended = false;  // on_closed ran
    std::set<std::shared_ptr<Exchange>> inflight;
    std::shared_ptr<Deliverer> deliver = Deliverer::create();

    // Called with `mu` held.
    core::HttpRequest request(std::string method) {
      core::HttpRequest req;
      // The caller must have checked that `url` holds a value.
      req.url = *url;
      req.method = std::move(method);
      req.headers = headers;
      if (!session_id.empty()) req.headers.emplace_back("Mcp-Session-Id", session_id);
      if (!protocol_version.empty()) req.headers.emplace_back("MCP-Protocol-Version", protocol_version);
      // Configured headers are the user's secrets whatever their names.
      req.drop_headers_cross_origin = true;
      return req;
    }

    void deliver_message(json::value m) {
      OnMessage fn;
      {
        std::lock_guard<std::mutex> lock(mu);
        if (closed) return;
        fn = on_message;
      }
      if (fn) deliver->post([fn, m = std::move(m)] { fn(m); });
    }

    void deliver_text(std::string_view text) {
      auto parsed = core::parse_json(text);
      // An event that is not JSON is skipped, and the stream goes on with the next one.
      if (parsed) deliver_message(std::move(parsed->value));
    }

    // Our request cannot be answered by the server: it ends with this text.
    void fail_request(const std::optional<json::value>& id, std::string text) {
      if (!id) return;
      json::object e;
      e["code"] = core::jsonrpc::kConnectionClosed;
      e["message"] = std::move(text);
      json::object m;
      m["jsonrpc"] = "2.0";
      m["id"] = *id;
      m["error"] = std::move(e);
      deliver_message(std::move(m));
    }

    void end_session(std::string reason) {
      OnClosed fn;
      {
        std::lock_guard<std::mutex> lock(mu);
        // Several exchanges can meet the same loss; `ended` lets only the first reason through.
        if (ended || closed) return;
        ended = true;
        fn = on_closed;
      }
      if (fn) deliver->post([fn, reason = std::move(reason)] { fn(reason); });
    }

    void finish(const std::shared_ptr<Exchange>& x) {
      std::lock_guard<std::mutex> lock(mu);
      inflight.erase(x);
    }

    void on_head(const std::shared_ptr<Exchange>& x, core::Result<HttpHead> head) {
      std::shared_ptr<HttpStream> stream;
      {
        std::lock_guard<std::mutex> lock(x->mu);
        stream = x->stream;
      }
      if (!head) {
        bool initialized;
        {
          std::lock_guard<std::mutex> lock(mu);
          initialized = !protocol_version.empty();
        }
        // Queued before the end of the session, so the waiting request gets this text ahead of the
        // general notice from the same failure.
        fail_request(x->id, "error sending request: " + head.error());
        // After the handshake a request that reaches nobody means the
        // network or the server is gone.
        if (initialized) end_session("connection lost: " + head.error());
        finish(x);
        return;
      }
      x->status = head->status;
      std::string content_type;
      for (const auto& [k, v] : head->headers) {
        if (k == "mcp-session-id") {
          std::lock_guard<std::mutex> lock(mu);
          // The first id the server gives stays for the life of the transport; later ones are
          // ignored.
          if (session_id.empty()) session_id = v;
        } else if (k == "content-type") {
          content_type = core::ascii_lower(v);
        }
      }
      if (head->status == 404) {
        bool had_session;
        {
          std::lock_guard<std::mutex> lock(mu);
          had_session = !session_id.empty();
        }
        fail_request(x->id, "the server answered HTTP 404 Not Found");
        if (had_session) end_session("the server ended the session (HTTP 404)");
        finish(x);
        return;
      }
      if (head->status == 202 || head->status == 204) {
        finish(x);
        return;
      }
      if (head->status >= 200 && head->status < 300 && content_type.rfind("text/event-stream", 0) == 0) {
        std::weak_ptr<State> weak = weak_from_this();
        x->sse = std::make_unique<SseReader>([weak](std::string data) {
          if (auto st = weak.lock()) st->deliver_text(data);
        });
      }
      if (stream) pull(x, stream);
    }

    void pull(const std::shared_ptr<Exchange>& x, const std::shared_ptr<HttpStream>& stream) {
      std::weak_ptr<State> weak = weak_from_this();
      // Each read yields an error, a piece, or an empty optional at the end of the body, and each
      // piece asks for the next. If the State is gone, the chain stops here.
      stream->read([weak, x, stream](core::Result<std::optional<std::string>> piece) {
        auto st = weak.lock();
        if (!st) return;
        if (!piece) {
          st->fail_request(x->id, "error reading the answer: " + piece.error());
          st->finish(x);
          return;
        }
        if (*piece) {
          if (x->sse) {
            x->sse->feed(**piece);
          } else if (x->body.size() + (*piece)->size() > kMaxJsonBody) {
            st->fail_request(x->id, "the answer is larger than 64 MiB");
            stream->cancel();
            st->finish(x);
            return;
          } else {
            x->body += **piece;
          }
          st->pull(x, stream);
          return;
        }
        st->body_done(x);
      });
    }

    void body_done(const std::shared_ptr<Exchange>& x) {
      if (x->sse) {
        x->sse->finish();
      } else if (x->status >= 200 && x->status < 300) {
        auto parsed = core::parse_json(x->body);
        if (parsed) deliver_message(std::move(parsed->value));
        else fail_request(x->id, "the answer is not JSON: " + parsed.error());
      } else {
        // An event stream sent with an error status also lands here, because on_head makes an
        // SseReader only for 2xx answers.
        std::string snippet = x->body.substr(0, kErrorBodyBytes);
        fail_request(x->id, "the server answered HTTP " + std::to_string(x->status) +
                                (snippet.empty() ? std::string() : ": " + snippet));
      }
      finish(x);
    }
  };

  std::shared_ptr<State> st_;
};

}  // namespace

void SseReader::feed(std::string_view bytes) {
  partial_.append(bytes);
  std::size_t start = 0;
  for (;;) {
    auto nl = partial_.find('\n', start);
    if (nl == std::string::npos) break;
    std::string_view l(partial_.data() + start, nl - start);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    line(l);
    start = nl + 1;
  }
  // What follows the last LF stays for the next call. After "data: a\ndat" the first line is
  // parsed and "dat" waits for its rest. A lone CR at the end waits too, so a CRLF split between
  // two reads still counts as one line end.
  partial_.erase(0, start);
}

void SseReader::finish() {
  if (!partial_.empty()) {
    std::string rest = std::move(partial_);
    partial_.clear();
    if (!rest.empty() && rest.back() == '\r') rest.pop_back();
    line(rest);
  }
  // The blank line dispatches data still pending. If the rest was itself blank, has_data_ is
  // already false and this does nothing.
  line("");
}

void SseReader::line(std::string_view l) {
  if (l.empty()) {
    // A blank line ends an event. has_data_, not the length of data_, decides, so an empty "data:"
    // line still yields an event while a block of only comments or ids yields none.
    if (has_data_) on_event_(std::move(data_));
    data_.clear();
    has_data_ = false;
    return;
  }
  if (l.front() == ':') return;  // a comment (keep-alive)
  auto colon = l.find(':');
  std::string_view field = l.substr(0, colon);
  std::string_view value = colon == std::string_view::npos ? std::string_view() : l.substr(colon + 1);
  // Only one space after the colon belongs to the syntax; further ones are part of the value.
  if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  if (field == "data") {
    if (has_data_) data_ += '\n';
    data_.append(value);
    has_data_ = true;
  }
}

core::Result<std::unique_ptr<McpTransport>> make_http_transport(const McpHttpConfig& config) {
  const std::string& url = config.url;
  if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) {
    return err(invalid("URL must start with http:// or https://, got \"" + url + "\""));
  }
  HeaderList headers;
  for (const auto& [name, value] : config.headers) {
    std::string trimmed(core::trim_unicode_white_space(name));
    if (trimmed.empty() || !core::is_token(trimmed)) {
      return err(invalid("invalid HTTP header name \"" + name +
                         "\" (only ASCII letters, digits and hyphens are allowed)"));
    }
    if (!value_allowed(value)) {
      return err(invalid("the value of HTTP header \"" + name +
                         "\" contains a newline or control character and cannot be sent"));
    }
    bool replaced = false;
    // Header names are equal whatever their case, and the later entry takes the earlier one's
    // place: "X-A": "1" followed by "x-a": "2" leaves the single header x-a: 2.
    for (auto& h : headers) {
      if (core::ascii_lower(h.first) == core::ascii_lower(trimmed)) {
        h = {trimmed, value};
        replaced = true;
      }
    }
    if (!replaced) headers.emplace_back(trimmed, value);
  }
  return std::unique_ptr<McpTransport>(std::make_unique<HttpTransport>(core::parse_url(url), std::move(headers)));
}

void wait_for_http_session_deletes(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(g_delete_mu);
  // The predicate is tested before waiting, so an empty set returns at once. At the limit this
  // returns even if deletions remain.
  g_delete_cv.wait_for(lock, limit, [] { return g_deletes.empty(); });
}

}  // namespace qv::mcp
