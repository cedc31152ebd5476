// The app scheme (the embedded web build) and the ipc command channel.
#include <libsoup/soup.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>

#include "core/command_call.h"
#include "core/json.h"
#include "core/thread_name.h"
#include "host/asset_table.h"
#include "host/ipc_trust.h"
#include "host/main_thread.h"
#include "host/shell_state.h"
#include "plugins/permissions.h"
#include "platform/glib_handles.h"

namespace qv::host {
namespace {

// Holds a scheme request until it is answered (the answer may come from any
// thread; finishing always happens on the main loop).
struct RequestRef {
  platform::GObjectPtr<WebKitURISchemeRequest> owned;
  WebKitURISchemeRequest* req;
  explicit RequestRef(WebKitURISchemeRequest* r)
      : owned(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(r))), req(owned.get()) {}
};

void finish(WebKitURISchemeRequest* req, int status, const char* content_type, std::string body,
            const std::vector<std::pair<std::string, std::string>>& headers) {
  // The stream reads the body in place; the bytes are freed with the stream.
  auto* held = new std::string(std::move(body));
  platform::GBytesPtr bytes(g_bytes_new_with_free_func(
      held->data(), held->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, held));
  platform::GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  platform::GObjectPtr<WebKitURISchemeResponse> owned(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(held->size())));
  WebKitURISchemeResponse* resp = owned.get();
  webkit_uri_scheme_response_set_status(resp, static_cast<guint>(status), nullptr);
  if (content_type) webkit_uri_scheme_response_set_content_type(resp, content_type);
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (content_type) soup_message_headers_replace(h, "Content-Type", content_type);
  for (const auto& [k, v] : headers) soup_message_headers_replace(h, k.c_str(), v.c_str());
  webkit_uri_scheme_response_set_http_headers(resp, h);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(req, resp);
}

void answer_asset(const RequestRef& ref, std::optional<Asset> asset) {
  if (!asset) {
    finish(ref.req, 404, "text/plain", "not found", {});
    return;
  }
  std::vector<std::pair<std::string, std::string>> headers;
  if (asset->is_html()) headers.emplace_back("Content-Security-Policy", shell().policy);
  headers.emplace_back("Cache-Control", "no-cache");
  finish(ref.req, 200, asset->mime.c_str(), std::move(asset->bytes), headers);
}

// Decodes the web build's files on a thread of their own, so that the main
// loop goes on answering the command channel and feeding the web view while a
// large script is decoded (the main chunk takes about 10 ms). One thread
// answers in the order asked. It lives as long as the
// process: a request still queued at exit is simply never answered.
class AssetDecoder {
 public:
  static AssetDecoder& get() {
    static AssetDecoder* decoder = new AssetDecoder();  // never destroyed, see above
    return *decoder;
  }
  // `path` is read on the main loop: the request is only touched there.
  void queue(std::shared_ptr<RequestRef> ref, std::string path) {
    {
      std::lock_guard lock(mu_);
      todo_.emplace_back(std::move(ref), std::move(path));
    }
    wake_.notify_one();
  }

 private:
  AssetDecoder() { core::spawn_named_thread("app-assets", [this] { run(); }).detach(); }
  void run() {
    for (;;) {
      std::pair<std::shared_ptr<RequestRef>, std::string> job;
      {
        std::unique_lock lock(mu_);
        wake_.wait(lock, [&] { return !todo_.empty(); });
        job = std::move(todo_.front());
        todo_.pop_front();
      }
      auto asset = AssetTable::embedded().serve(job.second);
      // The last reference to the request goes to the main loop with the answer.
      run_on_main([ref = std::move(job.first), asset = std::move(asset)]() mutable {
        answer_asset(*ref, std::move(asset));
      });
    }
  }
  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::pair<std::shared_ptr<RequestRef>, std::string>> todo_;
};

void serve_app(WebKitURISchemeRequest* req, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(req);
  AssetDecoder::get().queue(std::make_shared<RequestRef>(req), path ? path : "/");
}

std::vector<std::pair<std::string, std::string>> cors_headers() {
  return {{"Access-Control-Allow-Origin", std::string(kAppOrigin)}, {"Vary", "Origin"}};
}

