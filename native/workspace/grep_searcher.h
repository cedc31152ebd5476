// The line searcher: reads a file whole (the engine never hands it files over
// 5 MiB), removes or decodes a byte-order mark, finds matching lines (or, in
// multi-line mode, blocks of lines) and hands matches and context lines to a
// sink in file order. Binary files are searched like any other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "workspace/grep_matcher.h"

namespace qv::workspace {

class SearchSink {
 public:
  virtual ~SearchSink() = default;
  // `bytes` is the line (or block of lines) with its terminator. Answer false
  // to stop searching the file.
  virtual bool on_match(std::uint64_t line_number, std::string_view bytes) = 0;
  virtual bool on_context(std::uint64_t line_number, std::string_view bytes) = 0;
};

struct SearcherSettings {
  bool multiline = false;
  std::uint64_t before_context = 0;
  std::uint64_t after_context = 0;
  bool stop_at_first_match = false;
};

// Text as searched: a UTF-16 file with a byte-order mark transcoded to UTF-8,
// a UTF-8 byte-order mark removed, anything else unchanged.
std::string_view decode_bom(std::string_view raw, std::string& scratch);

// Counts the matches of `text`; with a sink, hands it every match and the
// context lines around them.
std::uint64_t search_text(const GrepMatcher& matcher, std::string_view text, const SearcherSettings& settings,
                          SearchSink* sink);

// A reusable read buffer for whole files.
class FileReader {
 public:
  // Reads the open descriptor to its end; false on a read error.
  bool read_all(int fd, std::size_t size_hint);
  std::string_view data() const { return {buf_.get(), size_}; }

 private:
  std::unique_ptr<char[]> buf_;
  std::size_t cap_ = 0;
  std::size_t size_ = 0;
};

}  // namespace qv::workspace
