#include "lsp/lsp_framing.h"

#include <charconv>
#include <optional>

namespace qv::lsp {

namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string lsp_frame(std::string_view body) {
  std::string out = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  out.append(body);
  return out;
}

core::Status LspFrameDecoder::feed(std::string_view bytes, const std::function<void(std::string_view)>& on_body) {
  buf_.append(bytes);
  for (;;) {
    if (!in_body_) {
      auto end = buf_.find("\r\n\r\n", pos_);
      if (end == std::string::npos) {
        if (buf_.size() - pos_ > 64 * 1024) return core::err("message header too long");
        break;
      }
      std::string_view headers(buf_.data() + pos_, end - pos_);
      std::optional<std::size_t> length;
      while (!headers.empty()) {
        auto nl = headers.find("\r\n");
        std::string_view line = headers.substr(0, nl);
        headers = nl == std::string_view::npos ? std::string_view() : headers.substr(nl + 2);
        auto colon = line.find(':');
        if (colon == std::string_view::npos) return core::err("malformed message header");
        if (!iequals(trim(line.substr(0, colon)), "Content-Length")) continue;
        auto value = trim(line.substr(colon + 1));
        std::size_t n = 0;
        auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
        if (ec != std::errc() || p != value.data() + value.size() || value.empty()) {
          return core::err("invalid Content-Length");
        }
        length = n;
      }
      if (!length) return core::err("message without Content-Length");
      if (*length > kMaxLspBody) return core::err("message too large");
      body_len_ = *length;
      in_body_ = true;
      pos_ = end + 4;
    }
    if (buf_.size() - pos_ < body_len_) break;
    std::string_view body(buf_.data() + pos_, body_len_);
    pos_ += body_len_;
    in_body_ = false;
    on_body(body);
  }
  // Keep the buffer small: drop what was consumed once it is most of it.
  if (pos_ > 0 && (pos_ == buf_.size() || pos_ > 64 * 1024)) {
    buf_.erase(0, pos_);
    pos_ = 0;
  }
  return core::ok_status();
}

}  // namespace qv::lsp
