// The text of a search: a shared byte budget, the content-mode writer
// `GrepSink`, the one-line-per-file writers and the final trimming.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "workspace/grep_searcher.h"

namespace qv::workspace {

inline constexpr std::size_t kMaxLineChars = 1000;
inline constexpr std::string_view kLineTruncatedMarker = "\xE2\x80\xA6 [line truncated]";

// The output of one call and the bytes it may still grow by.
struct GrepOutput {
  std::string text;
  std::uint64_t budget = 0;

  // Appends `piece` when the budget allows it whole; false otherwise.
  bool append_charged(std::string_view piece);
};

// A match or context line as printed: lossy UTF-8, trailing "\r" and "\n"
// removed, cut to 1000 characters with a marker.
std::string printed_line_text(std::string_view bytes);

// Content mode, one per file: the file's header before its first line, then
// "<n>:" match lines and "<n>-" context lines.
class GrepSink : public SearchSink {
 public:
  GrepSink(std::string display_path, GrepOutput& out) : path_(std::move(display_path)), out_(out) {}

  bool on_match(std::uint64_t line_number, std::string_view bytes) override;
  bool on_context(std::uint64_t line_number, std::string_view bytes) override;

  std::uint64_t count() const { return count_; }
  bool stopped() const { return stopped_; }

 private:
  bool write(std::uint64_t line_number, char sep, std::string_view bytes);

  std::string path_;
  GrepOutput& out_;
  std::uint64_t count_ = 0;
  bool stopped_ = false;
  bool header_written_ = false;
};

// Removes every trailing Unicode white-space character.
void trim_trailing_whitespace(std::string& text);

}  // namespace qv::workspace
