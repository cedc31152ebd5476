#include "model/fetch_body.h"

#include <algorithm>

namespace qv::model {

std::shared_ptr<FetchBody> FetchBody::start(std::shared_ptr<qv::core::HttpStream> stream, std::size_t read_ahead) {
  std::shared_ptr<FetchBody> body(new FetchBody(std::move(stream), read_ahead));
  {
    std::lock_guard lock(body->mu_);
    body->pulling_ = true;
  }
  body->pull();
  return body;
}

FetchBody::~FetchBody() {
  if (stream_) stream_->cancel();
}

FetchBody::Piece FetchBody::take_answer() {
  if (!data_.empty()) {
    std::string out;
    out.swap(data_);
    last_answer_ = out.size();
    return std::optional<std::string>(std::move(out));
  }
  if (failure_) return qv::core::err(*failure_);
  return std::optional<std::string>();
}

bool FetchBody::should_pull() const {
  return !pulling_ && !ended_ && !failure_ && !cancelled_ && data_.size() < read_ahead_;
}

void FetchBody::pull() {
  // The stream outlives no body: a piece arriving after the body is gone is dropped.
  stream_->read_view([weak = weak_from_this()](PieceView piece) {
    if (auto self = weak.lock()) self->on_piece(std::move(piece));
  });
}

void FetchBody::append(std::string_view piece) {
  if (data_.empty()) {
    // A reader that keeps up takes about as much each time as the last
    // time: room for that and half as much again (what arrives while the
    // answer is on its way, and the byte the reader appends) is made once,
    // instead of growing the buffer by doubling and copying it each time.
    const std::size_t expected = std::min(std::max(last_answer_, piece.size()), read_ahead_);
    data_.reserve(expected + expected / 2 + 1);
  }
  data_ += piece;
}

void FetchBody::on_piece(PieceView piece) {
  ChunkCallback cb;
  std::optional<Piece> answer;
  bool again = false;
  {
    std::lock_guard lock(mu_);
    pulling_ = false;
    if (cancelled_) return;
    if (!piece) failure_ = std::move(piece).error();
    else if (!*piece) ended_ = true;
    else append(**piece);
    if (waiting_) {
      cb = std::move(waiting_);
      waiting_ = nullptr;
      answer = take_answer();
    }
    again = should_pull();
    pulling_ = again;
  }
  if (again) pull();
  if (cb) cb(std::move(*answer));
}

void FetchBody::read(ChunkCallback on_chunk) {
  std::optional<Piece> answer;
  bool again = false;
  {
    std::lock_guard lock(mu_);
    if (cancelled_) return;
    if (has_answer()) answer = take_answer();
    else waiting_ = std::move(on_chunk);
    again = should_pull();
    if (again) pulling_ = true;
  }
  if (again) pull();
  if (answer) on_chunk(std::move(*answer));
}

void FetchBody::cancel() {
  {
    std::lock_guard lock(mu_);
    cancelled_ = true;
    waiting_ = nullptr;
  }
  stream_->cancel();
}

}  // namespace qv::model
