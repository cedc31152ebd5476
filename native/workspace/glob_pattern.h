// Glob patterns compiled to matchers. Two flavours: the search glob ("*" and
// "?" also cross "/", a backslash is an ordinary character) and the ignore-file
// glob ("*" stays inside one component, a backslash escapes).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace re2 {
class RE2;
}

namespace qv::workspace {

struct GlobOptions {
  bool literal_separator = false;  // "*" and "?" do not match "/"
  bool backslash_escape = false;
};

// The pattern as an anchored regular expression, or the parser's description
// "error parsing glob '<glob>': <fault>".
core::Result<std::string> glob_to_regex(std::string_view glob, GlobOptions options);

class GlobMatcher {
 public:
  static core::Result<GlobMatcher> compile(std::string_view glob, GlobOptions options = {});

  GlobMatcher(GlobMatcher&&) noexcept;
  GlobMatcher& operator=(GlobMatcher&&) noexcept;
  ~GlobMatcher();

  // Whole-text match against a UTF-8 path with "/" separators.
  bool matches(std::string_view path) const;

  // For patterns of the form "**/<name>" or "**/*<suffix>" (and "*<suffix>"
  // without literal separators) the match only depends on the last component;
  // such matchers answer from the file name alone.
  bool needs_only_name() const { return kind_ == Kind::Name || kind_ == Kind::NameSuffix; }
  bool matches_name(std::string_view name) const;

 private:
  enum class Kind { Regex, Exact, Suffix, Name, NameSuffix, Everything };
  GlobMatcher() = default;
  Kind kind_ = Kind::Regex;
  std::string literal_;
  std::unique_ptr<re2::RE2> re_;
};

}  // namespace qv::workspace
