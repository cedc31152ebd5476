/*
 * Decodes, checks and repairs UTF-8, with the rules for lead bytes and the byte after them kept in
 * lead_of. The strict, lossy and backward readers step through text with utf8_decode_at, while
 * utf8_valid_prefix runs its own loop over the same rules so that it can skip ASCII in blocks.
 * Repairing alternates the two: copy the valid run, then replace one bad subpart. Utf8ChunkDecoder
 * joins held-back bytes with each new read, and its finish must be called at the end or those
 * bytes are lost.
 */
#include "core/utf8.h"

#include <cstdint>
#include <cstring>

namespace qv::core {
namespace {

// Reads exactly 32 bytes, which the caller must have checked are there. Only non-ASCII bytes have
// the top bit set, so one mask over the combined words tests them all; memcpy avoids any need for
// alignment.
bool all_ascii(const unsigned char* b) {
  std::uint64_t w[4];
  std::memcpy(w, b, sizeof w);
  return ((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080ULL) == 0;
}

// The sequence length a byte starts and the range allowed for the byte after
// it (which rules out overlong forms, surrogates and values past U+10FFFF);
// length 0 for a byte that cannot start a character.
struct Lead {
  std::size_t len;
  unsigned char lo, hi;
};

// C0 and C1 could only encode values below 0x80. After E0, bytes under A0 would give values below
// 0x800; after ED, bytes from A0 give surrogates; after F0, bytes under 90 give values below
// 0x10000; after F4, bytes from 90 exceed U+10FFFF.
Lead lead_of(unsigned char c) {
  if (c < 0x80) return {1, 0, 0};
  if (c >= 0xC2 && c <= 0xDF) return {2, 0x80, 0xBF};
  if (c >= 0xE0 && c <= 0xEF) return {3, static_cast<unsigned char>(c == 0xE0 ? 0xA0 : 0x80),
                                      static_cast<unsigned char>(c == 0xED ? 0x9F : 0xBF)};
  if (c >= 0xF0 && c <= 0xF4) return {4, static_cast<unsigned char>(c == 0xF0 ? 0x90 : 0x80),
                                      static_cast<unsigned char>(c == 0xF4 ? 0x8F : 0xBF)};
  return {0, 0, 0};
}

}  // namespace

Utf8Scalar utf8_decode_at(std::string_view bytes, std::size_t i) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data()) + i;
  const std::size_t n = bytes.size() - i;
  const Lead l = lead_of(b[0]);
  if (l.len == 1) return {b[0], 1, true};
  // Only the lead byte is consumed, so the next byte is judged afresh: E0 80 AF yields three
  // replacements.
  if (l.len == 0 || n < 2 || b[1] < l.lo || b[1] > l.hi) return {kReplacementCharacter, 1, false};
  // The shift keeps just the lead's payload bits, 0x0F for length 3. E2 82 AC gives 2, then 0x82,
  // then 0x20AC.
  char32_t cp = b[0] & (0x7F >> l.len);
  cp = (cp << 6) | (b[1] & 0x3F);
  std::size_t k = 2;
  for (; k < l.len && k < n && b[k] >= 0x80 && b[k] <= 0xBF; ++k) cp = (cp << 6) | (b[k] & 0x3F);
  if (k < l.len) return {kReplacementCharacter, k, false};  // truncated: its maximal subpart
  return {cp, l.len, true};
}

std::optional<Utf8Scalar> utf8_decode_before(std::string_view bytes, std::size_t end) {
  for (std::size_t len = 1; len <= 4 && len <= end; ++len) {
    // Cutting the view at end stops the decoder from using later bytes. The length check then
    // rejects a character that ends earlier, such as the "a" in "a" followed by a stray 0x80.
    const Utf8Scalar s = utf8_decode_at(bytes.substr(0, end), end - len);
    if (s.valid && s.length == len) return s;
  }
  return std::nullopt;
}

