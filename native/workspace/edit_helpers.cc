/*
 * Works on plain bytes and keeps no state: every helper takes string views and returns new text,
 * offsets or a sentence. Searches compare bytes, while limits and messages count characters, so
 * text is decoded leniently only where characters matter. The diagnosis builds on the others: it
 * finds the longest prefix of the wanted text with the byte search, then puts the differing
 * characters into words. A small table of look-alike punctuation feeds its second kind of answer.
 */
#include "workspace/edit_helpers.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <vector>

#include "core/utf8.h"
#include "workspace/search_utf8.h"

namespace qv::workspace {

namespace {

std::string utf8_of(char32_t cp) {
  std::string s;
  core::utf8_append(s, cp);
  return s;
}

// `similar` has a fixed size, so shorter rows are padded with zeros; `count` tells how many
// entries are real and keeps U+0000 from being searched for.
struct Lookalikes {
  char32_t ascii;
  std::array<char32_t, 7> similar;
  std::size_t count;
};

constexpr std::array<Lookalikes, 4> kLookalikeChars = {{
    {U'"', {0x201C, 0x201D, 0x300C, 0x300D, 0x300E, 0x300F, 0xFF02}, 7},
    {U'\'', {0x2018, 0x2019, 0xFF07}, 3},
    {U'-', {0x2010, 0x2013, 0x2014, 0xFF0D}, 4},
    {U' ', {0x00A0, 0x3000}, 2},
}};

}  // namespace

std::string crlf_to_lf(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only the "\r" is skipped; the "\n" is copied on the next round. "\r\r\n" therefore becomes
    // "\r\n", because the first "\r" is not directly before a "\n".
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

std::string lf_to_crlf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out.push_back('\r');
    out.push_back(text[i]);
  }
  return out;
}

std::optional<std::size_t> find_bytes(std::string_view haystack, std::string_view needle) {
  if (needle.empty()) return 0;
  if (needle.size() > haystack.size()) return std::nullopt;
  auto it = std::search(haystack.begin(), haystack.end(),
                        std::boyer_moore_horspool_searcher(needle.begin(), needle.end()));
  if (it == haystack.end()) return std::nullopt;
  return static_cast<std::size_t>(it - haystack.begin());
}

std::pair<std::size_t, std::size_t> context_line_range(std::string_view text, std::size_t start,
                                                       std::size_t end) {
  const std::size_t len = text.size();
  const std::size_t s = std::min(start, len), e = std::min(end, len);
  // The search begins at off - 1, so a "\n" at `off` itself counts as the end of its own line and
  // not as the start of the next.
  auto line_start_before = [&](std::size_t off) -> std::size_t {
    if (off == 0) return 0;
    std::size_t p = text.rfind('\n', off - 1);
    return p == std::string_view::npos ? 0 : p + 1;
  };
  std::size_t from = line_start_before(s);
  // from - 1 is the "\n" that ends the previous line, so each round moves up exactly one line and
  // stops early at offset 0.
  for (int k = 0; k < 3 && from > 0; ++k) from = line_start_before(from - 1);
  std::size_t to = text.find('\n', e);
  if (to == std::string_view::npos) to = len;
  for (int k = 0; k < 3 && to < len; ++k) {
    std::size_t next = text.find('\n', to + 1);
    to = next == std::string_view::npos ? len : next;
  }
  return {from, to};
}

Clipped clip_chars(std::string_view bytes, std::uint64_t max) {
  // Below 2^62 the product 4 * max still fits in 64 bits; from there on the limit is treated as
  // none.
  const bool unlimited = max >= (std::uint64_t{1} << 62);
  // No UTF-8 character is longer than four bytes, so 4 * max bytes of valid text hold at least
  // `max` whole ones, and a character split at the end is trimmed off below. With max 2 and
  // three-byte characters, 8 bytes give two whole ones plus a fragment.
  std::size_t take = unlimited ? bytes.size() : static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), 4 * max));
  std::string decoded = lossy_utf8(bytes.substr(0, take));
  Clipped out;
  if (!unlimited && count_scalars(decoded) > max) {
    decoded.resize(scalar_prefix_bytes(decoded, static_cast<std::size_t>(max)));
    out.cut = true;
  } else {
    // The decoded head may fit while bytes remain unread: two four-byte characters with max 1
    // decode to one character from 4 of 8 bytes, which is still a cut.
    out.cut = take < bytes.size();
  }
  out.text = std::move(decoded);
  return out;
}

