// UTF-8 decoding for the whole native half: one decoder with a strict form
// (well-formed or refused) and a lossy one (every maximal ill-formed subpart
// becomes one U+FFFD, as browsers and the Unicode standard's recommended
// practice decode), plus a chunk decoder for bytes that arrive in reads and
// may split a character between them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qv::core {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;
inline constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

// The scalar at a position. For an ill-formed sequence `value` is U+FFFD,
// `length` the bytes of its maximal subpart (at least 1) and `valid` false.
struct Utf8Scalar {
  char32_t value = 0;
  std::size_t length = 0;
  bool valid = false;
};

// `i` must be inside `bytes`.
Utf8Scalar utf8_decode_at(std::string_view bytes, std::size_t i);

// The well-formed scalar that ends right at `end`, if one does (for walking
// backward, e.g. trimming).
std::optional<Utf8Scalar> utf8_decode_before(std::string_view bytes, std::size_t end);

// Length of the longest well-formed prefix.
std::size_t utf8_valid_prefix(std::string_view bytes);
// Well-formed: no overlong forms, surrogates, values above U+10FFFF or
// truncated sequences.
inline bool utf8_valid(std::string_view bytes) { return utf8_valid_prefix(bytes) == bytes.size(); }

// Strict: the scalars, or nothing when the bytes are not well-formed.
std::optional<std::u32string> utf8_decode_strict(std::string_view bytes);
// Lossy: the scalars with U+FFFD for each maximal ill-formed subpart.
std::u32string utf8_decode_lossy(std::string_view bytes);

// Appends a scalar; a surrogate or a value above U+10FFFF appends U+FFFD.
void utf8_append(std::string& out, char32_t scalar);

// The bytes with each maximal ill-formed subpart replaced by U+FFFD; valid
// runs are copied whole.
std::string utf8_sanitize(std::string_view bytes);
void utf8_append_sanitized(std::string& out, std::string_view bytes);

// The length a lead byte announces (1 to 4), 0 for a byte that starts none.
std::size_t utf8_sequence_length(char lead);

// Length of the end of `bytes` that begins a character still missing bytes
// (at most 3), or 0: a reader holds these back for the next read.
std::size_t utf8_incomplete_tail(std::string_view bytes);

// Turns reads into text. A character split across reads is held back (at
// most 3 bytes); anything else ill-formed becomes U+FFFD, so a stream of
// garbage still flows.
class Utf8ChunkDecoder {
 public:
  // The text that can be passed on after these bytes; may be empty.
  std::string feed(std::string_view bytes);
  // Whatever is held back, decoded with replacement.
  std::string finish();
  // Whether bytes are held back for the next read.
  bool holding() const { return !pending_.empty(); }

 private:
  std::string pending_;
};

}  // namespace qv::core