std::size_t utf8_valid_prefix(std::string_view s) {
  const auto* b = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    // ASCII 32 bytes at a time: most text is plain.
    if (i + 32 <= n && all_ascii(b + i)) {
      i += 32;
      continue;
    }
    if (b[i] < 0x80) {
      ++i;
      continue;
    }
    const Lead l = lead_of(b[i]);
    // Also guards the reads below, which would otherwise run past the end on a truncated sequence.
    if (l.len == 0 || i + l.len > n) return i;
    if (b[i + 1] < l.lo || b[i + 1] > l.hi) return i;
    for (std::size_t k = 2; k < l.len; ++k) {
      if (b[i + k] < 0x80 || b[i + k] > 0xBF) return i;
    }
    i += l.len;
  }
  return n;
}

std::optional<std::u32string> utf8_decode_strict(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Utf8Scalar s = utf8_decode_at(bytes, i);
    if (!s.valid) return std::nullopt;
    out.push_back(s.value);
    i += s.length;
  }
  return out;
}

std::u32string utf8_decode_lossy(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Utf8Scalar s = utf8_decode_at(bytes, i);
    out.push_back(s.value);
    i += s.length;
  }
  return out;
}

void utf8_append(std::string& out, char32_t c) {
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = kReplacementCharacter;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

void utf8_append_sanitized(std::string& out, std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t valid = utf8_valid_prefix(bytes.substr(i));
    out.append(bytes.data() + i, valid);
    i += valid;
    // Needed because utf8_decode_at must be given a position inside the bytes.
    if (i >= bytes.size()) break;
    i += utf8_decode_at(bytes, i).length;
    out += kReplacementUtf8;
  }
}

std::string utf8_sanitize(std::string_view bytes) {
  if (utf8_valid(bytes)) return std::string(bytes);
  std::string out;
  // Only a starting size: each bad byte can grow to three, so 40 bytes of FF become 120.
  out.reserve(bytes.size() + 16);
  utf8_append_sanitized(out, bytes);
  return out;
}

std::size_t utf8_sequence_length(char lead) { return lead_of(static_cast<unsigned char>(lead)).len; }

std::size_t utf8_incomplete_tail(std::string_view bytes) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  for (std::size_t k = 1; k <= 3 && k <= n; ++k) {
    const unsigned char c = b[n - k];
    if (c >= 0x80 && c <= 0xBF) continue;  // a continuation byte: look further back
    const Lead l = lead_of(c);
    if (l.len <= k) return 0;  // ASCII, not a lead byte, or a complete sequence
    // A second byte out of range can never be completed, so E0 80 is not held, while E2 82 returns
    // 2.
    if (k >= 2 && (b[n - k + 1] < l.lo || b[n - k + 1] > l.hi)) return 0;
    return k;
  }
  return 0;
}

std::string Utf8ChunkDecoder::feed(std::string_view bytes) {
  if (pending_.empty() && utf8_valid(bytes)) return std::string(bytes);
  pending_.append(bytes);
  const std::size_t valid = utf8_valid_prefix(pending_);
  std::string out;
  if (valid == pending_.size()) {
    // The swap hands over the text and leaves pending_ empty.
    out.swap(pending_);
  } else if (pending_.size() - valid <= 3) {
    // Up to three bytes may be a split character, so they wait for the next read.
    out = pending_.substr(0, valid);
    pending_.erase(0, valid);
  } else {
    // A character that the next read may complete stays held back, even
    // behind bytes that are replaced now.
    const std::size_t keep = utf8_incomplete_tail(pending_);
    out.reserve(pending_.size());
    utf8_append_sanitized(out, std::string_view(pending_).substr(0, pending_.size() - keep));
    // Must come after the append, which reads through a view into pending_.
    pending_.erase(0, pending_.size() - keep);
  }
  return out;
}

std::string Utf8ChunkDecoder::finish() {
  std::string out;
  utf8_append_sanitized(out, pending_);
  pending_.clear();
  return out;
}

}  // namespace qv::core