std::string describe_char(std::optional<char32_t> c) {
  if (!c) return "end of file";
  switch (*c) {
    case U'\t': return "a tab";
    case U'\n': return "a newline";
    case U'\r': return "a carriage return (this file uses CRLF line endings)";
    case U' ': return "a space";
    default: break;
  }
  char hex[16];
  std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(*c));
  return "`" + utf8_of(*c) + "` (U+" + hex + ")";
}

// Expects that `old_string` as a whole does not occur in `content`, since the first sentence names
// the character after the matching prefix. An empty `old_string` yields none.
std::optional<std::string> diagnose_not_found(std::string_view old_string, std::string_view content) {
  std::vector<std::size_t> bounds;
  // Continuation bytes (10xxxxxx) are skipped, so bounds[i] is where character i starts and the
  // final entry is the end of the text.
  for (std::size_t i = 0; i < old_string.size(); ++i)
    if ((static_cast<unsigned char>(old_string[i]) & 0xC0) != 0x80) bounds.push_back(i);
  bounds.push_back(old_string.size());
  const std::size_t k = bounds.size() - 1;

  std::size_t lo = 0, hi = k;
  std::optional<std::size_t> pos;
  while (hi > lo) {
    // Bisection works because a prefix that occurs implies that every shorter one does too.
    // Rounding `mid` up makes lo = mid always advance; rounding down would loop forever once hi is
    // lo + 1.
    std::size_t mid = lo + (hi - lo + 1) / 2;
    if (auto p = find_bytes(content, old_string.substr(0, bounds[mid]))) {
      lo = mid;
      pos = p;
    } else {
      hi = mid - 1;
    }
  }
  const std::size_t m = lo;
  if (m >= 1 && pos) {
    std::size_t line = 1 + static_cast<std::size_t>(std::count(content.begin(), content.begin() + static_cast<std::ptrdiff_t>(*pos), '\n'));
    const char32_t expected = core::utf8_decode_at(old_string, bounds[m]).value;
    std::size_t at = std::min(*pos + bounds[m], content.size());
    std::optional<char32_t> found;
    // Four bytes are enough for one character of any length. An empty slice means the file ends
    // right after the matching part, which is reported as end of file.
    std::string head = lossy_utf8(content.substr(at, 4));
    if (!head.empty()) found = core::utf8_decode_at(head, 0).value;
    return "Closest match is at line " + std::to_string(line) + ", which agrees with the first " + std::to_string(m) +
           " character(s) of old_string and then differs: the file has " + describe_char(found) +
           " where old_string has " + describe_char(expected) + ".";
  }

  std::size_t walked = 0;
  for (std::size_t i = 0; i < k && walked < 64; ++i, ++walked) {
    std::string_view bytes = old_string.substr(bounds[i], bounds[i + 1] - bounds[i]);
    if (find_bytes(content, bytes)) continue;
    const char32_t c = core::utf8_decode_at(old_string, bounds[i]).value;
    std::string note;
    for (const Lookalikes& l : kLookalikeChars) {
      if (l.ascii != c) continue;
      for (std::size_t j = 0; j < l.count; ++j) {
        // The first entry in table order that occurs in the file is named, not the one that comes
        // first in the file.
        if (find_bytes(content, utf8_of(l.similar[j]))) {
          note = " The file does use " + describe_char(l.similar[j]) +
                 ", which looks similar \u2014 copy the file's actual characters.";
          break;
        }
      }
    }
    return "old_string was not found, and its character " + describe_char(c) +
           " does not appear anywhere in this file." + note;
  }
  return std::nullopt;
}

}  // namespace qv::workspace
