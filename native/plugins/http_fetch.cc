#include "plugins/http_fetch.h"

#include <curl/curl.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "core/args.h"
#include "core/curl_headers.h"
#include "core/json.h"
#include "core/runtime.h"
#include "core/service_config.h"
#include "core/url.h"

namespace qv::plugins {
namespace {

namespace json = boost::json;
using core::CommandCall;

constexpr std::size_t kChunk = 64 * 1024;

std::string scope_refusal(std::string_view url) { return "url not allowed on the configured scope: " + std::string(url); }

struct Easy {
  CURL* h = curl_easy_init();
  ~Easy() { curl_easy_cleanup(h); }
};
struct Slist {
  curl_slist* l = nullptr;
  ~Slist() { curl_slist_free_all(l); }
};

struct Response {
  long status = 0;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::size_t read = 0;
};

struct Request {
  HttpRequestSpec spec;
  std::atomic<bool> cancelled{false};
  std::optional<Response> response;
};

std::mutex g_mu;
std::map<std::uint64_t, std::shared_ptr<Request>> g_requests;
std::uint64_t g_next = 1;

std::shared_ptr<Request> find(std::uint64_t rid) {
  std::lock_guard lock(g_mu);
  auto it = g_requests.find(rid);
  return it == g_requests.end() ? nullptr : it->second;
}

size_t on_body(char* p, size_t size, size_t n, void* ud) {
  static_cast<Response*>(ud)->body.append(p, size * n);
  return size * n;
}
size_t on_header(char* p, size_t size, size_t n, void* ud) {
  auto* r = static_cast<Response*>(ud);
  std::string_view line(p, size * n);
  if (line.substr(0, 5) == "HTTP/") {
    r->headers.clear();  // a new response (after 100-continue)
    return size * n;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return size * n;
  std::string name = core::ascii_lower(line.substr(0, colon));
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.remove_suffix(1);
  r->headers.emplace_back(std::move(name), std::string(value));
  return size * n;
}
int on_progress(void* ud, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Request*>(ud)->cancelled.load() ? 1 : 0;
}

// One hop, no redirects followed by libcurl.
core::Result<Response> perform(Request& req, const std::string& url, const std::string& method, const std::string& body,
                               const std::vector<std::pair<std::string, std::string>>& headers) {
  Easy e;
  if (!e.h) return core::err("cannot create an HTTP request");
  Response r;
  Slist hl;
  for (const auto& [k, v] : headers) hl.l = curl_slist_append(hl.l, (k + ": " + v).c_str());
  curl_easy_setopt(e.h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e.h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e.h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e.h, CURLOPT_CUSTOMREQUEST, method.c_str());
  if (method == "HEAD") curl_easy_setopt(e.h, CURLOPT_NOBODY, 1L);
  if (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH") {
    curl_easy_setopt(e.h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(e.h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }
  curl_easy_setopt(e.h, CURLOPT_HTTPHEADER, hl.l);
  // The proxy is always chosen here, never by the environment.
  if (req.spec.proxy_url) {
    curl_easy_setopt(e.h, CURLOPT_PROXY, req.spec.proxy_url->c_str());
    curl_easy_setopt(e.h, CURLOPT_NOPROXY, req.spec.no_proxy.c_str());
  } else {
    curl_easy_setopt(e.h, CURLOPT_PROXY, "");
    curl_easy_setopt(e.h, CURLOPT_NOPROXY, "");
  }
  if (req.spec.connect_timeout_ms > 0) curl_easy_setopt(e.h, CURLOPT_CONNECTTIMEOUT_MS, req.spec.connect_timeout_ms);
  curl_easy_setopt(e.h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e.h, CURLOPT_WRITEDATA, &r);
  curl_easy_setopt(e.h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(e.h, CURLOPT_HEADERDATA, &r);
  curl_easy_setopt(e.h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(e.h, CURLOPT_XFERINFODATA, &req);
  curl_easy_setopt(e.h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e.h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e.h, CURLOPT_ACCEPT_ENCODING, "");
  CURLcode rc = curl_easy_perform(e.h);
  if (req.cancelled) return core::err("request cancelled");
  if (rc != CURLE_OK) return core::err(std::string("error sending request for url (") + url + "): " + curl_easy_strerror(rc));
  curl_easy_getinfo(e.h, CURLINFO_RESPONSE_CODE, &r.status);
  r.url = url;
  return r;
}

core::Result<Response> send(Request& req) {
  std::string url = req.spec.url, method = req.spec.method, body = req.spec.body;
  auto headers = req.spec.headers;
  const UrlScope scope = http_url_scope(core::service_config());
  for (int hop = 0;; ++hop) {
    auto r = perform(req, url, method, body, headers);
    if (!r) return r;
    const bool redirect = r->status == 301 || r->status == 302 || r->status == 303 || r->status == 307 || r->status == 308;
    std::string location;
    for (const auto& [k, v] : r->headers) {
      if (k == "location") location = v;
    }
    if (!redirect || location.empty()) return r;
    if (hop >= req.spec.max_redirections) return core::err("too many redirects for url (" + req.spec.url + ")");
    auto base = core::parse_url(url);
    auto next = base ? core::parse_url(location, &*base) : core::Result<core::Url>(core::err("bad base"));
    if (!next) return core::err("invalid redirect location: " + location);
    std::string next_url = next->href();
    // Every hop stays inside the scope.
    if (!scope.admits(next_url)) return core::err(scope_refusal(next_url));
    if (core::origin_string(*next) != core::origin_string(*base)) {
      std::erase_if(headers, [](const auto& h) { return core::is_credential_header(h.first); });
    }
    if (r->status == 303 || ((r->status == 301 || r->status == 302) && method == "POST")) {
      method = "GET";
      body.clear();
      std::erase_if(headers, [](const auto& h) {
        std::string n = core::ascii_lower(h.first);
        return n == "content-type" || n == "content-length";
      });
    }
    url = next_url;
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
  b.add_extra("plugin:http|fetch", core::CommandKind::Asynchronous, [](CommandCall call) {
    auto meta = call.header("x-qv-http");
    if (!meta) return call.reply.reject("missing x-qv-http header");
    std::string body = call.args.is_bytes() ? call.args.bytes() : std::string();
    auto spec = parse_http_request(*meta, std::move(body), http_url_scope(core::service_config()));
    if (!spec) return call.reply.reject(spec.error());
    auto req = std::make_shared<Request>();
    req->spec = std::move(*spec);
    std::lock_guard lock(g_mu);
    const std::uint64_t rid = g_next++;
    g_requests[rid] = req;
    call.reply.resolve(rid);
  });
  b.add_extra("plugin:http|fetch_send", core::CommandKind::Asynchronous, [](CommandCall call) {
    auto rid = core::arg_u64(call, "rid");
    if (!rid) return call.reply.reject(rid.error());
    auto req = find(*rid);
    if (!req) return call.reply.reject("invalid request id: " + std::to_string(*rid));
    core::Runtime* rt = core::Runtime::current();
    auto shared = std::make_shared<CommandCall>(std::move(call));
    auto work = [req, shared, rid = *rid] {
      auto r = send(*req);
      if (!r) return shared->reply.reject(r.error());
      json::object out;
      out["rid"] = rid;
      out["status"] = r->status;
      out["statusText"] = status_text(r->status);
      out["url"] = r->url;
      json::array hs;
      for (const auto& [k, v] : r->headers) hs.push_back(json::array{json::value(k), json::value(v)});
      out["headers"] = std::move(hs);
      req->response = std::move(*r);
      shared->reply.resolve(std::move(out));
    };
    if (rt) rt->spawn_blocking(std::move(work));
    else work();
  });
  b.add_extra("plugin:http|fetch_read_body", core::CommandKind::Asynchronous, [](CommandCall call) {
    auto rid = core::arg_u64(call, "rid");
    if (!rid) return call.reply.reject(rid.error());
    auto req = find(*rid);
    if (!req || !req->response) return call.reply.reject("invalid request id: " + std::to_string(*rid));
    Response& r = *req->response;
    if (r.read >= r.body.size()) {
      std::lock_guard lock(g_mu);
      g_requests.erase(*rid);
      return call.reply.resolve_bytes(std::string(1, '\1'));
    }
    std::string chunk = r.body.substr(r.read, kChunk);
    r.read += chunk.size();
    chunk.push_back('\0');
    call.reply.resolve_bytes(std::move(chunk));
  });
  for (const char* op : {"plugin:http|fetch_cancel", "plugin:http|fetch_cancel_body"}) {
    b.add_extra(op, core::CommandKind::Asynchronous, [](CommandCall call) {
      auto rid = core::arg_u64(call, "rid");
      if (!rid) return call.reply.reject(rid.error());
      if (auto req = find(*rid)) req->cancelled = true;
      std::lock_guard lock(g_mu);
      g_requests.erase(*rid);
      call.reply.resolve(nullptr);
    });
  }
}

}  // namespace qv::plugins
