// Pure text helpers of the exact-replacement edit: line-ending conversion,
// byte search, the context of a change, clipping by characters and the
// phrases that name characters in diagnoses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qv::workspace {

// Every "\r" directly followed by "\n" dropped; a lone "\r" stays.
std::string crlf_to_lf(std::string_view text);
// "\r" inserted before every "\n" that does not already follow one.
std::string lf_to_crlf(std::string_view text);

// Leftmost offset of `needle` in `haystack`; an empty needle is at 0.
std::optional<std::size_t> find_bytes(std::string_view haystack, std::string_view needle);

// Whole lines around [start, end) with up to three lines of context on each
// side, as a byte range without the "\n" that ends it.
std::pair<std::size_t, std::size_t> context_line_range(std::string_view text, std::size_t start,
                                                       std::size_t end);

struct Clipped {
  std::string text;
  bool cut = false;
};
// At most `max` characters of the leniently decoded head of `bytes`; only the
// first 4 × max bytes are ever decoded.
Clipped clip_chars(std::string_view bytes, std::uint64_t max);

// The phrase naming a character, or the end of the text when none.
std::string describe_char(std::optional<char32_t> c);

// The one sentence that says where `old_string` departs from `content`, or
// none when no character of it can be blamed.
std::optional<std::string> diagnose_not_found(std::string_view old_string, std::string_view content);

}  // namespace qv::workspace
