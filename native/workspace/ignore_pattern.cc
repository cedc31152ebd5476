#include "workspace/ignore_pattern.h"

#include <cstdint>

#include "core/utf8.h"

namespace qv::workspace {

namespace {

// Bytes that make a pattern more than literal text; braces are not among them.
bool is_glob_special(char c) { return c == '*' || c == '?' || c == '[' || c == '\\'; }

std::size_t literal_length(std::string_view p) {
  std::size_t n = 0;
  while (n < p.size() && !is_glob_special(p[n])) ++n;
  return n;
}

// Invalid bytes decode to values above the Unicode range, each equal only to
// itself, so they can never stand for "/" or a valid character.
constexpr char32_t kInvalidByteBase = 0x110000;

// One character of UTF-8 text starting at `i`; advances `i` past it.
// Overlong forms and surrogates are invalid, so nothing but the byte 0x2F
// ever decodes to "/".
char32_t next_char(std::string_view s, std::size_t& i) {
  core::Utf8Scalar c = core::utf8_decode_at(s, i);
  if (!c.valid) return kInvalidByteBase + static_cast<std::uint8_t>(s[i++]);
  i += c.length;
  return c.value;
}

// The bracket classes git knows, over ASCII only as git's own tables are.
enum PosixClass : unsigned {
  kAlnum = 1 << 0, kAlpha = 1 << 1, kBlank = 1 << 2, kCntrl = 1 << 3, kDigit = 1 << 4, kGraph = 1 << 5,
  kLower = 1 << 6, kPrint = 1 << 7, kPunct = 1 << 8, kSpace = 1 << 9, kUpper = 1 << 10, kXdigit = 1 << 11,
};

unsigned posix_class_named(std::string_view name) {
  static constexpr std::pair<std::string_view, unsigned> kNames[] = {
      {"alnum", kAlnum}, {"alpha", kAlpha}, {"blank", kBlank}, {"cntrl", kCntrl},
      {"digit", kDigit}, {"graph", kGraph}, {"lower", kLower}, {"print", kPrint},
      {"punct", kPunct}, {"space", kSpace}, {"upper", kUpper}, {"xdigit", kXdigit},
  };
  for (auto [n, v] : kNames)
    if (n == name) return v;
  return 0;
}

bool in_posix_class(unsigned cls, char32_t c) {
  if (c >= 0x80) return false;
  bool digit = c >= '0' && c <= '9', upper = c >= 'A' && c <= 'Z', lower = c >= 'a' && c <= 'z';
  bool graph = c >= 0x21 && c <= 0x7E;
  switch (cls) {
    case kAlnum: return digit || upper || lower;
    case kAlpha: return upper || lower;
    case kBlank: return c == ' ' || c == '\t';
    case kCntrl: return c < 0x20 || c == 0x7F;
    case kDigit: return digit;
    case kGraph: return graph;
    case kLower: return lower;
    case kPrint: return graph || c == ' ';
    case kPunct: return graph && !digit && !upper && !lower;
    // Vertical tab and form feed are not white space to git.
    case kSpace: return c == ' ' || c == '\t' || c == '\n' || c == '\r';
    case kUpper: return upper;
    case kXdigit: return digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  }
  return false;
}

}  // namespace

// Split consumes nothing: it goes on both to the next step and `jump` steps on.
enum class TokKind { Literal, Any, Star, DoubleStar, Class, Split };

struct ClassItem {
  char32_t lo = 0, hi = 0;  // a range; one character when lo == hi
  unsigned posix = 0;       // a "[:name:]" class instead, when non-zero
};

struct IgnorePattern::Token {
  TokKind kind = TokKind::Literal;
  char32_t ch = 0;
  std::size_t jump = 0;
  bool negated = false;
  std::vector<ClassItem> items;

