#include "core/process_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "core/url_idna.h"

namespace qv::core {

std::size_t utf8_valid_prefix(std::string_view s) {
  const auto* b = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t n = s.size(), i = 0;
  while (i < n) {
    // Eight ASCII bytes at a time: most output is plain text.
    while (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, b + i, 8);
      if (word & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= n) break;
    unsigned char c = b[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return i;
    }
    if (i + len > n) return i;
    if (b[i + 1] < lo || b[i + 1] > hi) return i;
    for (std::size_t k = 2; k < len; ++k) {
      if (b[i + k] < 0x80 || b[i + k] > 0xBF) return i;
    }
    i += len;
  }
  return n;
}

std::string Utf8ChunkDecoder::feed(std::string_view bytes) {
  if (pending_.empty() && utf8_valid_prefix(bytes) == bytes.size()) return std::string(bytes);
  pending_.append(bytes);
  std::size_t valid = utf8_valid_prefix(pending_);
  std::string out;
  if (valid == pending_.size()) {
    out.swap(pending_);
  } else if (pending_.size() - valid <= 3) {
    out = pending_.substr(0, valid);
    pending_.erase(0, valid);
  } else {
    out = utf8_sanitize(pending_);
    pending_.clear();
  }
  return out;
}

std::string Utf8ChunkDecoder::finish() {
  std::string out = utf8_sanitize(pending_);
  pending_.clear();
  return out;
}

void LineSplitter::feed(std::string_view bytes, const std::function<void(std::string)>& on_line) {
  std::size_t start = 0;
  for (;;) {
    auto lf = bytes.find('\n', start);
    if (lf == std::string_view::npos) {
      partial_.append(bytes.substr(start));
      return;
    }
    partial_.append(bytes.substr(start, lf - start));
    if (!partial_.empty() && partial_.back() == '\r') partial_.pop_back();
    on_line(utf8_sanitize(partial_));
    partial_.clear();
    start = lf + 1;
  }
}

void LineSplitter::finish(const std::function<void(std::string)>& on_line) {
  if (!partial_.empty()) on_line(utf8_sanitize(partial_));
  partial_.clear();
}

std::vector<std::string> split_output_lines(std::string_view text) {
  std::vector<std::string> out;
  LineSplitter s;
  auto push = [&](std::string l) { out.push_back(std::move(l)); };
  s.feed(text, push);
  s.finish(push);
  return out;
}

PipeCapture read_pipe(int fd, std::size_t cap, const std::function<void(std::string)>& sink, int stop_fd) {
  PipeCapture r;
  // The whole cap is reserved up front: untouched pages cost nothing, and a
  // growing string would copy and fault in its content at every doubling.
  std::string kept;
  kept.reserve(cap);
  if (cap >= (4u << 20)) {
    // Large captures fault in far fewer pages as huge pages.
    auto begin = reinterpret_cast<std::uintptr_t>(kept.data());
    constexpr std::uintptr_t kHuge = 2u << 20;
    auto start = (begin + kHuge - 1) & ~(kHuge - 1);
    auto end = (begin + cap) & ~(kHuge - 1);
    if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
  }
  Utf8ChunkDecoder decoder;
  char buf[kPipeReadSize];
  bool stopping = false;
  if (stop_fd >= 0) {
    // Non-blocking reads, with a poll only when the pipe is empty: one
    // system call per read while output flows.
    int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0) ::fcntl(fd, F_SETFL, fl | O_NONBLOCK);
  }
  // After a stop only what the pipe already holds is read, so a writer that
  // keeps going cannot hold the reader.
  int reads_after_stop = 0;
  for (;;) {
    if (stopping && ++reads_after_stop > 16) break;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN && stop_fd >= 0) {
      if (stopping) break;
      pollfd p[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
      int rc = ::poll(p, 2, -1);
      if (rc < 0 && errno != EINTR) break;
      if (rc > 0 && (p[1].revents & POLLIN)) stopping = true;
      continue;
    }
    if (n <= 0) break;
    std::string_view chunk(buf, static_cast<std::size_t>(n));
    std::size_t room = cap - kept.size();
    if (chunk.size() > room) r.truncated = true;
    kept.append(chunk.substr(0, std::min(room, chunk.size())));
    if (sink) {
      auto text = decoder.feed(chunk);
      if (!text.empty()) sink(std::move(text));
    }
  }
  if (sink) {
    auto rest = decoder.finish();
    if (!rest.empty()) sink(std::move(rest));
  }
  r.kept = kept.size();
  if (kept.capacity() > 2 * kept.size() + 4096) kept.shrink_to_fit();
  r.text = utf8_valid_prefix(kept) == kept.size() ? std::move(kept) : utf8_sanitize(kept);
  return r;
}

}  // namespace qv::core
