/*
 * Turns URL text into a Url record and back, and compares origins. parse_url cleans the input and
 * hands it to Parser, whose run() feeds one byte at a time to step(), which switches on state_ and
 * fills url_ in place. Host text collected on the way goes through parse_host, which tells IPv6,
 * opaque, IPv4 and domain hosts apart and stores the canonical text. A step may move the read
 * position back so that the next state sees the same byte, so the order of position and state
 * changes matters. The serializers and Url accessors join the stored parts without encoding again,
 * relying on the parser having done so.
 */
#include "core/url.h"

#include <cstdio>
#include <utility>

#include "core/url_idna.h"

namespace qv::core {
namespace {

// Bare reasons without the common prefix. Parser::step hands them out as string_views, which is
// sound because they refer to literals with static lifetime; url_error adds the prefix once.
constexpr std::string_view kNoBase = "relative URL without a base";
constexpr std::string_view kOpaqueBase = "relative URL with a cannot-be-a-base base";
constexpr std::string_view kEmptyHost = "empty host";
constexpr std::string_view kBadPort = "invalid port number";
constexpr std::string_view kBadIpv4 = "invalid IPv4 address";
constexpr std::string_view kBadIpv6 = "invalid IPv6 address";
constexpr std::string_view kBadDomainChar = "invalid domain character";

Err url_error(std::string_view reason) {
  std::string text(kUrlErrorPrefix);
  text += reason;
  return err(std::move(text));
}

// ---- character classes and percent-encoding -------------------------------

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Needs a character that is_hex accepted. Setting bit 0x20 folds upper case to lower: 'B' (0x42)
// becomes 'b' (0x62), giving 1 + 10 = 11.
int hex_value(int c) {
  if (is_digit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// The enumerator values index kEncodeTables, so the order here and the order of the tables there
// must stay the same.
enum class EncodeSet : std::uint8_t { kC0, kFragment, kQuery, kSpecialQuery, kPath, kUserinfo };

using AsciiTable = std::array<bool, 128>;

// Builds the table of ASCII bytes to escape. The sets grow by stages and return early: kFragment
// branches off first because it has the backtick but not '#', while kPath and kUserinfo build on
// the query characters. '%' is in no set, so escapes already present in the input pass through
// instead of becoming "%25".
constexpr AsciiTable make_table(EncodeSet set) {
  AsciiTable t{};
  for (int c = 0; c < 0x20; ++c) t[c] = true;
  t[0x7F] = true;
  auto add = [&t](std::string_view chars) {
    for (char c : chars) t[static_cast<unsigned char>(c)] = true;
  };
  if (set == EncodeSet::kC0) return t;
  if (set == EncodeSet::kFragment) {
    add(" \"<>`");
    return t;
  }
  add(" \"#<>");
  if (set == EncodeSet::kQuery) return t;
  if (set == EncodeSet::kSpecialQuery) {
    add("'");
    return t;
  }
  add("?`{}");
  if (set == EncodeSet::kPath) return t;
  add("/:;=@[\\]^|");
  return t;
}

// Computed at compile time; a new EncodeSet value needs both an entry here and a larger array
// size.
constexpr std::array<AsciiTable, 6> kEncodeTables = {
    make_table(EncodeSet::kC0),    make_table(EncodeSet::kFragment),
    make_table(EncodeSet::kQuery), make_table(EncodeSet::kSpecialQuery),
    make_table(EncodeSet::kPath),  make_table(EncodeSet::kUserinfo),
};

void percent_encode_byte(std::string& out, unsigned char b) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(kHex[b >> 4]);
  out.push_back(kHex[b & 0x0F]);
}

// Input is UTF-8, so encoding code point by code point is encoding every
// byte of a non-ASCII code point.
void append_encoded(std::string& out, unsigned char b, EncodeSet set) {
  // The order of the test matters: bytes from 0x80 up are caught first, because the tables have
  // only 128 entries.
  if (b >= 0x80 || kEncodeTables[static_cast<std::size_t>(set)][b]) {
    percent_encode_byte(out, b);
  } else {
    out.push_back(static_cast<char>(b));
  }
}

void append_encoded(std::string& out, std::string_view s, EncodeSet set) {
  for (char c : s) append_encoded(out, static_cast<unsigned char>(c), set);
}

// Lenient decoding: a '%' not followed by two hex digits is copied as it is, so "%4" and "%zz"
// stay unchanged while "%41" becomes "A". The result may hold arbitrary bytes, including NUL.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
      out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Characters that may not stand in an opaque host. '%' is absent, so escapes in such a host are
// accepted and kept.
bool is_forbidden_host_char(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// Stricter than the opaque host test. Domains are checked after percent-decoding, so a '%' still
// present here was not part of a valid escape or came out of one.
bool is_forbidden_domain_char(unsigned char c) {
  return is_forbidden_host_char(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// ---- IPv4 ------------------------------------------------------------------

// Value of one dotted part in decimal, 0x-hex or 0-octal; saturates far
// above 2^32 so that overflow is still a failure later. nullopt: not a number.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  // An empty part is not a number, but a bare "0x" is: its prefix is removed, the loop sees
  // nothing and the value is 0. A single "0" is too short for the octal branch and stays decimal.
  // So "0x7f" gives 127, "010" gives 8 and "08" gives nullopt.
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  // Clamping after each digit keeps the next multiplication far from 64-bit overflow: at most 2^40
  // * 16 + 15. A clamped value still exceeds the largest limit in parse_ipv4, 2^32, so long digit
  // strings are rejected there instead of wrapping round to a valid address.
  constexpr std::uint64_t kSaturated = 1ULL << 40;
  std::uint64_t value = 0;
  for (char c : s) {
    int d = -1;
    if (radix == 16 && is_hex(c)) d = hex_value(c);
    if (radix == 10 && is_digit(c)) d = c - '0';
    if (radix == 8 && c >= '0' && c <= '7') d = c - '0';
    if (d < 0) return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
    if (value > kSaturated) value = kSaturated;
  }
  return value;
}

// Always returns at least one element, so callers may use back() without a check. Empty input
// gives one empty part, and "a." gives "a" and "". The views point into `s`, which must outlive
// them.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// Decides whether a domain has to be read as IPv4. Only the last label counts, after dropping one
// trailing dot, so "a.1." qualifies.
bool ends_in_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty()) {
    bool digits = true;
    for (char c : last) digits = digits && is_digit(c);
    if (digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

// Accepts one to four parts, where the last one fills all the bytes the others leave. For "1.2.3"
// the limit is 1 << 16, and the sum is 3 + (1 << 24) + (2 << 16), which is 1.2.0.3. The leading
// parts must each fit in one byte.
std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
  auto parts = split_dots(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  const std::uint64_t limit = 1ULL << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t ipv4 = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(ipv4);
}

std::string serialize_ipv4(std::uint32_t address) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", address >> 24, (address >> 16) & 0xFF,
                (address >> 8) & 0xFF, address & 0xFF);
  return buf;
}

// ---- IPv6 ------------------------------------------------------------------

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
  // Starts zeroed, which supplies the zeros that "::" stands for and the base for the byte-wise
  // sums in the IPv4 part.
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  // Index of the first piece after "::", or empty when there was none. It doubles as the flag that
  // rejects a second "::".
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  auto at = [&](std::size_t i) -> int {
    return i < input.size() ? static_cast<unsigned char>(input[i]) : -1;
  };

  // A leading colon is only legal as half of "::". Both are consumed here because the loop below
  // treats a colon at the start of a piece as the second half of "::".
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != -1) {
    // Checked before anything is read, so address[piece] stays in range for the rest of the pass.
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      // The first colon was consumed after the previous piece, so this one completes "::". The
      // elided run takes one piece here, which means "::" always stands for at least one zero
      // piece.
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && is_hex(at(p))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // Trailing dotted IPv4 part, filling two pieces.
      if (length == 0) return std::nullopt;
      // The digits just read as hex were really the first decimal number, so go back and read them
      // again.
      p -= length;
      // The dotted part fills two pieces, so at most six may come before it.
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != -1) {
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (!is_digit(at(p))) return std::nullopt;
        int ipv4_piece = -1;
        while (is_digit(at(p))) {
          const int number = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            // A digit after a leading zero, as in "01", is refused; unlike parse_ipv4, this form
            // has no octal.
            return std::nullopt;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon at the end, as in "1:", has no piece after it. "1::" passes, since the next
      // character is the second colon.
      if (at(p) == -1) return std::nullopt;
    } else if (at(p) != -1) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  // Moves the pieces read after "::" to the end, last one first. For "1::2", compress is 2 and
  // piece is 3, so one swap exchanges address[7] with address[2], giving 1:0:0:0:0:0:0:2. Without
  // "::", exactly eight pieces must have been read.
  if (compress) {
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces becomes "::".
  std::size_t best_start = 8;
  // Starting at 1 with a strict comparison below means a lone zero piece is not compressed and
  // that the earlier of two equal runs wins. A best_start still at 8 matches no index in the
  // output loop.
  std::size_t best_len = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_len) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (i == best_start) {
      // A preceding piece has already written its own colon, so only one more is needed.
      // 1:0:0:0:0:0:0:2 is written as "1:", then ":", then "2", giving "[1::2]".
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char buf[8];
    std::snprintf(buf, sizeof buf, "%x", address[i]);
    out += buf;
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

// ---- hosts -----------------------------------------------------------------

Result<Host> parse_opaque_host(std::string_view input) {
  // Opaque hosts are neither decoded nor lower-cased; they are only checked and then escaped with
  // the smallest set. Empty input gives an opaque host with empty text, though the host state sets
  // an empty host itself and does not call this for one.
  for (char c : input)
    if (is_forbidden_host_char(static_cast<unsigned char>(c))) return url_error(kBadDomainChar);
  Host host;
  host.kind = HostKind::kOpaque;
  append_encoded(host.text, input, EncodeSet::kC0);
  return host;
}

// The order of the cases matters. Brackets are tested first because IPv6 is allowed for both
// special and other schemes; the split on `special` comes next, so a dotted number is only read as
// IPv4 for special schemes.
Result<Host> parse_host(std::string_view input, bool special) {
  Host host;
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return url_error(kBadIpv6);
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return url_error(kBadIpv6);
    host.kind = HostKind::kIpv6;
    host.ipv6 = *address;
    host.text = serialize_ipv6(*address);
    return host;
  }
  if (!special) return parse_opaque_host(input);

  // Decoding comes before the checks, so that "ex%61mple" is handled as "example" and an escaped
  // delimiter such as "%2F" is judged as the '/' it stands for.
  auto ascii = domain_to_ascii(percent_decode(input));
  if (!ascii) return url_error(ascii.error());
  if (ascii->empty()) return url_error(kEmptyHost);
  for (char c : *ascii)
    if (is_forbidden_domain_char(static_cast<unsigned char>(c))) return url_error(kBadDomainChar);
  if (ends_in_number(*ascii)) {
    auto address = parse_ipv4(*ascii);
    if (!address) return url_error(kBadIpv4);
    host.kind = HostKind::kIpv4;
    host.ipv4 = *address;
    host.text = serialize_ipv4(*address);
    return host;
  }
  host.kind = HostKind::kDomain;
  host.text = std::move(*ascii);
  return host;
}

// ---- path helpers ----------------------------------------------------------

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && s[1] == ':';
}

// True only if the drive letter is a whole segment: "C:" and "C|/x" match, "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Ignores ASCII case in `a` only; `lower` must already be in lower case.
bool ieq(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != lower[i]) return false;
  return true;
}

bool is_single_dot(std::string_view s) { return s == "." || ieq(s, "%2e"); }

// The escaped spellings count too. Path bytes are not decoded, so "%2E%2e" would otherwise be
// stored as an ordinary segment.
bool is_double_dot(std::string_view s) {
  return s == ".." || ieq(s, ".%2e") || ieq(s, "%2e.") || ieq(s, "%2e%2e");
}

void shorten_path(Url& url) {
  if (url.scheme == "file" && url.path.size() == 1 &&
      is_normalized_windows_drive_letter(url.path[0])) {
    return;
  }
  if (!url.path.empty()) url.path.pop_back();
}

// ---- the state machine -----------------------------------------------------

enum class State : std::uint8_t {
  kSchemeStart,
  kScheme,
  kNoScheme,
  kSpecialRelativeOrAuthority,
  kPathOrAuthority,
  kRelative,
  kRelativeSlash,
  kSpecialAuthoritySlashes,
  kSpecialAuthorityIgnoreSlashes,
  kAuthority,
  kHost,
  kPort,
  kFile,
  kFileSlash,
  kFileHost,
  kPathStart,
  kPath,
  kOpaquePath,
  kQuery,
  kFragment,
};

// Outside the range of a byte, so at() can report the end without clashing with a NUL in the
// input.
constexpr int kEof = -1;

// Leading/trailing C0 controls and spaces go, tabs and newlines anywhere.
std::string preprocess(std::string_view raw) {
  std::size_t begin = 0;
  std::size_t end = raw.size();
  while (begin < end && static_cast<unsigned char>(raw[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(raw[end - 1]) <= 0x20) --end;
  std::string out;
  out.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    const char c = raw[i];
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}

// Good for one run, since run() moves url_ out. `base` is only pointed to and must outlive the
// parser; what is needed from it is copied into url_.
class Parser {
 public:
  Parser(std::string input, const Url* base) : input_(std::move(input)), base_(base) {}

  // The loop's ++p_ follows every step that does not end the run. A step that wants the same byte
  // read again therefore uses --p_, and one that wants a restart sets p_ to -1. The end is itself
  // passed to step() as kEof, which lets each state flush what it has buffered.
  Result<Url> run() {
    const auto end = static_cast<std::ptrdiff_t>(input_.size());
    for (;; ++p_) {
      auto failure = step(at(p_));
      if (failure) return url_error(*failure);
      // Steps move the pointer back to re-read a code point, or to -1 to
      // start over; only a pointer at the end finishes.
      if (p_ >= end) break;
    }
    return std::move(url_);
  }

 private:
  int at(std::ptrdiff_t i) const {
    return (i >= 0 && static_cast<std::size_t>(i) < input_.size())
               ? static_cast<unsigned char>(input_[static_cast<std::size_t>(i)])
               : kEof;
  }
  std::string_view remaining_from(std::ptrdiff_t i) const {
    const auto u = static_cast<std::size_t>(i);
    return u < input_.size() ? std::string_view(input_).substr(u) : std::string_view();
  }
  // Depends on url_.scheme, so it gives a useful answer only once a state has set the scheme;
  // is_slash inherits this.
  bool special() const { return is_special_scheme(url_.scheme); }
  bool is_slash(int c) const { return c == '/' || (special() && c == '\\'); }

  void copy_authority_from_base() {
    url_.username = base_->username;
    url_.password = base_->password;
    url_.host = base_->host;
    url_.port = base_->port;
  }

  // Returns a failure reason, or nullopt to go on.
  std::optional<std::string_view> step(int c) {
    // The states from kRelative on that read base_ without a null check are entered only after a
    // check in kScheme or kNoScheme. The file states can be reached without a base and test it
    // themselves.
    switch (state_) {
      case State::kSchemeStart:
        if (is_alpha(c)) {
          buffer_.push_back(ascii_lower(static_cast<char>(c)));
          state_ = State::kScheme;
        } else {
          state_ = State::kNoScheme;
          --p_;
        }
        return std::nullopt;

      case State::kScheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer_.push_back(ascii_lower(static_cast<char>(c)));
        } else if (c == ':') {
          url_.scheme = std::move(buffer_);
          buffer_.clear();
          // The order of the tests matters, since "file" is special too but has its own rules.
          // With an https base, "https:a" is relative to that base; with no base or one of another
          // scheme, the same text names the host "a".
          if (url_.scheme == "file") {
            state_ = State::kFile;
          } else if (special() && base_ && base_->scheme == url_.scheme) {
            state_ = State::kSpecialRelativeOrAuthority;
          } else if (special()) {
            state_ = State::kSpecialAuthoritySlashes;
          } else if (at(p_ + 1) == '/') {
            state_ = State::kPathOrAuthority;
            // Skips the slash just looked at, so kPathOrAuthority sees the byte after it.
            ++p_;
          } else {
            url_.opaque_path.emplace();
            state_ = State::kOpaquePath;
          }
        } else {
          buffer_.clear();
          state_ = State::kNoScheme;
          // No scheme after all, as in "foo/bar". run() increments to 0, and the whole input is
          // read again as a relative reference.
          p_ = -1;  // start over
        }
        return std::nullopt;

      case State::kNoScheme:
        if (!base_) return kNoBase;
        // A base with an opaque path has no segments to resolve against, so only a fragment can be
        // applied to it.
        if (base_->opaque_path) {
          if (c != '#') return kOpaqueBase;
          url_.scheme = base_->scheme;
          url_.opaque_path = base_->opaque_path;
          url_.query = base_->query;
          url_.fragment.emplace();
          state_ = State::kFragment;
        } else {
          state_ = base_->scheme != "file" ? State::kRelative : State::kFile;
          --p_;
        }
        return std::nullopt;

      case State::kSpecialRelativeOrAuthority:
        if (c == '/' && at(p_ + 1) == '/') {
          state_ = State::kSpecialAuthorityIgnoreSlashes;
          ++p_;
        } else {
          state_ = State::kRelative;
          --p_;
        }
        return std::nullopt;

      case State::kPathOrAuthority:
        if (c == '/') {
          state_ = State::kAuthority;
        } else {
          state_ = State::kPath;
          --p_;
        }
        return std::nullopt;

      case State::kRelative:
        // Must come before is_slash, which asks special() and would otherwise not treat a
        // backslash as a slash.
        url_.scheme = base_->scheme;
        if (is_slash(c)) {
          state_ = State::kRelativeSlash;
        } else {
          copy_authority_from_base();
          url_.path = base_->path;
          url_.query = base_->query;
          // At the end of input nothing more happens: the URL keeps the base's path and query, but
          // not its fragment. '?' replaces the query, and any other byte also drops the base's
          // last segment, so "c" against "/a/b" gives "/a/c".
          if (c == '?') {
            url_.query.emplace();
            state_ = State::kQuery;
          } else if (c == '#') {
            url_.fragment.emplace();
            state_ = State::kFragment;
          } else if (c != kEof) {
            url_.query.reset();
            shorten_path(url_);
            state_ = State::kPath;
            --p_;
          }
        }
        return std::nullopt;

      case State::kRelativeSlash:
        if (special() && (c == '/' || c == '\\')) {
          state_ = State::kSpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state_ = State::kAuthority;
        } else {
          copy_authority_from_base();
          state_ = State::kPath;
          --p_;
        }
        return std::nullopt;

      case State::kSpecialAuthoritySlashes:
        state_ = State::kSpecialAuthorityIgnoreSlashes;
        if (c == '/' && at(p_ + 1) == '/') {
          ++p_;
        } else {
          --p_;
        }
        return std::nullopt;

      case State::kSpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state_ = State::kAuthority;
          --p_;
        }
        return std::nullopt;

      case State::kAuthority:
        if (c == '@') {
          // An earlier '@' turned out to belong to the credentials, so it is put back in escaped
          // form. "a@b@h" gives the username "a%40b" and the host "h". '%' is not in the userinfo
          // set, so the inserted escape is not encoded again.
          if (at_sign_seen_) buffer_.insert(0, "%40");
          at_sign_seen_ = true;
          for (char b : buffer_) {
            // Only the first colon separates name from password; later ones are encoded, so
            // "u:p:q@h" has the password "p%3Aq". The flag is a member because the split must hold
            // across several '@' signs.
            if (b == ':' && !password_token_seen_) {
              password_token_seen_ = true;
              continue;
            }
            append_encoded(password_token_seen_ ? url_.password : url_.username,
                           static_cast<unsigned char>(b), EncodeSet::kUserinfo);
          }
          buffer_.clear();
        } else if (c == kEof || c == '?' || c == '#' || is_slash(c)) {
          if (at_sign_seen_ && buffer_.empty()) return kEmptyHost;
          p_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
          buffer_.clear();
          state_ = State::kHost;
        } else {
          buffer_.push_back(static_cast<char>(c));
        }
        return std::nullopt;

      case State::kHost:
        // Colons inside "[...]" belong to an IPv6 address and must not start the port.
        if (c == ':' && !inside_brackets_) {
          if (buffer_.empty()) return kEmptyHost;
          auto host = parse_host(buffer_, special());
          if (!host) return stash(std::move(host).error());
          url_.host = std::move(*host);
          buffer_.clear();
          state_ = State::kPort;
        } else if (c == kEof || c == '?' || c == '#' || is_slash(c)) {
          --p_;
          if (special() && buffer_.empty()) return kEmptyHost;
          if (buffer_.empty()) {
            url_.host = Host{HostKind::kEmpty, "", 0, {}};
          } else {
            auto host = parse_host(buffer_, special());
            if (!host) return stash(std::move(host).error());
            url_.host = std::move(*host);
          }
          buffer_.clear();
          state_ = State::kPathStart;
        } else {
          if (c == '[') inside_brackets_ = true;
          if (c == ']') inside_brackets_ = false;
          buffer_.push_back(static_cast<char>(c));
        }
        return std::nullopt;

      case State::kPort:
        if (is_digit(c)) {
          port_value_ = port_value_ * 10 + static_cast<std::uint32_t>(c - '0');
          // Checking after each digit keeps port_value_ from overflowing, however many digits
          // follow.
          if (port_value_ > 65535) return kBadPort;
          port_digits_ = true;
        } else if (c == kEof || c == '?' || c == '#' || is_slash(c)) {
          if (port_digits_) {
            const auto port = static_cast<std::uint16_t>(port_value_);
            if (default_port(url_.scheme) == port) {
              url_.port.reset();
            } else {
              url_.port = port;
            }
          }
          state_ = State::kPathStart;
          --p_;
        } else {
          return kBadPort;
        }
        return std::nullopt;

      case State::kFile:
        url_.scheme = "file";
        url_.host = Host{HostKind::kEmpty, "", 0, {}};
        if (c == '/' || c == '\\') {
          state_ = State::kFileSlash;
        } else if (base_ && base_->scheme == "file") {
          url_.host = base_->host;
          url_.path = base_->path;
          url_.query = base_->query;
          if (c == '?') {
            url_.query.emplace();
            state_ = State::kQuery;
          } else if (c == '#') {
            url_.fragment.emplace();
            state_ = State::kFragment;
          } else if (c != kEof) {
            url_.query.reset();
            if (!starts_with_windows_drive_letter(remaining_from(p_))) {
              shorten_path(url_);
            } else {
              url_.path.clear();
            }
            state_ = State::kPath;
            --p_;
          }
        } else {
          state_ = State::kPath;
          --p_;
        }
        return std::nullopt;

      case State::kFileSlash:
        if (c == '/' || c == '\\') {
          state_ = State::kFileHost;
        } else {
          if (base_ && base_->scheme == "file") {
            url_.host = base_->host;
            if (!starts_with_windows_drive_letter(remaining_from(p_)) && !base_->path.empty() &&
                is_normalized_windows_drive_letter(base_->path[0])) {
              url_.path.push_back(base_->path[0]);
            }
          }
          state_ = State::kPath;
          --p_;
        }
        return std::nullopt;

      case State::kFileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p_;
          if (is_windows_drive_letter(buffer_)) {
            // The drive letter stays in the buffer and becomes the first segment.
            state_ = State::kPath;
          } else if (buffer_.empty()) {
            url_.host = Host{HostKind::kEmpty, "", 0, {}};
            state_ = State::kPathStart;
          } else {
            auto host = parse_host(buffer_, true);
            if (!host) return stash(std::move(host).error());
            if (host->kind == HostKind::kDomain && host->text == "localhost") {
              host->kind = HostKind::kEmpty;
              host->text.clear();
            }
            url_.host = std::move(*host);
            buffer_.clear();
            state_ = State::kPathStart;
          }
        } else {
          buffer_.push_back(static_cast<char>(c));
        }
        return std::nullopt;

      case State::kPathStart:
        if (special()) {
          state_ = State::kPath;
          if (c != '/' && c != '\\') --p_;
        } else if (c == '?') {
          url_.query.emplace();
          state_ = State::kQuery;
        } else if (c == '#') {
          url_.fragment.emplace();
          state_ = State::kFragment;
        } else if (c != kEof) {
          state_ = State::kPath;
          if (c != '/') --p_;
        }
        return std::nullopt;

      case State::kPath:
        if (c == kEof || is_slash(c) || c == '?' || c == '#') {
          const bool slash = is_slash(c);
          if (is_double_dot(buffer_)) {
            shorten_path(url_);
            // When ".." or "." ends the path, an empty segment keeps the trailing slash: "/a/b/.."
            // becomes "/a/". If a slash follows, the next segment takes that place.
            if (!slash) url_.path.emplace_back();
          } else if (is_single_dot(buffer_)) {
            if (!slash) url_.path.emplace_back();
          } else {
            // Rewrites "C|" to "C:", but only as the first segment of a file URL. shorten_path and
            // kFileSlash recognise just the colon form.
            if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(buffer_)) {
              buffer_[1] = ':';
            }
            url_.path.push_back(std::move(buffer_));
          }
          buffer_.clear();
          if (c == '?') {
            url_.query.emplace();
            state_ = State::kQuery;
          } else if (c == '#') {
            url_.fragment.emplace();
            state_ = State::kFragment;
          }
        } else {
          append_encoded(buffer_, static_cast<unsigned char>(c), EncodeSet::kPath);
        }
        return std::nullopt;

      case State::kOpaquePath:
        if (c == '?') {
          url_.query.emplace();
          state_ = State::kQuery;
        } else if (c == '#') {
          url_.fragment.emplace();
          state_ = State::kFragment;
        } else if (c != kEof) {
          append_encoded(*url_.opaque_path, static_cast<unsigned char>(c), EncodeSet::kC0);
        }
        return std::nullopt;

      case State::kQuery:
        if (c == '#' || c == kEof) {
          // The buffer holds raw bytes and is encoded once, here. A single quote becomes "%27" for
          // special schemes and stays as it is for others.
          append_encoded(*url_.query, buffer_,
                         special() ? EncodeSet::kSpecialQuery : EncodeSet::kQuery);
          buffer_.clear();
          if (c == '#') {
            url_.fragment.emplace();
            state_ = State::kFragment;
          }
        } else {
          buffer_.push_back(static_cast<char>(c));
        }
        return std::nullopt;

      case State::kFragment:
        if (c != kEof)
          append_encoded(*url_.fragment, static_cast<unsigned char>(c), EncodeSet::kFragment);
        return std::nullopt;
    }
    return std::nullopt;
  }