  bool class_matches(char32_t c) const {
    bool hit = false;
    for (const auto& it : items)
      if (it.posix ? in_posix_class(it.posix, c) : (c >= it.lo && c <= it.hi)) {
        hit = true;
        break;
      }
    return hit != negated;
  }
};

namespace {

using Token = IgnorePattern::Token;

// Reads the class that starts at p[i] == '[' the way git does: the first
// member may be "]", "!" or "^" negates, "\" escapes, "a-z" is a range unless
// "-" comes first or last, "[:name:]" is a named class, and a "[:" without
// its ":]" is a plain "[". False when the class is unclosed or its name
// unknown: git then never matches the pattern.
bool read_class(std::string_view p, std::size_t& i, Token& t) {
  t.kind = TokKind::Class;
  ++i;
  if (i < p.size() && (p[i] == '!' || p[i] == '^')) {
    t.negated = true;
    ++i;
  }
  char32_t prev = 0;  // the last single member, 0 after a range or named class
  for (;;) {
    if (i >= p.size()) return false;
    if (p[i] == '\\') {
      if (++i >= p.size()) return false;
      char32_t c = next_char(p, i);
      t.items.push_back({c, c, 0});
      prev = c;
    } else if (p[i] == '-' && prev != 0 && i + 1 < p.size() && p[i + 1] != ']') {
      ++i;
      if (p[i] == '\\' && ++i >= p.size()) return false;
      char32_t hi = next_char(p, i);
      // The start was already taken as a member of its own, so "[z-a]"
      // matches "z" alone.
      t.items.push_back({prev, hi, 0});
      prev = 0;
    } else if (p[i] == '[' && i + 1 < p.size() && p[i + 1] == ':') {
      std::size_t s = i + 2;
      std::size_t close = p.find(']', s);
      if (close == std::string_view::npos) return false;
      if (close == s || p[close - 1] != ':') {
        t.items.push_back({'[', '[', 0});
        prev = '[';
        ++i;
      } else {
        unsigned cls = posix_class_named(p.substr(s, close - 1 - s));
        if (cls == 0) return false;
        t.items.push_back({0, 0, cls});
        prev = 0;
        i = close + 1;
      }
    } else {
      char32_t c = next_char(p, i);
      t.items.push_back({c, c, 0});
      prev = c;
    }
    if (i < p.size() && p[i] == ']') {
      ++i;
      return true;
    }
  }
}

// The pattern as a token program; nullopt when git would never match it.
// `p` starts where git's matcher starts, which decides whether a leading
// "**" stands at a folder boundary.
std::optional<std::vector<Token>> compile(std::string_view p) {
  std::vector<Token> out;
  std::size_t i = 0;
  while (i < p.size()) {
    Token t;
    switch (p[i]) {
      case '\\':
        // A trailing backslash escapes nothing and matches nothing.
        if (++i >= p.size()) return std::nullopt;
        t.ch = next_char(p, i);
        break;
      case '?':
        t.kind = TokKind::Any;
        ++i;
        break;
      case '*': {
        std::size_t j = i;
        while (j < p.size() && p[j] == '*') ++j;
        bool left = i == 0 || p[i - 1] == '/';
        bool right = j == p.size() || p[j] == '/' || (p[j] == '\\' && j + 1 < p.size() && p[j + 1] == '/');
        if (j - i >= 2 && left && right) {
          // "**/" is "(anything/)?": where it starts, the "/" and all may be
          // skipped; once it has taken text, the "/" must follow.
          if (j < p.size() && p[j] == '/') {
            Token split;
            split.kind = TokKind::Split;
            split.jump = 3;
            out.push_back(std::move(split));
          }
          t.kind = TokKind::DoubleStar;
        } else {
          t.kind = TokKind::Star;
        }
        i = j;
        break;
      }
      case '[':
        if (!read_class(p, i, t)) return std::nullopt;
        break;
      default: t.ch = next_char(p, i);
    }
    out.push_back(std::move(t));
  }
  return out;
}

// Runs the program over the text as a set of positions, so no pattern can
// take more than (tokens x characters) steps. "*", "?" and classes never
// consume a "/"; "**" consumes anything.
bool run(const std::vector<Token>& prog, std::string_view text) {
  const std::size_t n = prog.size();
  thread_local std::vector<unsigned char> cur, nxt;
  auto close = [&](std::vector<unsigned char>& set) {
    for (std::size_t k = 0; k < n; ++k) {
      if (!set[k]) continue;
      TokKind kind = prog[k].kind;
      if (kind == TokKind::Star || kind == TokKind::DoubleStar || kind == TokKind::Split) set[k + 1] = 1;
      if (kind == TokKind::Split) set[k + prog[k].jump] = 1;
    }
  };
  cur.assign(n + 1, 0);
  cur[0] = 1;
  close(cur);
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = next_char(text, i);
    nxt.assign(n + 1, 0);
    bool alive = false;
    for (std::size_t k = 0; k < n; ++k) {
      if (!cur[k]) continue;
      const Token& t = prog[k];
      std::size_t to = k + 1;
      bool step = false;
      switch (t.kind) {
        case TokKind::Literal: step = c == t.ch; break;
        case TokKind::Any: step = c != '/'; break;
        case TokKind::Class: step = c != '/' && t.class_matches(c); break;
        case TokKind::Star:
          step = c != '/';
          to = k;
          break;
        case TokKind::DoubleStar:
          step = true;
          to = k;
          break;
        case TokKind::Split: break;
      }
      if (step) nxt[to] = alive = true;
    }
    if (!alive) return false;
    close(nxt);
    cur.swap(nxt);
  }
  return cur[n] != 0;
}

}  // namespace

