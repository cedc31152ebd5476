#include "workspace/grep_matcher.h"

#include <re2/re2.h>
#include <unicode/uniset.h>
#include <unicode/uchar.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "workspace/search_utf8.h"

namespace qv::workspace {

namespace {

std::string ranges_of(const icu::UnicodeSet& set) {
  std::string out;
  char buf[32];
  for (int32_t i = 0; i < set.getRangeCount(); ++i) {
    UChar32 a = set.getRangeStart(i), b = set.getRangeEnd(i);
    if (a == b) std::snprintf(buf, sizeof buf, "\\x{%X}", static_cast<unsigned>(a));
    else std::snprintf(buf, sizeof buf, "\\x{%X}-\\x{%X}", static_cast<unsigned>(a), static_cast<unsigned>(b));
    out += buf;
  }
  return out;
}

struct PerlClass {
  std::string positive;  // class body (ranges), no brackets
  std::string negative;
};

PerlClass make_class(const char* pattern) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeSet set(icu::UnicodeString::fromUTF8(pattern), status);
  icu::UnicodeSet neg(set);
  neg.complement();
  neg.remove(0xD800, 0xDFFF);
  set.remove(0xD800, 0xDFFF);
  return PerlClass{ranges_of(set), ranges_of(neg)};
}

const PerlClass& perl_class(char c) {
  static const PerlClass w = make_class("[\\p{Alphabetic}\\p{M}\\p{Nd}\\p{Pc}\\p{Join_Control}]");
  static const PerlClass d = make_class("[\\p{Nd}]");
  static const PerlClass s = make_class("[\\p{White_Space}]");
  switch (c) {
    case 'w': case 'W': return w;
    case 'd': case 'D': return d;
    default: return s;
  }
}

// A pattern without any of these is a plain literal.
bool has_meta(std::string_view p) { return p.find_first_of("\\.+*?()|[]{}^$#&-~") != std::string_view::npos; }

std::string caret_text(std::string_view pattern, std::size_t at, std::size_t len, const std::string& message) {
  std::string out = "regex parse error:\n";
  if (pattern.find('\n') == std::string_view::npos) {
    out += "    ";
    out += lossy_utf8(pattern);
    out += "\n    ";
    std::size_t col = count_scalars(lossy_utf8(pattern.substr(0, std::min(at, pattern.size()))));
    out += std::string(col, ' ');
    std::size_t width = std::max<std::size_t>(1, count_scalars(lossy_utf8(pattern.substr(std::min(at, pattern.size()), len))));
    out += std::string(width, '^');
    out += "\n";
  } else {
    std::size_t line = 1, i = 0;
    while (i <= pattern.size()) {
      std::size_t j = pattern.find('\n', i);
      if (j == std::string_view::npos) j = pattern.size();
      out += "    " + std::to_string(line++) + ": " + lossy_utf8(pattern.substr(i, j - i)) + "\n";
      i = j + 1;
    }
  }
  out += "error: " + message;
  return out;
}

// What one pass over the pattern's groups finds. Escapes and character
// classes are skipped, so only real group parentheses count.
struct GroupScan {
  std::size_t unclosed = 0;                      // the innermost '(' left open
  std::size_t unopened = std::string_view::npos;  // the first ')' that closes nothing
  std::size_t too_deep = std::string_view::npos;  // the first '(' past kRegexNestLimit
};

GroupScan scan_groups(std::string_view p) {
  GroupScan out;
  std::vector<std::size_t> open;
  bool in_class = false;
  for (std::size_t i = 0; i < p.size(); ++i) {
    char c = p[i];
    if (c == '\\') {
      ++i;
      continue;
    }
    if (in_class) {
      if (c == ']') in_class = false;
      continue;
    }
    if (c == '[') {
      in_class = true;
      if (i + 1 < p.size() && p[i + 1] == '^') ++i;
      if (i + 1 < p.size() && p[i + 1] == ']') ++i;
    } else if (c == '(') {
      open.push_back(i);
      if (open.size() > kRegexNestLimit && out.too_deep == std::string_view::npos) out.too_deep = i;
    } else if (c == ')') {
      if (!open.empty()) open.pop_back();
      else if (out.unopened == std::string_view::npos) out.unopened = i;
    }
  }
  if (!open.empty()) out.unclosed = open.back();
  return out;
}

std::string describe_re2_error(const re2::RE2& re, std::string_view pattern) {
  const std::string& arg = re.error_arg();
  std::size_t at = arg.empty() ? std::string::npos : pattern.find(arg);
  std::size_t len = arg.size();
  std::string message;
  switch (re.error_code()) {
    case re2::RE2::ErrorMissingParen:
      at = scan_groups(pattern).unclosed;
      len = 1;
      message = "unclosed group";
      break;
    case re2::RE2::ErrorUnexpectedParen:
      at = scan_groups(pattern).unopened;
      len = 1;
      message = "unopened group";
      break;
    case re2::RE2::ErrorMissingBracket: message = "unclosed character class"; break;
    case re2::RE2::ErrorBadCharRange: message = "invalid character class range"; break;
    case re2::RE2::ErrorBadCharClass: message = "invalid character class"; break;
    case re2::RE2::ErrorTrailingBackslash: message = "incomplete escape sequence, reached end of pattern prematurely"; break;
    case re2::RE2::ErrorRepeatArgument: message = "repetition operator missing expression"; break;
    case re2::RE2::ErrorRepeatSize: message = "invalid repetition count"; break;
    case re2::RE2::ErrorRepeatOp: message = "invalid repetition operator"; break;
    case re2::RE2::ErrorBadEscape:
      message = arg.size() == 2 && arg[1] >= '1' && arg[1] <= '9' ? "backreferences are not supported"
                                                                   : "unrecognized escape sequence";
      break;
    case re2::RE2::ErrorBadPerlOp:
      message = arg.starts_with("(?=") || arg.starts_with("(?!") || arg.starts_with("(?<=") || arg.starts_with("(?<!")
                    ? "look-around, including look-ahead and look-behind, is not supported"
                    : "unrecognized flag or group syntax";
      break;
    case re2::RE2::ErrorBadNamedCapture: message = "invalid capture group name"; break;
    case re2::RE2::ErrorPatternTooLarge: return "compiled regex exceeds size limit";
    default: message = re.error(); break;
  }
  if (at == std::string::npos) {
    at = 0;
    len = pattern.size();
  }
  return caret_text(pattern, at, len, message);
}

re2::RE2::Options engine_options(bool case_insensitive) {
  re2::RE2::Options o;
  o.set_log_errors(false);
  o.set_case_sensitive(!case_insensitive);
  // Compiled program and lazy automaton together.
  o.set_max_mem(int64_t{104857600} + int64_t{1048576000});
  return o;
}

}  // namespace