  // Host errors come back as full texts; keep the reason for run() to wrap.
  std::string_view stash(std::string text) {
    // The returned view points into this member, so it remains valid after the local error text is
    // gone, until run() has copied it.
    stashed_ = std::string(url_error_reason(text));
    return stashed_;
  }

  std::string input_;
  const Url* base_;
  Url url_;
  State state_ = State::kSchemeStart;
  std::ptrdiff_t p_ = 0;
  std::string buffer_;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
  std::uint32_t port_value_ = 0;
  bool port_digits_ = false;
  std::string stashed_;
};

std::string serialize_path(const Url& url) {
  if (url.opaque_path) return *url.opaque_path;
  std::string out;
  for (const std::string& segment : url.path) {
    out.push_back('/');
    out += segment;
  }
  return out;
}

// The parts that must match for two URLs to share an origin. An empty port means the scheme's
// default, as the parser removes default ports.
struct TupleOrigin {
  std::string scheme;
  std::string host;
  std::optional<std::uint16_t> port;
};

std::optional<TupleOrigin> tuple_origin(const Url& url) {
  if (url.scheme == "blob") {
    // A blob: URL carries the origin of the http(s) URL it wraps.
    auto inner = parse_url(serialize_path(url));
    // The inner URL must be http or https, so this recursion goes one level deep and a blob nested
    // in a blob has no tuple origin.
    if (inner && (inner->scheme == "http" || inner->scheme == "https")) return tuple_origin(*inner);
    return std::nullopt;
  }
  if (url.scheme == "http" || url.scheme == "https" || url.scheme == "ws" || url.scheme == "wss" ||
      url.scheme == "ftp") {
    return TupleOrigin{url.scheme, url.host.text, url.port};
  }
  return std::nullopt;
}

}  // namespace

