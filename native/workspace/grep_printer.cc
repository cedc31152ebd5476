/*
 * Turns matches and context lines into text under one byte budget. GrepSink builds each line with
 * printed_line_text and offers it to GrepOutput, which takes a piece whole or refuses it. Once a
 * piece is refused the sink stays stopped, and its false answer travels back to the searcher as
 * the signal to leave the file.
 */
#include "workspace/grep_printer.h"

#include "workspace/search_utf8.h"

namespace qv::workspace {

// The size is compared before subtracting because budget is unsigned and would wrap. With 5 bytes
// left, a 6-byte piece changes neither text nor budget.
bool GrepOutput::append_charged(std::string_view piece) {
  if (budget < piece.size()) return false;
  budget -= piece.size();
  text.append(piece);
  return true;
}

std::string printed_line_text(std::string_view bytes) {
  std::string s = lossy_utf8(bytes);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  // A line never has more characters than bytes, so the cheap size test spares short lines the
  // count; 600 two-byte characters are 1200 bytes and stay whole.
  if (s.size() > kMaxLineChars && count_scalars(s) > kMaxLineChars) {
    s.resize(scalar_prefix_bytes(s, kMaxLineChars));
    s.append(kLineTruncatedMarker);
  }
  return s;
}

// Counted before writing, so a match that no longer fits is still part of count().
bool GrepSink::on_match(std::uint64_t line_number, std::string_view bytes) {
  ++count_;
  return write(line_number, ':', bytes);
}

bool GrepSink::on_context(std::uint64_t line_number, std::string_view bytes) {
  return write(line_number, '-', bytes);
}

bool GrepSink::write(std::uint64_t line_number, char sep, std::string_view bytes) {
  if (stopped_) return false;
  if (!header_written_) {
    std::string header = path_ + "\n";
    if (!out_.append_charged(header)) {
      stopped_ = true;
      return false;
    }
    header_written_ = true;
  }
  std::string line = std::to_string(line_number);
  line.push_back(sep);
  line += printed_line_text(bytes);
  line.push_back('\n');
  if (!out_.append_charged(line)) {
    stopped_ = true;
    return false;
  }
  return true;
}

namespace {

// Length of the white-space character that ends `s`, or 0.
std::size_t trailing_space_len(std::string_view s) {
  if (s.empty()) return 0;
  unsigned char c = static_cast<unsigned char>(s.back());
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (c < 0x80) return 0;
  // Steps back over at most three continuation bytes to the lead byte, so the whole last character
  // is compared.
  std::size_t i = s.size() - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80 && s.size() - i < 4) --i;
  std::string_view tail = s.substr(i);
  static constexpr std::string_view kSpaces[] = {
      "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
      "\xE3\x80\x80"};
  for (auto sp : kSpaces)
    if (tail == sp) return tail.size();
  // U+2000..U+200A
  if (tail.size() == 3 && tail[0] == '\xE2' && tail[1] == '\x80' && static_cast<unsigned char>(tail[2]) >= 0x80 &&
      static_cast<unsigned char>(tail[2]) <= 0x8A)
    return 3;
  return 0;
}

}  // namespace

void trim_trailing_whitespace(std::string& text) {
  while (std::size_t n = trailing_space_len(text)) text.resize(text.size() - n);
}

}  // namespace qv::workspace