std::string read_body(WebKitURISchemeRequest* req) {
  std::string out;
  platform::GObjectPtr<GInputStream> in(webkit_uri_scheme_request_get_http_body(req));
  if (!in) return out;
  char buf[65536];
  for (;;) {
    gssize n = g_input_stream_read(in.get(), buf, sizeof buf, nullptr, nullptr);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

void answer(std::shared_ptr<RequestRef> ref, core::ReplyOutcome o) {
  run_on_main([ref, o = std::move(o)]() mutable {
    auto headers = cors_headers();
    switch (o.kind) {
      case core::ReplyOutcome::Kind::Json:
        finish(ref->req, 200, "application/json", core::to_json(o.value), headers);
        break;
      case core::ReplyOutcome::Kind::Bytes:
        finish(ref->req, 200, "application/octet-stream", std::move(o.bytes), headers);
        break;
      case core::ReplyOutcome::Kind::Error:
        finish(ref->req, 400, "text/plain; charset=utf-8", std::move(o.bytes), headers);
        break;
    }
  });
}

void serve_ipc(WebKitURISchemeRequest* req, gpointer) {
  ShellState& s = shell();
  SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(req);
  IpcRequestFacts facts;
  const char* method = webkit_uri_scheme_request_get_http_method(req);
  facts.method = method ? method : "";
  if (h) {
    if (const char* o = soup_message_headers_get_one(h, "Origin")) facts.origin = o;
    if (const char* k = soup_message_headers_get_one(h, "x-qv-invoke-key")) facts.invoke_key = k;
  }
  facts.from_main_view = webkit_uri_scheme_request_get_web_view(req) == s.view;
  switch (judge_ipc_request(facts, s.invoke_key)) {
    case IpcVerdict::Refuse:
      finish(req, 403, "text/plain", "command channel refused", {});
      return;
    case IpcVerdict::Preflight: {
      auto headers = cors_headers();
      headers.emplace_back("Access-Control-Allow-Methods", "POST");
      headers.emplace_back("Access-Control-Allow-Headers", "*");
      headers.emplace_back("Access-Control-Max-Age", "600");
      finish(req, 204, nullptr, "", headers);
      return;
    }
    case IpcVerdict::Call:
      break;
  }
  auto ref = std::make_shared<RequestRef>(req);
  auto name = command_from_path(webkit_uri_scheme_request_get_path(req));
  if (!name) {
    answer(ref, {core::ReplyOutcome::Kind::Error, nullptr, "missing command name"});
    return;
  }
  core::CommandCall call;
  call.name = *name;
  std::string content_type;
  if (h) {
    soup_message_headers_foreach(
        h,
        [](const char* k, const char* v, gpointer data) {
          auto* c = static_cast<core::CommandCall*>(data);
          std::string key(k);
          std::transform(key.begin(), key.end(), key.begin(), [](unsigned char ch) { return std::tolower(ch); });
          if (key == kInvokeKeyHeader) return;  // the key never reaches a body
          c->headers.emplace_back(std::move(key), v);
        },
        &call);
    if (const char* ct = soup_message_headers_get_one(h, "Content-Type")) content_type = ct;
  }
  std::string body = read_body(req);
  if (content_type.rfind("application/octet-stream", 0) == 0) {
    call.args = core::CommandArgs::from_bytes(std::move(body));
  } else if (!body.empty()) {
    auto parsed = core::parse_json(body);
    if (!parsed) {
      answer(ref, {core::ReplyOutcome::Kind::Error, nullptr, parsed.error()});
      return;
    }
    auto doc = std::make_shared<core::ParsedJson>(std::move(parsed).value());
    call.args = core::CommandArgs::from_document(doc, "");
  }
  call.webview_label = "main";
  call.app = s.app;
  call.reply = core::Reply([ref](core::ReplyOutcome o) { answer(ref, std::move(o)); });
  if (plugins::is_plugin_call(call.name)) {
    if (auto ok = plugins::check_plugin_permission(call.name, call.webview_label); !ok) {
      call.reply.reject(ok.error());
      return;
    }
  }
  s.dispatcher->submit(std::move(call));
}

// The preview frame's own origin: it never gets the internals object or the
// invoke key, so it cannot use the command channel.
void serve_preview(WebKitURISchemeRequest* req, gpointer) {
  const auto& hook = shell().hooks.preview_request;
  if (!hook) {
    finish(req, 404, "text/plain", "not found", {});
    return;
  }
  const char* uri = webkit_uri_scheme_request_get_uri(req);
  SchemeResponse r = hook(uri ? uri : "");
  finish(req, r.status, r.mime.c_str(), std::move(r.body), r.headers);
}

}  // namespace

void register_schemes(ShellState& s) {
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(s.context);
  for (const char* scheme : {"quorvikapp", "ipc", "quorvikpreview"}) {
    webkit_security_manager_register_uri_scheme_as_secure(sm, scheme);
  }
  // Preview frames read nothing across origins: their scheme sends no CORS
  // headers and is not registered as CORS-enabled.
  for (const char* scheme : {"quorvikapp", "ipc"}) {
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, scheme);
  }
  webkit_web_context_register_uri_scheme(s.context, "quorvikapp", serve_app, nullptr, nullptr);
  webkit_web_context_register_uri_scheme(s.context, "ipc", serve_ipc, nullptr, nullptr);
  webkit_web_context_register_uri_scheme(s.context, "quorvikpreview", serve_preview, nullptr, nullptr);
}

}  // namespace qv::host
