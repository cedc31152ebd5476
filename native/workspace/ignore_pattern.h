// One pattern line of an ignore file, read and matched as git reads it:
// "!" negates, a trailing "/" restricts it to folders, a pattern without any
// other "/" matches the last component at any depth, one with a "/" matches
// the whole path below the rules' folder ("*", "?" and classes never cross a
// "/"; "**" does when it stands between slashes). Braces are literal.
//
// One deliberate difference from git: "?", a class and a range match one
// UTF-8 character where git matches one byte, so "?.txt" ignores "é.txt".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::workspace {

// The pattern text of one ignore-file line: trailing spaces removed unless
// escaped by a backslash, tabs and other white space kept.
std::string_view trim_ignore_line(std::string_view line);

class IgnorePattern {
 public:
  // The pattern of a trimmed, non-empty, non-comment line; nullopt when it
  // can never match anything (an unclosed class, an unknown "[:name:]", a
  // trailing backslash, an empty pattern).
  static std::optional<IgnorePattern> parse(std::string_view pattern);

  IgnorePattern(IgnorePattern&&) noexcept;
  IgnorePattern& operator=(IgnorePattern&&) noexcept;
  ~IgnorePattern();

  bool negated() const { return negated_; }
  bool dir_only() const { return dir_only_; }

  // `rel` is the path relative to the rules' folder, `name` its last part.
  bool matches(std::string_view rel, std::string_view name) const;

  struct Token;  // one step of the compiled pattern, defined by the matcher

 private:
  IgnorePattern();
  enum class Fast { Program, Exact, Suffix };
  bool negated_ = false;
  bool dir_only_ = false;
  bool name_only_ = false;
  std::string prefix_;  // literal text the whole path must start with
  Fast fast_ = Fast::Program;
  std::string literal_;  // the text of Exact and Suffix
  std::vector<Token> program_;
};

}  // namespace qv::workspace
