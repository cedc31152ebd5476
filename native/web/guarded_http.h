// The guarded HTTP family the web commands share: a client with fixed
// settings, one request at a time waited for on a blocking thread, the
// redirect loop that runs the host guard before every hop and connects only
// to the addresses it checked, and `guarded_get`.
//
// Everything here blocks: command bodies run it on the blocking pool.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/curl_stream.h"
#include "core/result.h"
#include "core/url.h"
#include "web/url_guard.h"

namespace qv::web {

inline constexpr std::uint64_t kMiB = 1'048'576;
inline constexpr std::uint64_t kDefaultCap = 10 * kMiB;
inline constexpr std::uint64_t kLargestCap = 32 * kMiB;
inline constexpr int kMaxRedirects = 10;

inline constexpr const char* kPageAccept =
    "text/markdown,text/html,application/xhtml+xml,application/xml;q=0.9,text/plain;q=0.8,*/*;q=0.5";

// One client per call: the proxy read now, redirects left to the caller.
struct WebClient {
  std::shared_ptr<core::HttpClient> http;
  std::optional<std::string> proxy;
  std::chrono::milliseconds timeout{60000};
  std::shared_ptr<Resolver> resolver;
};

// "proxy address is unusable (...)" or "failed to initialize the HTTP
// client: ..." on failure.
core::Result<WebClient> web_http_client(std::optional<std::chrono::milliseconds> timeout = std::nullopt);

// "request failed: " and the descriptions, outermost first, each dropped
// when an earlier one already contains it, joined with " ← ".
std::string error_chain_text(const std::vector<std::string>& descriptions);

// One sent request: its head, then its body piece by piece.
class Exchange {
 public:
  // Waits for the head; the failure is the HTTP layer's own description.
  static core::Result<std::unique_ptr<Exchange>> send(const WebClient& client, core::HttpRequest request);
  const core::HttpHead& head() const { return head_; }
  long status() const { return head_.status; }
  // The first value of a header when it holds only visible ASCII, blanks
  // and tabs; none otherwise.
  std::optional<std::string> clean_header(std::string_view lower_name) const;
  // A piece, nothing at the end, or the failure text.
  core::Result<std::optional<std::string>> next_piece();

 private:
  std::shared_ptr<core::HttpStream> stream_;
  core::HttpHead head_;
};

struct CountedBody {
  std::string kept;         // at most the first `keep` bytes
  std::uint64_t total = 0;  // every byte received
};
// Reads to the end; "failed to read the response: <error>" on failure.
core::Result<CountedBody> read_counted(Exchange& ex, std::uint64_t keep);

// One hop: the host guard, then the request pinned to the checked addresses.
// Guard refusals keep their texts; send failures become error_chain_text.
core::Result<std::unique_ptr<Exchange>> guarded_hop(const WebClient& client, const core::Url& url,
                                                    const std::string& method, const core::HeaderList& headers,
                                                    bool allow_local);

struct LoopOptions {
  std::string method = "GET";
  core::HeaderList headers;
  bool allow_local = false;
  // Stop (without requesting it) at a redirect to another host.
  bool stop_cross_host = false;
};

struct LoopOutcome {
  core::Url url;  // the URL that gave `response`
  std::unique_ptr<Exchange> response;
  std::optional<core::Url> cross_host;  // the target when stopped there
};

// At most 11 requests; fails with "<status> redirect without a Location
// header", "redirect target cannot be parsed: <reason>", "more than 10
// redirects" and "HTTP <status> (<url>)". The body of the answer is unread.
core::Result<LoopOutcome> guarded_loop(const WebClient& client, core::Url start, const LoopOptions& options);

// "<size> MB" figures of the size messages: one decimal, or none.
std::string mb_one_decimal(std::uint64_t bytes);
std::string mb_whole(std::uint64_t bytes);

// The whole body of a public resource, under a cap (default 10 MiB, at most
// 32 MiB); fails above it with "response is too large (...)".
core::Result<std::string> guarded_get(const std::string& url, std::optional<std::uint64_t> max_bytes,
                                      std::optional<std::uint64_t> timeout_ms);

}  // namespace qv::web
