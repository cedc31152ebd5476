// The search pattern compiled for the line searcher: RE2 with Perl classes
// made Unicode-aware, or a plain byte literal when the pattern has no
// meta characters and case matters. RE2's "\b" is ASCII-only.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"

namespace re2 {
class RE2;
}

namespace qv::workspace {

// Largest group nesting a pattern may have.
inline constexpr std::size_t kRegexNestLimit = 250;

// "\w \d \s" and their negations (inside classes too) replaced by the Unicode
// classes they stand for.
std::string rewrite_perl_classes(std::string_view pattern);

class GrepMatcher {
 public:
  // The description of a refused pattern: several lines beginning
  // "regex parse error:", the pattern and a caret under the fault.
  static core::Result<GrepMatcher> compile(std::string_view pattern, bool case_insensitive, bool multiline);

  GrepMatcher(GrepMatcher&&) noexcept;
  GrepMatcher& operator=(GrepMatcher&&) noexcept;
  ~GrepMatcher();

  // Leftmost match in text at or after `from`. In line mode "^" and "$" match
  // at line breaks, so every match inside one line is a match of that line;
  // a match that spans a break must be confirmed with `line_matches`.
  bool find(std::string_view text, std::size_t from, std::size_t& start, std::size_t& end) const;

  // Line mode: whether the line (terminator removed) holds a match.
  bool line_matches(std::string_view line) const;

  // True when matches found in a whole buffer may not be matches of a single
  // line at all (patterns anchored to the text with \A or \z); such patterns
  // are searched line by line.
  bool line_by_line() const { return line_by_line_; }

 private:
  GrepMatcher() = default;
  std::string literal_;
  bool is_literal_ = false;
  bool line_by_line_ = false;
  std::unique_ptr<re2::RE2> buffer_re_;
  std::unique_ptr<re2::RE2> line_re_;
};

}  // namespace qv::workspace