std::string rewrite_perl_classes(std::string_view p) {
  std::string out;
  out.reserve(p.size());
  bool in_class = false;
  std::size_t i = 0;
  auto copy_braced = [&](std::size_t from) {
    // Copies "{...}" after an escape such as \p or \x.
    if (from < p.size() && p[from] == '{') {
      std::size_t close = p.find('}', from);
      if (close == std::string_view::npos) close = p.size() - 1;
      out.append(p.substr(from, close - from + 1));
      return close + 1;
    }
    return from;
  };
  while (i < p.size()) {
    char c = p[i];
    if (c == '\\' && i + 1 < p.size()) {
      char d = p[i + 1];
      if (std::strchr("wdsWDS", d)) {
        const PerlClass& pc = perl_class(d);
        bool neg = d >= 'A' && d <= 'Z';
        if (in_class) {
          out += neg ? pc.negative : pc.positive;
        } else {
          out += neg ? "[^" : "[";
          out += pc.positive;
          out += "]";
        }
        i += 2;
        continue;
      }
      if (d == 'Q') {
        std::size_t end = p.find("\\E", i + 2);
        std::size_t stop = end == std::string_view::npos ? p.size() : end + 2;
        out.append(p.substr(i, stop - i));
        i = stop;
        continue;
      }
      out.push_back(c);
      out.push_back(d);
      i += 2;
      if (d == 'p' || d == 'P' || d == 'x') i = copy_braced(i);
      continue;
    }
    if (in_class) {
      if (c == '[' && i + 1 < p.size() && p[i + 1] == ':') {
        std::size_t close = p.find(":]", i + 2);
        if (close != std::string_view::npos) {
          out.append(p.substr(i, close + 2 - i));
          i = close + 2;
          continue;
        }
      }
      if (c == ']') in_class = false;
      out.push_back(c);
      ++i;
      continue;
    }
    out.push_back(c);
    ++i;
    if (c == '[') {
      in_class = true;
      if (i < p.size() && p[i] == '^') out.push_back(p[i++]);
      if (i < p.size() && p[i] == ']') out.push_back(p[i++]);
    }
  }
  return out;
}