// nullopt for "file" and for unknown schemes. The port state compares this optional with the
// parsed port, so without a default no port is dropped.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

bool is_special(const Url& url) { return is_special_scheme(url.scheme); }

// Removes the prefix once and returns text without it unchanged. The result is a view into
// `error`, so the caller must keep that text alive.
std::string_view url_error_reason(std::string_view error) {
  if (error.substr(0, kUrlErrorPrefix.size()) == kUrlErrorPrefix)
    error.remove_prefix(kUrlErrorPrefix.size());
  return error;
}

// `base` may be null, in which case a relative reference fails. The returned Url keeps no pointer
// to it.
Result<Url> parse_url(std::string_view input, const Url* base) {
  return Parser(preprocess(utf8_sanitize(input)), base).run();
}

std::string serialize(const Url& url, bool exclude_fragment) {
  std::string out = url.scheme;
  out.push_back(':');
  if (url.has_host()) {
    out += "//";
    if (url.has_credentials()) {
      out += url.username;
      if (!url.password.empty()) {
        out.push_back(':');
        out += url.password;
      }
      out.push_back('@');
    }
    out += url.host.text;
    if (url.port) {
      out.push_back(':');
      out += std::to_string(*url.port);
    }
  }
  // Keeps "sc:/.//p" from reading back as a host.
  if (!url.has_host() && !url.opaque_path && url.path.size() > 1 && url.path[0].empty()) {
    out += "/.";
  }
  out += serialize_path(url);
  if (url.query) {
    out.push_back('?');
    out += *url.query;
  }
  if (!exclude_fragment && url.fragment) {
    out.push_back('#');
    out += *url.fragment;
  }
  return out;
}

