// The body of one model stream, read ahead of the page up to a bound so that
// one model_fetch_read hands over everything received since the previous
// read, usually at once on the calling thread. Reading the network one piece
// per call cost a wake-up of the transfer thread and a hop back for every
// piece of a few kilobytes.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/curl_stream.h"

namespace qv::model {

// Enough to keep the transfer thread busy between two reads of the page,
// small enough that an idle reader still stops the server (TCP back-pressure).
inline constexpr std::size_t kFetchReadAhead = 1u << 20;

class FetchBody : public std::enable_shared_from_this<FetchBody> {
 public:
  using ChunkCallback = qv::core::HttpStream::ChunkCallback;

  // Takes over a stream whose head has arrived and starts reading its body.
  static std::shared_ptr<FetchBody> start(std::shared_ptr<qv::core::HttpStream> stream,
                                          std::size_t read_ahead = kFetchReadAhead);
  ~FetchBody();
  FetchBody(const FetchBody&) = delete;
  FetchBody& operator=(const FetchBody&) = delete;

  // One read at a time. `on_chunk` gets everything buffered (run on this
  // thread, before read returns) or, with nothing buffered, the next piece
  // when it arrives (on the transfer thread); then nothing at the end of the
  // body, or the failure text. Received bytes always come before the end.
  void read(ChunkCallback on_chunk);
  // Abandons the transfer; a waiting read never hears back.
  void cancel();

 private:
  FetchBody(std::shared_ptr<qv::core::HttpStream> stream, std::size_t read_ahead)
      : stream_(std::move(stream)), read_ahead_(read_ahead) {}
  using Piece = qv::core::Result<std::optional<std::string>>;
  using PieceView = qv::core::Result<std::optional<std::string_view>>;
  // Both under mu_.
  bool has_answer() const { return !data_.empty() || ended_ || failure_; }
  Piece take_answer();
  void append(std::string_view piece);
  bool should_pull() const;
  void pull();
  void on_piece(PieceView piece);

  std::shared_ptr<qv::core::HttpStream> stream_;
  const std::size_t read_ahead_;
  std::mutex mu_;
  std::string data_;
  std::size_t last_answer_ = 0;  // bytes handed to the last read
  bool ended_ = false;
  bool cancelled_ = false;
  bool pulling_ = false;
  std::optional<std::string> failure_;
  ChunkCallback waiting_;
};

}  // namespace qv::model
