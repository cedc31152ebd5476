// A whole response read from a blocking thread, for callers that need all of
// the body before they can use any of it (the updater's manifest and
// package). The request is an ordinary stream on the transfer thread, so it
// follows the same redirect, proxy and credential rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/curl_stream.h"
#include "core/result.h"

namespace qv::core {

// Called on the fetching thread: once when the head arrived, with the
// announced length if any, then once per piece of the body.
struct HttpProgress {
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::size_t chunk_length)> chunk;
};

struct HttpWholeResponse {
  HttpHead head;
  std::string body;
};

// Blocks until the body ended; never call it on the transfer thread. A body
// longer than `max_body` fails with "the response is larger than <n> bytes".
Result<HttpWholeResponse> fetch_whole(std::shared_ptr<HttpClient> client, HttpRequest request, std::size_t max_body,
                                      const HttpProgress& progress = {});

}  // namespace qv::core
