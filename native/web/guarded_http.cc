/*
 * Gives the web code blocking HTTP on top of a callback-based stream, and a GET whose host is
 * checked at every hop. guarded_get builds a client, checks the URL and hands it to guarded_loop,
 * which calls guarded_hop for each request until an answer is not a redirect. Exchange waits for
 * the head and then gives out the body in pieces, which read_counted gathers under a cap.
 * Automatic redirects are switched off, so no target is requested before the calling loop has seen
 * it.
 */
#include "web/guarded_http.h"

#include <algorithm>
#include <cstdio>
#include <future>

#include "core/curl_proxy.h"
#include "core/service_config.h"

namespace qv::web {

using core::err;
using core::HttpRequest;
using core::Result;
using core::Url;

core::Result<WebClient> web_http_client(std::optional<std::chrono::milliseconds> timeout) {
  core::HttpClientOptions o;
  o.proxy = core::effective_proxy_url();
  o.user_agent = "Mozilla/5.0 (compatible; quorvik/1.0; +" + core::service_config().site + ")";
  o.connect_timeout_ms = 10000;
  o.extra_ca_file = core::test_ca_file();
  auto http = core::HttpClient::create(o);
  if (!http) return err(std::move(http).error());
  WebClient c;
  c.http = std::move(*http);
  // The proxy is moved out only after create has used the options. It is kept because guarded_hop
  // needs it for the host check and for the choice to pin addresses.
  c.proxy = std::move(o.proxy);
  // Without a timeout the 60 s default of WebClient stays in force.
  if (timeout) c.timeout = *timeout;
  c.resolver = installed_resolver();
  return c;
}

// For example, "connect: refused", "refused" and "no route" give "request failed: connect: refused
// ← no route", because the second text is already contained in the first.
std::string error_chain_text(const std::vector<std::string>& descriptions) {
  std::vector<std::string> kept;
  for (const std::string& d : descriptions) {
    if (d.empty()) continue;
    bool seen = false;
    for (const std::string& k : kept) seen = seen || k.find(d) != std::string::npos;
    if (!seen) kept.push_back(d);
  }
  std::string out = "request failed: ";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i) out += " \u2190 ";
    out += kept[i];
  }
  return out;
}

core::Result<std::unique_ptr<Exchange>> Exchange::send(const WebClient& client, HttpRequest request) {
  // The callback holds its own share of the promise, so the promise lives as long as the callback
  // does.
  auto head_done = std::make_shared<std::promise<Result<core::HttpHead>>>();
  auto head_future = head_done->get_future();
  // Each 3xx answer has to come back to the caller, whose loop checks the target before the next
  // request.
  request.follow_redirects = false;
  // A limit of 0 is the shortest limit there is, not none (libcurl's 0).
  request.timeout_ms = std::max<long>(1, static_cast<long>(client.timeout.count()));
  auto ex = std::unique_ptr<Exchange>(new Exchange());
  ex->stream_ = core::HttpStream::start(client.http, std::move(request), [head_done](Result<core::HttpHead> head) {
    head_done->set_value(std::move(head));
  });
  // Blocks until the callback delivers the head, so this must not run on the thread that runs the
  // callback.
  auto head = head_future.get();
  if (!head) return err(std::move(head).error());
  ex->head_ = std::move(*head);
  return ex;
}

std::optional<std::string> Exchange::clean_header(std::string_view lower_name) const {
  for (const auto& [name, value] : head_.headers) {
    // The comparison is exact, so the name must be given in lower case, as the stored header names
    // are expected to be.
    if (name != lower_name) continue;
    for (unsigned char c : value) {
      // One bad byte rejects the whole value, and a second header of the same name is not tried.
      if (c != '\t' && (c < 0x20 || c > 0x7e)) return std::nullopt;
    }
    return value;
  }
  return std::nullopt;
}

core::Result<std::optional<std::string>> Exchange::next_piece() {
  auto done = std::make_shared<std::promise<Result<std::optional<std::string>>>>();
  auto fut = done->get_future();
  stream_->read([done](Result<std::optional<std::string>> piece) { done->set_value(std::move(piece)); });
  return fut.get();
}

core::Result<CountedBody> read_counted(Exchange& ex, std::uint64_t keep) {
  CountedBody body;
  for (;;) {
    auto piece = ex.next_piece();
    if (!piece) return err("failed to read the response: " + piece.error());
    if (!*piece) return body;
    const std::string& p = **piece;
    body.total += p.size();
    // With keep at 10 and two pieces of 6 bytes, the first adds 6 and the second only 4, while
    // total reaches 12. Reading on past the cap is what lets callers see the full size.
    if (body.kept.size() < keep) body.kept.append(p, 0, std::min<std::uint64_t>(p.size(), keep - body.kept.size()));
  }
}