GrepMatcher::GrepMatcher(GrepMatcher&&) noexcept = default;
GrepMatcher& GrepMatcher::operator=(GrepMatcher&&) noexcept = default;
GrepMatcher::~GrepMatcher() = default;

core::Result<GrepMatcher> GrepMatcher::compile(std::string_view pattern, bool case_insensitive, bool multiline) {
  GrepMatcher m;
  if (!case_insensitive && !has_meta(pattern)) {
    m.is_literal_ = true;
    m.literal_ = std::string(pattern);
    return m;
  }
  if (std::size_t at = scan_groups(pattern).too_deep; at != std::string_view::npos)
    return core::err(caret_text(pattern, at, 1,
                                "exceed the maximum number of nested parentheses/brackets (" +
                                    std::to_string(kRegexNestLimit) + ")"));
  auto opts = engine_options(case_insensitive);
  {
    // The pattern as written, so error positions refer to the user's text.
    re2::RE2 check(re2::StringPiece(pattern.data(), pattern.size()), opts);
    if (!check.ok()) return core::err(describe_re2_error(check, pattern));
  }
  std::string body = "(?:" + rewrite_perl_classes(pattern) + ")";
  m.line_by_line_ = !multiline && (pattern.find("\\A") != std::string_view::npos ||
                                   pattern.find("\\z") != std::string_view::npos);
  m.buffer_re_ = std::make_unique<re2::RE2>((multiline ? "(?ms)" : "(?m)") + body, opts);
  if (!m.buffer_re_->ok()) return core::err(describe_re2_error(*m.buffer_re_, pattern));
  if (!multiline) {
    m.line_re_ = std::make_unique<re2::RE2>(body, opts);
    if (!m.line_re_->ok()) return core::err(describe_re2_error(*m.line_re_, pattern));
  }
  return m;
}

bool GrepMatcher::find(std::string_view text, std::size_t from, std::size_t& start, std::size_t& end) const {
  if (from > text.size()) return false;
  if (is_literal_) {
    if (literal_.empty()) {
      start = end = from;
      return true;
    }
    const void* hit = ::memmem(text.data() + from, text.size() - from, literal_.data(), literal_.size());
    if (!hit) return false;
    start = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    end = start + literal_.size();
    return true;
  }
  re2::StringPiece sp(text.data(), text.size());
  re2::StringPiece m;
  if (!buffer_re_->Match(sp, from, text.size(), re2::RE2::UNANCHORED, &m, 1)) return false;
  start = static_cast<std::size_t>(m.data() - text.data());
  end = start + m.size();
  return true;
}

bool GrepMatcher::line_matches(std::string_view line) const {
  if (is_literal_)
    return literal_.empty() || ::memmem(line.data(), line.size(), literal_.data(), literal_.size()) != nullptr;
  return line_re_->Match(re2::StringPiece(line.data(), line.size()), 0, line.size(), re2::RE2::UNANCHORED,
                         nullptr, 0);
}

}  // namespace qv::workspace
