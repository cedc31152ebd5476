#include "core/curl_fetch.h"

#include <charconv>
#include <future>

namespace qv::core {
namespace {

std::optional<std::uint64_t> content_length(const HttpHead& head) {
  for (const auto& [name, value] : head.headers) {
    if (name != "content-length") continue;
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (ec == std::errc() && end == value.data() + value.size()) return n;
  }
  return std::nullopt;
}

}  // namespace

Result<HttpWholeResponse> fetch_whole(std::shared_ptr<HttpClient> client, HttpRequest request, std::size_t max_body,
                                      const HttpProgress& progress) {
  auto head_done = std::make_shared<std::promise<Result<HttpHead>>>();
  auto head_future = head_done->get_future();
  auto stream = HttpStream::start(std::move(client), std::move(request),
                                  [head_done](Result<HttpHead> head) { head_done->set_value(std::move(head)); });
  auto head = head_future.get();
  if (!head) return err(std::move(head).error());
  HttpWholeResponse out;
  out.head = std::move(*head);
  if (progress.started) progress.started(content_length(out.head));
  for (;;) {
    auto piece_done = std::make_shared<std::promise<Result<std::optional<std::string>>>>();
    auto piece_future = piece_done->get_future();
    stream->read([piece_done](Result<std::optional<std::string>> piece) { piece_done->set_value(std::move(piece)); });
    auto piece = piece_future.get();
    if (!piece) return err(std::move(piece).error());
    if (!*piece) return out;
    if (out.body.size() + (*piece)->size() > max_body) {
      stream->cancel();
      return err("the response is larger than " + std::to_string(max_body) + " bytes");
    }
    out.body += **piece;
    if (progress.chunk) progress.chunk((*piece)->size());
  }
}

}  // namespace qv::core