core::Result<std::unique_ptr<Exchange>> guarded_hop(const WebClient& client, const Url& url, const std::string& method,
                                                    const core::HeaderList& headers, bool allow_local) {
  // The guard runs before the request is built, so a refused host gets no HTTP request from this
  // hop.
  auto clearance = check_fetch_host(url, allow_local, client.proxy, *client.resolver);
  if (!clearance) return err(std::move(clearance).error());
  HttpRequest req;
  req.url = url;
  // A fragment has meaning only on the client side and is not part of an HTTP request.
  req.url.fragment.reset();
  req.method = method;
  req.headers = headers;
  // Pinning keeps a second name lookup from yielding an address that the guard has not checked.
  // With a proxy it is the proxy that connects to the target, so there is nothing to pin here.
  if (clearance->addresses && !client.proxy) {
    req.pin = [addresses = *clearance->addresses](const Url&) -> Result<std::vector<std::string>> { return addresses; };
  }
  auto ex = Exchange::send(client, std::move(req));
  if (!ex) return err(error_chain_text({ex.error()}));
  return ex;
}

core::Result<LoopOutcome> guarded_loop(const WebClient& client, Url start, const LoopOptions& options) {
  Url current = std::move(start);
  // The bound is inclusive: the first request and ten redirects make at most 11 requests.
  for (int request = 0; request <= kMaxRedirects; ++request) {
    auto ex = guarded_hop(client, current, options.method, options.headers, options.allow_local);
    if (!ex) return err(std::move(ex).error());
    const long status = (*ex)->status();
    if (status >= 300 && status <= 399) {
      auto location = (*ex)->clean_header("location");
      if (!location) return err(std::to_string(status) + " redirect without a Location header");
      auto target = core::parse_url(*location, &current);
      if (!target) return err("redirect target cannot be parsed: " + std::string(core::url_error_reason(target.error())));
      // The upgrade comes before the host comparison and the next guard, so both work on the URL
      // that would be requested.
      Url next = upgrade_to_https(std::move(target).value());
      if (options.stop_cross_host && url_host_text(next) != url_host_text(current)) {
        // The response here is the redirect itself, not a 2xx answer, so callers that set
        // stop_cross_host must look at cross_host first.
        return LoopOutcome{std::move(current), std::move(*ex), std::move(next)};
      }
      current = std::move(next);
      continue;
    }
    if (status < 200 || status > 299) return err("HTTP " + std::to_string(status) + " (" + current.href() + ")");
    return LoopOutcome{std::move(current), std::move(*ex), std::nullopt};
  }
  return err("more than 10 redirects");
}

// 1572864 bytes give "1.5"; the unit is 1048576 bytes.
std::string mb_one_decimal(std::uint64_t bytes) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(bytes) / static_cast<double>(kMiB));
  return buf;
}

// Rounds instead of cutting off: 1.75 MiB gives "2".
std::string mb_whole(std::uint64_t bytes) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.0f", static_cast<double>(bytes) / static_cast<double>(kMiB));
  return buf;
}

core::Result<std::string> guarded_get(const std::string& url, std::optional<std::uint64_t> max_bytes,
                                      std::optional<std::uint64_t> timeout_ms) {
  // No limit means 10 MiB and a request for 64 MiB is lowered to 32 MiB. A limit of 0 is kept, so
  // any body that is not empty fails.
  const std::uint64_t cap = max_bytes ? std::min(*max_bytes, kLargestCap) : kDefaultCap;
  std::optional<std::chrono::milliseconds> timeout;
  // The value is clamped while still unsigned, so a huge one cannot turn negative in the
  // conversion. A timeout of 0 becomes 1 ms in Exchange::send.
  if (timeout_ms) timeout = std::chrono::milliseconds(static_cast<std::int64_t>(std::min<std::uint64_t>(*timeout_ms, INT32_MAX)));
  auto client = web_http_client(timeout);
  if (!client) return err(std::move(client).error());
  auto checked = check_fetch_url(url);
  if (!checked) return err(std::move(checked).error());
  LoopOptions options;
  options.headers = {{"Accept", "*/*"}};
  auto outcome = guarded_loop(*client, std::move(*checked), options);
  if (!outcome) return err(std::move(outcome).error());
  auto body = read_counted(*outcome->response, cap);
  if (!body) return err(std::move(body).error());
  // The body has been read to its end by now, so the message can give its full size although no
  // more than cap bytes were kept.
  if (body->total > cap) {
    return err("response is too large (" + mb_one_decimal(body->total) + " MB, limit " + mb_whole(cap) +
               " MB): " + outcome->url.href());
  }
  // A member of a local object is not moved implicitly, so without the move up to 32 MiB would be
  // copied.
  return std::move(body->kept);
}

}  // namespace qv::web