// URLs without a tuple origin, such as file URLs, all give "null". Equal strings therefore do not
// prove a shared origin; same_origin does that comparison.
std::string origin_string(const Url& url) {
  auto origin = tuple_origin(url);
  if (!origin) return "null";
  std::string out = origin->scheme + "://" + origin->host;
  if (origin->port) out += ":" + std::to_string(*origin->port);
  return out;
}

// False whenever either side lacks a tuple origin, so a file URL is not even same-origin with
// itself.
bool same_origin(const Url& a, const Url& b) {
  auto oa = tuple_origin(a);
  auto ob = tuple_origin(b);
  return oa && ob && oa->scheme == ob->scheme && oa->host == ob->host && oa->port == ob->port;
}

std::string Url::href() const { return serialize(*this); }
std::string Url::origin() const { return origin_string(*this); }
std::string Url::protocol() const { return scheme + ":"; }
std::string Url::hostname() const { return host.text; }

// The port appears only when it differs from the scheme's default, since the parser stores no
// other.
std::string Url::host_port() const {
  if (!has_host()) return "";
  if (!port) return host.text;
  return host.text + ":" + std::to_string(*port);
}

std::string Url::port_text() const { return port ? std::to_string(*port) : std::string(); }
std::string Url::pathname() const { return serialize_path(*this); }

std::string Url::search() const {
  if (!query || query->empty()) return "";
  return "?" + *query;
}

std::string Url::hash() const {
  if (!fragment || fragment->empty()) return "";
  return "#" + *fragment;
}

}  // namespace qv::core
