#include "core/url_idna.h"

#include <idn2.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

// How UTS #46 is obtained from libidn2, and where it still differs.
//
// libidn2 offers the mapping table but wraps it in IDNA2008 checks that URL
// hosts must not get: its non-transitional mode also refuses IDNA2008
// DISALLOWED code points (emoji, symbols) and applies the Bidi rule, and in
// every mode it refuses leading, trailing and "--" hyphens and long labels.
// So a label is cut into pieces that libidn2 maps one at a time:
//  - ASCII code points are only lower-cased (with standard ASCII rules off
//    every ASCII code point is valid; forbidden ones are refused later);
//  - each run of non-ASCII code points goes to libidn2 in transitional mode,
//    which validates against the UTS #46 table only. The ASCII code point
//    before a run travels with it so normalisation can still compose across
//    the boundary ("e" + U+0301); after a hyphen a "0" stands in instead and
//    is dropped again, so a run starting with a combining mark is judged as
//    the middle of a label;
//  - U+00DF and U+03C2, the deviation characters that transitional mode would
//    rewrite, are kept as they are (both are valid and never compose);
//  - a label with U+200C or U+200D needs the CONTEXTJ rule, so its runs go
//    through non-transitional mode.
// Residual deviations, all of them refusals of names a browser accepts:
//  - runs of a label holding U+200C/U+200D also get libidn2's IDNA2008
//    DISALLOWED and Bidi checks;
//  - a run of non-ASCII code points whose Punycode form exceeds 63 bytes is
//    refused (libidn2's label length limit);
//  - code points that libidn2's Unicode version does not know yet.
// No Bidi check is made otherwise, matching current browser engines.

