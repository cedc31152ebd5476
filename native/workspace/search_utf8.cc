/*
 * Sanitizing is delegated to core/utf8, while counting and cutting find scalars by their first
 * bytes.
 */
#include "workspace/search_utf8.h"

#include <cstdint>

#include "core/utf8.h"

namespace qv::workspace {

void append_lossy_utf8(std::string& out, std::string_view s) { core::utf8_append_sanitized(out, s); }

std::string lossy_utf8(std::string_view bytes) { return core::utf8_sanitize(bytes); }

std::size_t count_scalars(std::string_view text) {
  std::size_t n = 0;
  // Continuation bytes have the form 10xxxxxx, so every other byte starts a scalar: C3 A9 counts
  // once.
  for (char c : text) n += (static_cast<std::uint8_t>(c) & 0xC0) != 0x80;
  return n;
}

std::size_t scalar_prefix_bytes(std::string_view text, std::size_t n) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<std::uint8_t>(text[i]) & 0xC0) != 0x80) {
      if (seen == n) return i;
      ++seen;
    }
  }
  return text.size();
}

}  // namespace qv::workspace
