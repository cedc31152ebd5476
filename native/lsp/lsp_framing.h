// The language-server base protocol's framing: a header block with
// Content-Length, a blank line, then that many bytes of JSON.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace qv::lsp {

// A body larger than this ends the connection instead of the memory.
inline constexpr std::size_t kMaxLspBody = 256u * 1024 * 1024;

// "Content-Length: N\r\n\r\n" and the body.
std::string lsp_frame(std::string_view body);

// Cuts a byte stream into bodies. A header block without a valid
// Content-Length, or one announcing more than kMaxLspBody, is an error after
// which the stream cannot be trusted any further.
class LspFrameDecoder {
 public:
  core::Status feed(std::string_view bytes, const std::function<void(std::string_view body)>& on_body);
  // Bytes held for an unfinished message.
  std::size_t buffered() const { return buf_.size() - pos_; }

 private:
  std::string buf_;
  std::size_t pos_ = 0;
  std::size_t body_len_ = 0;
  bool in_body_ = false;
};

}  // namespace qv::lsp