namespace qv::core {
namespace {

constexpr std::string_view kIdnaError = "invalid international domain name";

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kSharpS = 0x00DF;
constexpr char32_t kFinalSigma = 0x03C2;
constexpr char32_t kZwnj = 0x200C;
constexpr char32_t kZwj = 0x200D;

bool is_ascii(char32_t c) { return c < 0x80; }

char32_t ascii_lower(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

bool is_label_separator(char32_t c) {
  return c == U'.' || c == 0x3002 || c == 0xFF0E || c == 0xFF61;
}

// Fullwidth and small hyphen-minus map to "-"; done before cutting so that
// no libidn2 piece ever begins or ends with a hyphen.
char32_t premap(char32_t c) { return (c == 0xFF0D || c == 0xFE63) ? U'-' : c; }

struct Idn2Free {
  void operator()(void* p) const { idn2_free(p); }
};
using Idn2Buffer = std::unique_ptr<char, Idn2Free>;

// One run through libidn2; returns the mapped code points.
std::optional<std::u32string> idn2_map(std::u32string_view run, bool nontransitional) {
  std::string utf8;
  for (char32_t c : run) utf8_append(utf8, c);
  char* raw = nullptr;
  const int flags = IDN2_NFC_INPUT | (nontransitional ? IDN2_NONTRANSITIONAL : IDN2_TRANSITIONAL);
  const int rc = idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(utf8.c_str()),
                                reinterpret_cast<std::uint8_t**>(&raw), flags);
  Idn2Buffer out(raw);
  if (rc != IDN2_OK || !out) return std::nullopt;
  std::string_view ascii(out.get());
  if (ascii.find('.') != std::string_view::npos) return std::nullopt;
  if (ascii.size() >= 4 && ascii.substr(0, 4) == "xn--") return punycode_decode(ascii.substr(4));
  std::u32string mapped;
  for (char c : ascii) mapped.push_back(ascii_lower(static_cast<unsigned char>(c)));
  return mapped;
}

// UTS #46 mapping and validation of one label (no separators inside).
std::optional<std::u32string> map_label(std::u32string_view raw) {
  std::u32string label(raw);
  bool has_joiner = false;
  for (char32_t& c : label) {
    c = premap(c);
    if (c == kZwnj || c == kZwj) has_joiner = true;
  }
  auto kept_as_is = [&](char32_t c) { return !has_joiner && (c == kSharpS || c == kFinalSigma); };

  std::u32string out;
  std::size_t i = 0;
  while (i < label.size()) {
    const char32_t c = label[i];
    if (is_ascii(c)) {
      out.push_back(ascii_lower(c));
      ++i;
      continue;
    }
    if (kept_as_is(c)) {
      out.push_back(c);
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < label.size() && !is_ascii(label[end]) && !kept_as_is(label[end])) ++end;

    std::u32string run;
    bool drop_stand_in = false;
    if (i > 0) {
      const char32_t prev = label[i - 1];
      if (is_ascii(prev) && prev != U'-') {
        out.pop_back();
        run.push_back(prev);
      } else {
        run.push_back(U'0');
        drop_stand_in = true;
      }
    }
    run.append(label, i, end - i);
    auto mapped = idn2_map(run, has_joiner);
    if (!mapped) return std::nullopt;
    if (drop_stand_in) {
      if (mapped->empty() || mapped->front() != U'0') return std::nullopt;
      mapped->erase(0, 1);
    }
    out += *mapped;
    i = end;
  }
  return out;
}

bool all_ascii(std::u32string_view s) {
  for (char32_t c : s)
    if (!is_ascii(c)) return false;
  return true;
}

bool starts_with_xn(std::u32string_view s) {
  return s.size() >= 4 && s[0] == U'x' && s[1] == U'n' && s[2] == U'-' && s[3] == U'-';
}

bool ascii_starts_with_xn(std::string_view s) {
  return s.size() >= 4 && (s[0] | 0x20) == 'x' && (s[1] | 0x20) == 'n' && s[2] == '-' &&
         s[3] == '-';
}

// The quick path applies when no label needs decoding or mapping.
bool only_plain_ascii_labels(std::string_view domain) {
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = domain.find('.', start);
    const std::string_view label =
        domain.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    for (char c : label)
      if (static_cast<unsigned char>(c) >= 0x80) return false;
    if (ascii_starts_with_xn(label)) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

std::optional<std::string> label_to_ascii(std::u32string_view label) {
  auto mapped = map_label(label);
  if (!mapped) return std::nullopt;
  std::string out;
  if (all_ascii(*mapped)) {
    for (char32_t c : *mapped) out.push_back(static_cast<char>(c));
    if (starts_with_xn(*mapped)) {
      // An A-label must decode to a label that is already mapped and valid.
      auto decoded = punycode_decode(std::string_view(out).substr(4));
      if (!decoded || decoded->empty()) return std::nullopt;
      auto remapped = map_label(*decoded);
      if (!remapped || *remapped != *decoded) return std::nullopt;
    }
    return out;
  }
  if (starts_with_xn(*mapped)) return std::nullopt;
  auto encoded = punycode_encode(*mapped);
  if (!encoded) return std::nullopt;
  return "xn--" + *encoded;
}

// Punycode parameters (RFC 3492 section 5).
constexpr std::uint32_t kBase = 36;
constexpr std::uint32_t kTMin = 1;
constexpr std::uint32_t kTMax = 26;
constexpr std::uint32_t kSkew = 38;
constexpr std::uint32_t kDamp = 700;
constexpr std::uint32_t kInitialBias = 72;
constexpr std::uint32_t kInitialN = 128;
constexpr std::uint64_t kMaxInt = 0xFFFFFFFFu;

std::uint32_t adapt(std::uint32_t delta, std::uint32_t num_points, bool first_time) {
  delta = first_time ? delta / kDamp : delta / 2;
  delta += delta / num_points;
  std::uint32_t k = 0;
  while (delta > ((kBase - kTMin) * kTMax) / 2) {
    delta /= kBase - kTMin;
    k += kBase;
  }
  return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

char encode_digit(std::uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); }

std::uint32_t decode_digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c - '0') + 26;
  if (c >= 'a' && c <= 'z') return static_cast<std::uint32_t>(c - 'a');
  if (c >= 'A' && c <= 'Z') return static_cast<std::uint32_t>(c - 'A');
  return kBase;
}

std::uint32_t threshold(std::uint32_t k, std::uint32_t bias) {
  if (k <= bias) return kTMin;
  if (k >= bias + kTMax) return kTMax;
  return k - bias;
}

}  // namespace

std::optional<std::string> punycode_encode(std::u32string_view input) {
  std::string output;
  for (char32_t c : input)
    if (is_ascii(c)) output.push_back(static_cast<char>(c));
  const std::uint64_t basic = output.size();
  std::uint64_t handled = basic;
  if (basic > 0) output.push_back('-');

  std::uint64_t n = kInitialN;
  std::uint64_t delta = 0;
  std::uint32_t bias = kInitialBias;
  while (handled < input.size()) {
    std::uint64_t m = kMaxInt + 1;
    for (char32_t c : input)
      if (c >= n && c < m) m = c;
    delta += (m - n) * (handled + 1);
    if (delta > kMaxInt) return std::nullopt;
    n = m;
    for (char32_t c : input) {
      if (c < n && ++delta > kMaxInt) return std::nullopt;
      if (c != n) continue;
      std::uint64_t q = delta;
      for (std::uint32_t k = kBase;; k += kBase) {
        const std::uint32_t t = threshold(k, bias);
        if (q < t) break;
        output.push_back(encode_digit(static_cast<std::uint32_t>(t + (q - t) % (kBase - t))));
        q = (q - t) / (kBase - t);
      }
      output.push_back(encode_digit(static_cast<std::uint32_t>(q)));
      bias = adapt(static_cast<std::uint32_t>(delta), static_cast<std::uint32_t>(handled + 1),
                   handled == basic);
      delta = 0;
      ++handled;
    }
    ++delta;
    ++n;
  }
  return output;
}

