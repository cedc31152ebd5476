// file: URLs of local paths and back.
#include <string>

#include "core/url.h"

namespace qv::core {

namespace {

// Bytes written as they are in a file URL's path; everything else is
// percent-encoded ("%" too, so a literal "%41" in a name stays three bytes).
bool path_byte_safe(unsigned char c) {
  if (c >= 'a' && c <= 'z') return true;
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= '0' && c <= '9') return true;
  switch (c) {
    case '-': case '.': case '_': case '~': case '!': case '$': case '&': case '\'':
    case '(': case ')': case '*': case '+': case ',': case ';': case '=': case ':':
    case '@': case '/':
      return true;
    default:
      return false;
  }
}

// Gives 0 to 15, or -1 for a character that is no hex digit, which file_url_to_path takes to mean
// that the "%" is literal.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> file_url_from_path(std::string_view path, bool directory) {
  if (path.empty() || path.front() != '/') return std::nullopt;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (char ch : path) {
    // Where char is signed, a byte such as 0xC3 would be negative without this cast and c >> 4
    // would index outside kHex.
    auto c = static_cast<unsigned char>(ch);
    if (path_byte_safe(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  if (directory && out.back() != '/') out.push_back('/');
  // The parser settles "." and ".." segments the way every peer will.
  auto parsed = parse_url(out);
  if (!parsed) return std::nullopt;
  return serialize(*parsed);
}

std::optional<std::string> file_url_to_path(std::string_view url) {
  auto parsed = parse_url(url);
  if (!parsed || parsed->scheme != "file") return std::nullopt;
  if (!parsed->host.text.empty() && parsed->host.text != "localhost") return std::nullopt;
  std::string out;
  for (const auto& segment : parsed->path) {
    out.push_back('/');
    for (std::size_t i = 0; i < segment.size(); ++i) {
      if (segment[i] == '%') {
        int hi = i + 1 < segment.size() ? hex_value(segment[i + 1]) : -1;
        int lo = i + 2 < segment.size() ? hex_value(segment[i + 2]) : -1;
        if (hi >= 0 && lo >= 0) {
          char decoded = static_cast<char>(hi * 16 + lo);
          // Checked after decoding, so "%2F" is caught here: 2 * 16 + 15 = 47 is "/".
          if (decoded == '/' || decoded == '\0') return std::nullopt;
          out.push_back(decoded);
          // Together with the loop's ++i this steps over both digits.
          i += 2;
          continue;
        }
      }
      // A "%" without two hex digits behind it also lands here, so "100%" stays "100%".
      out.push_back(segment[i]);
    }
  }
  // No segments at all means the root directory.
  if (out.empty()) out.push_back('/');
  return out;
}

}  // namespace qv::core