std::string_view trim_ignore_line(std::string_view line) {
  std::size_t end = line.size();
  std::size_t first_trailing_space = std::string_view::npos;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == ' ') {
      if (first_trailing_space == std::string_view::npos) first_trailing_space = i;
      continue;
    }
    // A backslash takes the next byte with it, so "\ " keeps its space and
    // "\\ " does not.
    if (line[i] == '\\' && ++i >= line.size()) return line;
    first_trailing_space = std::string_view::npos;
  }
  if (first_trailing_space != std::string_view::npos) end = first_trailing_space;
  return line.substr(0, end);
}

IgnorePattern::IgnorePattern() = default;
IgnorePattern::IgnorePattern(IgnorePattern&&) noexcept = default;
IgnorePattern& IgnorePattern::operator=(IgnorePattern&&) noexcept = default;
IgnorePattern::~IgnorePattern() = default;

std::optional<IgnorePattern> IgnorePattern::parse(std::string_view p) {
  IgnorePattern r;
  if (p.starts_with('!')) {
    r.negated_ = true;
    p.remove_prefix(1);
  }
  if (p.ends_with('/')) {
    r.dir_only_ = true;
    p.remove_suffix(1);
  }
  if (p.empty()) return std::nullopt;
  r.name_only_ = p.find('/') == std::string_view::npos;
  if (!r.name_only_) {
    // Matched against the whole path: a leading "/" only anchors, and the
    // literal head is compared as text before the rest is matched. git's
    // matcher starts after that head, so a "**" right behind it counts as
    // standing at a folder boundary ("a/b**/c" ignores "a/bc").
    if (p.starts_with('/')) p.remove_prefix(1);
    std::size_t head = literal_length(p);
    r.prefix_ = p.substr(0, head);
    p.remove_prefix(head);
    if (p.empty()) {
      r.fast_ = Fast::Exact;
      return r;
    }
  } else if (literal_length(p) == p.size()) {
    r.fast_ = Fast::Exact;
    r.literal_ = p;
    return r;
  } else if (p.front() == '*' && literal_length(p.substr(1)) == p.size() - 1) {
    r.fast_ = Fast::Suffix;
    r.literal_ = p.substr(1);
    return r;
  }
  auto prog = compile(p);
  if (!prog) return std::nullopt;
  r.program_ = std::move(*prog);
  return r;
}

bool IgnorePattern::matches(std::string_view rel, std::string_view name) const {
  std::string_view text = name;
  if (!name_only_) {
    if (!rel.starts_with(prefix_)) return false;
    text = rel.substr(prefix_.size());
  }
  switch (fast_) {
    case Fast::Exact: return text == literal_;
    case Fast::Suffix: return text.ends_with(literal_);
    case Fast::Program: return run(program_, text);
  }
  return false;
}

}  // namespace qv::workspace