std::optional<std::u32string> punycode_decode(std::string_view input) {
  std::u32string output;
  const std::size_t delimiter = input.rfind('-');
  std::size_t in = 0;
  if (delimiter != std::string_view::npos && delimiter > 0) {
    for (std::size_t j = 0; j < delimiter; ++j) {
      const auto c = static_cast<unsigned char>(input[j]);
      if (c >= 0x80) return std::nullopt;
      output.push_back(c);
    }
    in = delimiter + 1;
  }

  std::uint64_t n = kInitialN;
  std::uint64_t i = 0;
  std::uint32_t bias = kInitialBias;
  while (in < input.size()) {
    const std::uint64_t old_i = i;
    std::uint64_t w = 1;
    for (std::uint32_t k = kBase;; k += kBase) {
      if (in >= input.size()) return std::nullopt;
      const std::uint32_t digit = decode_digit(input[in++]);
      if (digit >= kBase) return std::nullopt;
      i += digit * w;
      if (i > kMaxInt) return std::nullopt;
      const std::uint32_t t = threshold(k, bias);
      if (digit < t) break;
      w *= kBase - t;
      if (w > kMaxInt) return std::nullopt;
    }
    const std::uint64_t count = output.size() + 1;
    bias = adapt(static_cast<std::uint32_t>(i - old_i), static_cast<std::uint32_t>(count),
                 old_i == 0);
    n += i / count;
    i %= count;
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return std::nullopt;
    output.insert(output.begin() + static_cast<std::ptrdiff_t>(i), static_cast<char32_t>(n));
    ++i;
  }
  return output;
}

void utf8_append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::u32string utf8_decode_lossy(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  char32_t cp = 0;
  int needed = 0;
  int seen = 0;
  unsigned lower = 0x80;
  unsigned upper = 0xBF;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (needed == 0) {
      if (b < 0x80) {
        out.push_back(b);
      } else if (b >= 0xC2 && b <= 0xDF) {
        needed = 1;
        cp = b & 0x1F;
      } else if (b >= 0xE0 && b <= 0xEF) {
        if (b == 0xE0) lower = 0xA0;
        if (b == 0xED) upper = 0x9F;
        needed = 2;
        cp = b & 0x0F;
      } else if (b >= 0xF0 && b <= 0xF4) {
        if (b == 0xF0) lower = 0x90;
        if (b == 0xF4) upper = 0x8F;
        needed = 3;
        cp = b & 0x07;
      } else {
        out.push_back(kReplacement);
      }
      continue;
    }
    if (b < lower || b > upper) {
      // The byte that broke the sequence starts afresh.
      cp = 0;
      needed = seen = 0;
      lower = 0x80;
      upper = 0xBF;
      out.push_back(kReplacement);
      --i;
      continue;
    }
    lower = 0x80;
    upper = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
    if (++seen == needed) {
      out.push_back(cp);
      cp = 0;
      needed = seen = 0;
    }
  }
  if (needed != 0) out.push_back(kReplacement);
  return out;
}

std::string utf8_sanitize(std::string_view bytes) {
  bool ascii = true;
  for (char c : bytes)
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  if (ascii) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size());
  for (char32_t c : utf8_decode_lossy(bytes)) utf8_append(out, c);
  return out;
}

Result<std::string> domain_to_ascii(std::string_view utf8_domain) {
  if (only_plain_ascii_labels(utf8_domain)) {
    std::string out(utf8_domain);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
  }
  const std::u32string domain = utf8_decode_lossy(utf8_domain);
  std::string out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= domain.size(); ++i) {
    if (i < domain.size() && !is_label_separator(domain[i])) continue;
    auto label = label_to_ascii(std::u32string_view(domain).substr(start, i - start));
    if (!label) return err(std::string(kIdnaError));
    if (start > 0) out.push_back('.');
    out += *label;
    start = i + 1;
  }
  return out;
}

}  // namespace qv::core
