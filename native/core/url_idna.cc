/*
 * Turns a UTF-8 host name into the ASCII form a URL carries. domain_to_ascii only lower-cases a
 * name whose labels are all ASCII and free of an "xn--" prefix; any other name is decoded, cut at
 * its separators and passed label by label to label_to_ascii. That has map_label normalise and
 * check the label, then keeps an ASCII result or sends the rest through punycode_encode. A label
 * that already carries "xn--" is decoded and mapped again to see that it comes out unchanged. One
 * failing label fails the whole name.
 */
#include "core/url_idna.h"

#include <idn2.h>

#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <memory>

// How UTS #46 is obtained from libidn2, and where it still differs.
//
// libidn2 offers the mapping table but wraps it in IDNA2008 checks that URL
// hosts must not get: its non-transitional mode also refuses IDNA2008
// DISALLOWED code points (emoji, symbols) and applies its own Bidi rule, and
// in every mode it refuses leading, trailing and "--" hyphens and long labels.
// So a label is cut into pieces that libidn2 maps one at a time:
//  - ASCII code points are only lower-cased (with standard ASCII rules off
//    every ASCII code point is valid; forbidden ones are refused later);
//  - each run of non-ASCII code points goes to libidn2 in transitional mode,
//    which validates against the UTS #46 table only. The printable ASCII
//    code point before a run travels with it so normalisation can still
//    compose across the boundary ("e" + U+0301, "=" + U+0338); after a hyphen
//    or a control a "0" stands in instead and is dropped again, so a run
//    starting with a combining mark is judged as the middle of a label;
//  - U+00DF and U+03C2, the deviation characters that transitional mode would
//    rewrite, are kept as they are (both are valid and never compose);
//  - a label with U+200C or U+200D needs the CONTEXTJ rule, so its runs go
//    through non-transitional mode.
// The Bidi rule is ours, applied per label the way Node's URL parser, our
// reference, applies it (see bidi_rule_holds).
// Residual deviations, all of them refusals of names Node accepts:
//  - runs of a label holding U+200C/U+200D also get libidn2's IDNA2008
//    DISALLOWED and Bidi checks;
//  - a run of non-ASCII code points whose Punycode form exceeds 63 bytes is
//    refused (libidn2's label length limit);
//  - code points newer than libidn2's or the Bidi table's Unicode version.

namespace qv::core {
namespace {

constexpr std::string_view kIdnaError = "invalid international domain name";

constexpr char32_t kSharpS = 0x00DF;
constexpr char32_t kFinalSigma = 0x03C2;
// Transitional mapping deletes both joiners, which would yield another name, so the presence of
// either switches the whole label to non-transitional mode.
constexpr char32_t kZwnj = 0x200C;
constexpr char32_t kZwj = 0x200D;

bool is_ascii(char32_t c) { return c < 0x80; }

char32_t ascii_lower(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

// UTS #46 maps the three non-ASCII dots to ".", so domain_to_ascii has to cut at them before any
// label is mapped. "a" U+3002 "é" is then two labels, each encoded on its own.
bool is_label_separator(char32_t c) {
  return c == U'.' || c == 0x3002 || c == 0xFF0E || c == 0xFF61;
}

// Fullwidth and small hyphen-minus map to "-"; done before cutting so that
// no libidn2 piece ever begins or ends with a hyphen.
char32_t premap(char32_t c) { return (c == 0xFF0D || c == 0xFE63) ? U'-' : c; }

// The result buffer is allocated by libidn2 and has to go back through idn2_free, since the
// library may use another allocator than this binary.
struct Idn2Free {
  void operator()(void* p) const { idn2_free(p); }
};
using Idn2Buffer = std::unique_ptr<char, Idn2Free>;

// One run through libidn2; returns the mapped code points.
std::optional<std::u32string> idn2_map(std::u32string_view run, bool nontransitional) {
  std::string utf8;
  for (char32_t c : run) {
    if (c == 0) return std::nullopt;  // would end the C string early
    utf8_append(utf8, c);
  }
  char* raw = nullptr;
  // The A-label round trip would refuse ASCII punctuation that URL hosts allow.
  const int flags = IDN2_NFC_INPUT | IDN2_NO_ALABEL_ROUNDTRIP |
                    (nontransitional ? IDN2_NONTRANSITIONAL : IDN2_TRANSITIONAL);
  const int rc = idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(utf8.c_str()),
                                reinterpret_cast<std::uint8_t**>(&raw), flags);
  // Taken over before rc is looked at, so that the early return below frees the buffer too.
  Idn2Buffer out(raw);
  if (rc != IDN2_OK || !out) return std::nullopt;
  std::string_view ascii(out.get());
  // The name has already been cut at its dots. A code point whose mapping yields another "." would
  // put a label boundary inside a label, so the run is refused.
  if (ascii.find('.') != std::string_view::npos) return std::nullopt;
  // The caller needs code points, not an A-label per run: the pieces are joined first and the
  // finished label is encoded once by label_to_ascii. So the Punycode that libidn2 made for a run
  // is undone here.
  if (ascii.size() >= 4 && ascii.substr(0, 4) == "xn--") return punycode_decode(ascii.substr(4));
  std::u32string mapped;
  for (char c : ascii) mapped.push_back(ascii_lower(static_cast<unsigned char>(c)));
  return mapped;
}

// ---- Bidi rule ----------------------------------------------------------------

enum BidiClass : std::uint8_t { kL, kR, kAL, kAN, kEN, kES, kCS, kET, kON, kBN, kNSM, kOther };

// Both ends are inclusive. bidi_class searches the table by bisection, so entries must stay in
// ascending order without overlap. A code point in a gap counts as kL, so a range left out
// silently reads as left-to-right.
struct BidiRange {
  char32_t first;
  char32_t last;
  BidiClass cls;
};

// Bidi_Class of every assigned code point that is not L (Unicode 14.0, from
// the Bidi_Class field of UnicodeData.txt); adjacent ranges are merged across
// unassigned code points, which never get this far.
constexpr BidiRange kBidiRanges[] = {
    {0x0, 0x8, kBN}, {0x9, 0xD, kOther}, {0xE, 0x1B, kBN}, {0x1C, 0x20, kOther}, {0x21, 0x22, kON},
    {0x23, 0x25, kET}, {0x26, 0x2A, kON}, {0x2B, 0x2B, kES}, {0x2C, 0x2C, kCS}, {0x2D, 0x2D, kES},
    {0x2E, 0x2F, kCS}, {0x30, 0x39, kEN}, {0x3A, 0x3A, kCS}, {0x3B, 0x40, kON}, {0x5B, 0x60, kON},
    {0x7B, 0x7E, kON}, {0x7F, 0x84, kBN}, {0x85, 0x85, kOther}, {0x86, 0x9F, kBN},
    {0xA0, 0xA0, kCS}, {0xA1, 0xA1, kON}, {0xA2, 0xA5, kET}, {0xA6, 0xA9, kON}, {0xAB, 0xAC, kON},
    {0xAD, 0xAD, kBN}, {0xAE, 0xAF, kON}, {0xB0, 0xB1, kET}, {0xB2, 0xB3, kEN}, {0xB4, 0xB4, kON},
    {0xB6, 0xB8, kON}, {0xB9, 0xB9, kEN}, {0xBB, 0xBF, kON}, {0xD7, 0xD7, kON}, {0xF7, 0xF7, kON},
    {0x2B9, 0x2BA, kON}, {0x2C2, 0x2CF, kON}, {0x2D2, 0x2DF, kON}, {0x2E5, 0x2ED, kON},
    {0x2EF, 0x2FF, kON}, {0x300, 0x36F, kNSM}, {0x374, 0x375, kON}, {0x37E, 0x37E, kON},
    {0x384, 0x385, kON}, {0x387, 0x387, kON}, {0x3F6, 0x3F6, kON}, {0x483, 0x489, kNSM},
    {0x58A, 0x58E, kON}, {0x58F, 0x58F, kET}, {0x591, 0x5BD, kNSM}, {0x5BE, 0x5BE, kR},
    {0x5BF, 0x5BF, kNSM}, {0x5C0, 0x5C0, kR}, {0x5C1, 0x5C2, kNSM}, {0x5C3, 0x5C3, kR},
    {0x5C4, 0x5C5, kNSM}, {0x5C6, 0x5C6, kR}, {0x5C7, 0x5C7, kNSM}, {0x5D0, 0x5F4, kR},
    {0x600, 0x605, kAN}, {0x606, 0x607, kON}, {0x608, 0x608, kAL}, {0x609, 0x60A, kET},
    {0x60B, 0x60B, kAL}, {0x60C, 0x60C, kCS}, {0x60D, 0x60D, kAL}, {0x60E, 0x60F, kON},
    {0x610, 0x61A, kNSM}, {0x61B, 0x64A, kAL}, {0x64B, 0x65F, kNSM}, {0x660, 0x669, kAN},
    {0x66A, 0x66A, kET}, {0x66B, 0x66C, kAN}, {0x66D, 0x66F, kAL}, {0x670, 0x670, kNSM},
    {0x671, 0x6D5, kAL}, {0x6D6, 0x6DC, kNSM}, {0x6DD, 0x6DD, kAN}, {0x6DE, 0x6DE, kON},
    {0x6DF, 0x6E4, kNSM}, {0x6E5, 0x6E6, kAL}, {0x6E7, 0x6E8, kNSM}, {0x6E9, 0x6E9, kON},
    {0x6EA, 0x6ED, kNSM}, {0x6EE, 0x6EF, kAL}, {0x6F0, 0x6F9, kEN}, {0x6FA, 0x710, kAL},
    {0x711, 0x711, kNSM}, {0x712, 0x72F, kAL}, {0x730, 0x74A, kNSM}, {0x74D, 0x7A5, kAL},
    {0x7A6, 0x7B0, kNSM}, {0x7B1, 0x7B1, kAL}, {0x7C0, 0x7EA, kR}, {0x7EB, 0x7F3, kNSM},
    {0x7F4, 0x7F5, kR}, {0x7F6, 0x7F9, kON}, {0x7FA, 0x7FA, kR}, {0x7FD, 0x7FD, kNSM},
    {0x7FE, 0x815, kR}, {0x816, 0x819, kNSM}, {0x81A, 0x81A, kR}, {0x81B, 0x823, kNSM},
    {0x824, 0x824, kR}, {0x825, 0x827, kNSM}, {0x828, 0x828, kR}, {0x829, 0x82D, kNSM},
    {0x830, 0x858, kR}, {0x859, 0x85B, kNSM}, {0x85E, 0x85E, kR}, {0x860, 0x88E, kAL},
    {0x890, 0x891, kAN}, {0x898, 0x89F, kNSM}, {0x8A0, 0x8C9, kAL}, {0x8CA, 0x8E1, kNSM},
    {0x8E2, 0x8E2, kAN}, {0x8E3, 0x902, kNSM}, {0x93A, 0x93A, kNSM}, {0x93C, 0x93C, kNSM},
    {0x941, 0x948, kNSM}, {0x94D, 0x94D, kNSM}, {0x951, 0x957, kNSM}, {0x962, 0x963, kNSM},
    {0x981, 0x981, kNSM}, {0x9BC, 0x9BC, kNSM}, {0x9C1, 0x9C4, kNSM}, {0x9CD, 0x9CD, kNSM},
    {0x9E2, 0x9E3, kNSM}, {0x9F2, 0x9F3, kET}, {0x9FB, 0x9FB, kET}, {0x9FE, 0xA02, kNSM},
    {0xA3C, 0xA3C, kNSM}, {0xA41, 0xA51, kNSM}, {0xA70, 0xA71, kNSM}, {0xA75, 0xA75, kNSM},
    {0xA81, 0xA82, kNSM}, {0xABC, 0xABC, kNSM}, {0xAC1, 0xAC8, kNSM}, {0xACD, 0xACD, kNSM},
    {0xAE2, 0xAE3, kNSM}, {0xAF1, 0xAF1, kET}, {0xAFA, 0xB01, kNSM}, {0xB3C, 0xB3C, kNSM},
    {0xB3F, 0xB3F, kNSM}, {0xB41, 0xB44, kNSM}, {0xB4D, 0xB56, kNSM}, {0xB62, 0xB63, kNSM},
    {0xB82, 0xB82, kNSM}, {0xBC0, 0xBC0, kNSM}, {0xBCD, 0xBCD, kNSM}, {0xBF3, 0xBF8, kON},
    {0xBF9, 0xBF9, kET}, {0xBFA, 0xBFA, kON}, {0xC00, 0xC00, kNSM}, {0xC04, 0xC04, kNSM},
    {0xC3C, 0xC3C, kNSM}, {0xC3E, 0xC40, kNSM}, {0xC46, 0xC56, kNSM}, {0xC62, 0xC63, kNSM},
    {0xC78, 0xC7E, kON}, {0xC81, 0xC81, kNSM}, {0xCBC, 0xCBC, kNSM}, {0xCCC, 0xCCD, kNSM},
    {0xCE2, 0xCE3, kNSM}, {0xD00, 0xD01, kNSM}, {0xD3B, 0xD3C, kNSM}, {0xD41, 0xD44, kNSM},
    {0xD4D, 0xD4D, kNSM}, {0xD62, 0xD63, kNSM}, {0xD81, 0xD81, kNSM}, {0xDCA, 0xDCA, kNSM},
    {0xDD2, 0xDD6, kNSM}, {0xE31, 0xE31, kNSM}, {0xE34, 0xE3A, kNSM}, {0xE3F, 0xE3F, kET},
    {0xE47, 0xE4E, kNSM}, {0xEB1, 0xEB1, kNSM}, {0xEB4, 0xEBC, kNSM}, {0xEC8, 0xECD, kNSM},
    {0xF18, 0xF19, kNSM}, {0xF35, 0xF35, kNSM}, {0xF37, 0xF37, kNSM}, {0xF39, 0xF39, kNSM},
    {0xF3A, 0xF3D, kON}, {0xF71, 0xF7E, kNSM}, {0xF80, 0xF84, kNSM}, {0xF86, 0xF87, kNSM},
    {0xF8D, 0xFBC, kNSM}, {0xFC6, 0xFC6, kNSM}, {0x102D, 0x1030, kNSM}, {0x1032, 0x1037, kNSM},
    {0x1039, 0x103A, kNSM}, {0x103D, 0x103E, kNSM}, {0x1058, 0x1059, kNSM}, {0x105E, 0x1060, kNSM},
    {0x1071, 0x1074, kNSM}, {0x1082, 0x1082, kNSM}, {0x1085, 0x1086, kNSM}, {0x108D, 0x108D, kNSM},
    {0x109D, 0x109D, kNSM}, {0x135D, 0x135F, kNSM}, {0x1390, 0x1399, kON}, {0x1400, 0x1400, kON},
    {0x1680, 0x1680, kOther}, {0x169B, 0x169C, kON}, {0x1712, 0x1714, kNSM}, {0x1732, 0x1733, kNSM},
    {0x1752, 0x1753, kNSM}, {0x1772, 0x1773, kNSM}, {0x17B4, 0x17B5, kNSM}, {0x17B7, 0x17BD, kNSM},
    {0x17C6, 0x17C6, kNSM}, {0x17C9, 0x17D3, kNSM}, {0x17DB, 0x17DB, kET}, {0x17DD, 0x17DD, kNSM},
    {0x17F0, 0x180A, kON}, {0x180B, 0x180D, kNSM}, {0x180E, 0x180E, kBN}, {0x180F, 0x180F, kNSM},
    {0x1885, 0x1886, kNSM}, {0x18A9, 0x18A9, kNSM}, {0x1920, 0x1922, kNSM}, {0x1927, 0x1928, kNSM},
    {0x1932, 0x1932, kNSM}, {0x1939, 0x193B, kNSM}, {0x1940, 0x1945, kON}, {0x19DE, 0x19FF, kON},
    {0x1A17, 0x1A18, kNSM}, {0x1A1B, 0x1A1B, kNSM}, {0x1A56, 0x1A56, kNSM}, {0x1A58, 0x1A60, kNSM},
    {0x1A62, 0x1A62, kNSM}, {0x1A65, 0x1A6C, kNSM}, {0x1A73, 0x1A7F, kNSM}, {0x1AB0, 0x1B03, kNSM},
    {0x1B34, 0x1B34, kNSM}, {0x1B36, 0x1B3A, kNSM}, {0x1B3C, 0x1B3C, kNSM}, {0x1B42, 0x1B42, kNSM},
    {0x1B6B, 0x1B73, kNSM}, {0x1B80, 0x1B81, kNSM}, {0x1BA2, 0x1BA5, kNSM}, {0x1BA8, 0x1BA9, kNSM},
    {0x1BAB, 0x1BAD, kNSM}, {0x1BE6, 0x1BE6, kNSM}, {0x1BE8, 0x1BE9, kNSM}, {0x1BED, 0x1BED, kNSM},
    {0x1BEF, 0x1BF1, kNSM}, {0x1C2C, 0x1C33, kNSM}, {0x1C36, 0x1C37, kNSM}, {0x1CD0, 0x1CD2, kNSM},
    {0x1CD4, 0x1CE0, kNSM}, {0x1CE2, 0x1CE8, kNSM}, {0x1CED, 0x1CED, kNSM}, {0x1CF4, 0x1CF4, kNSM},
    {0x1CF8, 0x1CF9, kNSM}, {0x1DC0, 0x1DFF, kNSM}, {0x1FBD, 0x1FBD, kON}, {0x1FBF, 0x1FC1, kON},
    {0x1FCD, 0x1FCF, kON}, {0x1FDD, 0x1FDF, kON}, {0x1FED, 0x1FEF, kON}, {0x1FFD, 0x1FFE, kON},
    {0x2000, 0x200A, kOther}, {0x200B, 0x200D, kBN}, {0x200F, 0x200F, kR}, {0x2010, 0x2027, kON},
    {0x2028, 0x202E, kOther}, {0x202F, 0x202F, kCS}, {0x2030, 0x2034, kET}, {0x2035, 0x2043, kON},
    {0x2044, 0x2044, kCS}, {0x2045, 0x205E, kON}, {0x205F, 0x205F, kOther}, {0x2060, 0x2064, kBN},
    {0x2066, 0x2069, kOther}, {0x206A, 0x206F, kBN}, {0x2070, 0x2070, kEN}, {0x2074, 0x2079, kEN},
    {0x207A, 0x207B, kES}, {0x207C, 0x207E, kON}, {0x2080, 0x2089, kEN}, {0x208A, 0x208B, kES},
    {0x208C, 0x208E, kON}, {0x20A0, 0x20C0, kET}, {0x20D0, 0x20F0, kNSM}, {0x2100, 0x2101, kON},
    {0x2103, 0x2106, kON}, {0x2108, 0x2109, kON}, {0x2114, 0x2114, kON}, {0x2116, 0x2118, kON},
    {0x211E, 0x2123, kON}, {0x2125, 0x2125, kON}, {0x2127, 0x2127, kON}, {0x2129, 0x2129, kON},
    {0x212E, 0x212E, kET}, {0x213A, 0x213B, kON}, {0x2140, 0x2144, kON}, {0x214A, 0x214D, kON},
    {0x2150, 0x215F, kON}, {0x2189, 0x2211, kON}, {0x2212, 0x2212, kES}, {0x2213, 0x2213, kET},
    {0x2214, 0x2335, kON}, {0x237B, 0x2394, kON}, {0x2396, 0x2487, kON}, {0x2488, 0x249B, kEN},
    {0x24EA, 0x26AB, kON}, {0x26AD, 0x27FF, kON}, {0x2900, 0x2BFF, kON}, {0x2CE5, 0x2CEA, kON},
    {0x2CEF, 0x2CF1, kNSM}, {0x2CF9, 0x2CFF, kON}, {0x2D7F, 0x2D7F, kNSM}, {0x2DE0, 0x2DFF, kNSM},
    {0x2E00, 0x2FFB, kON}, {0x3000, 0x3000, kOther}, {0x3001, 0x3004, kON}, {0x3008, 0x3020, kON},
    {0x302A, 0x302D, kNSM}, {0x3030, 0x3030, kON}, {0x3036, 0x3037, kON}, {0x303D, 0x303F, kON},
    {0x3099, 0x309A, kNSM}, {0x309B, 0x309C, kON}, {0x30A0, 0x30A0, kON}, {0x30FB, 0x30FB, kON},
    {0x31C0, 0x31E3, kON}, {0x321D, 0x321E, kON}, {0x3250, 0x325F, kON}, {0x327C, 0x327E, kON},
    {0x32B1, 0x32BF, kON}, {0x32CC, 0x32CF, kON}, {0x3377, 0x337A, kON}, {0x33DE, 0x33DF, kON},
    {0x33FF, 0x33FF, kON}, {0x4DC0, 0x4DFF, kON}, {0xA490, 0xA4C6, kON}, {0xA60D, 0xA60F, kON},
    {0xA66F, 0xA672, kNSM}, {0xA673, 0xA673, kON}, {0xA674, 0xA67D, kNSM}, {0xA67E, 0xA67F, kON},
    {0xA69E, 0xA69F, kNSM}, {0xA6F0, 0xA6F1, kNSM}, {0xA700, 0xA721, kON}, {0xA788, 0xA788, kON},
    {0xA802, 0xA802, kNSM}, {0xA806, 0xA806, kNSM}, {0xA80B, 0xA80B, kNSM}, {0xA825, 0xA826, kNSM},
    {0xA828, 0xA82B, kON}, {0xA82C, 0xA82C, kNSM}, {0xA838, 0xA839, kET}, {0xA874, 0xA877, kON},
    {0xA8C4, 0xA8C5, kNSM}, {0xA8E0, 0xA8F1, kNSM}, {0xA8FF, 0xA8FF, kNSM}, {0xA926, 0xA92D, kNSM},
    {0xA947, 0xA951, kNSM}, {0xA980, 0xA982, kNSM}, {0xA9B3, 0xA9B3, kNSM}, {0xA9B6, 0xA9B9, kNSM},
    {0xA9BC, 0xA9BD, kNSM}, {0xA9E5, 0xA9E5, kNSM}, {0xAA29, 0xAA2E, kNSM}, {0xAA31, 0xAA32, kNSM},
    {0xAA35, 0xAA36, kNSM}, {0xAA43, 0xAA43, kNSM}, {0xAA4C, 0xAA4C, kNSM}, {0xAA7C, 0xAA7C, kNSM},
    {0xAAB0, 0xAAB0, kNSM}, {0xAAB2, 0xAAB4, kNSM}, {0xAAB7, 0xAAB8, kNSM}, {0xAABE, 0xAABF, kNSM},
    {0xAAC1, 0xAAC1, kNSM}, {0xAAEC, 0xAAED, kNSM}, {0xAAF6, 0xAAF6, kNSM}, {0xAB6A, 0xAB6B, kON},
    {0xABE5, 0xABE5, kNSM}, {0xABE8, 0xABE8, kNSM}, {0xABED, 0xABED, kNSM}, {0xFB1D, 0xFB1D, kR},
    {0xFB1E, 0xFB1E, kNSM}, {0xFB1F, 0xFB28, kR}, {0xFB29, 0xFB29, kES}, {0xFB2A, 0xFB4F, kR},
    {0xFB50, 0xFD3D, kAL}, {0xFD3E, 0xFD4F, kON}, {0xFD50, 0xFDC7, kAL}, {0xFDCF, 0xFDCF, kON},
    {0xFDF0, 0xFDFC, kAL}, {0xFDFD, 0xFDFF, kON}, {0xFE00, 0xFE0F, kNSM}, {0xFE10, 0xFE19, kON},
    {0xFE20, 0xFE2F, kNSM}, {0xFE30, 0xFE4F, kON}, {0xFE50, 0xFE50, kCS}, {0xFE51, 0xFE51, kON},
    {0xFE52, 0xFE52, kCS}, {0xFE54, 0xFE54, kON}, {0xFE55, 0xFE55, kCS}, {0xFE56, 0xFE5E, kON},
    {0xFE5F, 0xFE5F, kET}, {0xFE60, 0xFE61, kON}, {0xFE62, 0xFE63, kES}, {0xFE64, 0xFE68, kON},
    {0xFE69, 0xFE6A, kET}, {0xFE6B, 0xFE6B, kON}, {0xFE70, 0xFEFC, kAL}, {0xFEFF, 0xFEFF, kBN},
    {0xFF01, 0xFF02, kON}, {0xFF03, 0xFF05, kET}, {0xFF06, 0xFF0A, kON}, {0xFF0B, 0xFF0B, kES},
    {0xFF0C, 0xFF0C, kCS}, {0xFF0D, 0xFF0D, kES}, {0xFF0E, 0xFF0F, kCS}, {0xFF10, 0xFF19, kEN},
    {0xFF1A, 0xFF1A, kCS}, {0xFF1B, 0xFF20, kON}, {0xFF3B, 0xFF40, kON}, {0xFF5B, 0xFF65, kON},
    {0xFFE0, 0xFFE1, kET}, {0xFFE2, 0xFFE4, kON}, {0xFFE5, 0xFFE6, kET}, {0xFFE8, 0xFFFD, kON},
    {0x10101, 0x10101, kON}, {0x10140, 0x1018C, kON}, {0x10190, 0x101A0, kON},
    {0x101FD, 0x101FD, kNSM}, {0x102E0, 0x102E0, kNSM}, {0x102E1, 0x102FB, kEN},
    {0x10376, 0x1037A, kNSM}, {0x10800, 0x1091B, kR}, {0x1091F, 0x1091F, kON},
    {0x10920, 0x10A00, kR}, {0x10A01, 0x10A0F, kNSM}, {0x10A10, 0x10A35, kR},
    {0x10A38, 0x10A3F, kNSM}, {0x10A40, 0x10AE4, kR}, {0x10AE5, 0x10AE6, kNSM},
    {0x10AEB, 0x10B35, kR}, {0x10B39, 0x10B3F, kON}, {0x10B40, 0x10CFF, kR},
    {0x10D00, 0x10D23, kAL}, {0x10D24, 0x10D27, kNSM}, {0x10D30, 0x10E7E, kAN},
    {0x10E80, 0x10EA9, kR}, {0x10EAB, 0x10EAC, kNSM}, {0x10EAD, 0x10F27, kR},
    {0x10F30, 0x10F45, kAL}, {0x10F46, 0x10F50, kNSM}, {0x10F51, 0x10F59, kAL},
    {0x10F70, 0x10F81, kR}, {0x10F82, 0x10F85, kNSM}, {0x10F86, 0x10FF6, kR},
    {0x11001, 0x11001, kNSM}, {0x11038, 0x11046, kNSM}, {0x11052, 0x11065, kON},
    {0x11070, 0x11070, kNSM}, {0x11073, 0x11074, kNSM}, {0x1107F, 0x11081, kNSM},
    {0x110B3, 0x110B6, kNSM}, {0x110B9, 0x110BA, kNSM}, {0x110C2, 0x110C2, kNSM},
    {0x11100, 0x11102, kNSM}, {0x11127, 0x1112B, kNSM}, {0x1112D, 0x11134, kNSM},
    {0x11173, 0x11173, kNSM}, {0x11180, 0x11181, kNSM}, {0x111B6, 0x111BE, kNSM},
    {0x111C9, 0x111CC, kNSM}, {0x111CF, 0x111CF, kNSM}, {0x1122F, 0x11231, kNSM},
    {0x11234, 0x11234, kNSM}, {0x11236, 0x11237, kNSM}, {0x1123E, 0x1123E, kNSM},
    {0x112DF, 0x112DF, kNSM}, {0x112E3, 0x112EA, kNSM}, {0x11300, 0x11301, kNSM},
    {0x1133B, 0x1133C, kNSM}, {0x11340, 0x11340, kNSM}, {0x11366, 0x11374, kNSM},
    {0x11438, 0x1143F, kNSM}, {0x11442, 0x11444, kNSM}, {0x11446, 0x11446, kNSM},
    {0x1145E, 0x1145E, kNSM}, {0x114B3, 0x114B8, kNSM}, {0x114BA, 0x114BA, kNSM},
    {0x114BF, 0x114C0, kNSM}, {0x114C2, 0x114C3, kNSM}, {0x115B2, 0x115B5, kNSM},
    {0x115BC, 0x115BD, kNSM}, {0x115BF, 0x115C0, kNSM}, {0x115DC, 0x115DD, kNSM},
    {0x11633, 0x1163A, kNSM}, {0x1163D, 0x1163D, kNSM}, {0x1163F, 0x11640, kNSM},
    {0x11660, 0x1166C, kON}, {0x116AB, 0x116AB, kNSM}, {0x116AD, 0x116AD, kNSM},
    {0x116B0, 0x116B5, kNSM}, {0x116B7, 0x116B7, kNSM}, {0x1171D, 0x1171F, kNSM},
    {0x11722, 0x11725, kNSM}, {0x11727, 0x1172B, kNSM}, {0x1182F, 0x11837, kNSM},
    {0x11839, 0x1183A, kNSM}, {0x1193B, 0x1193C, kNSM}, {0x1193E, 0x1193E, kNSM},
    {0x11943, 0x11943, kNSM}, {0x119D4, 0x119DB, kNSM}, {0x119E0, 0x119E0, kNSM},
    {0x11A01, 0x11A06, kNSM}, {0x11A09, 0x11A0A, kNSM}, {0x11A33, 0x11A38, kNSM},
    {0x11A3B, 0x11A3E, kNSM}, {0x11A47, 0x11A47, kNSM}, {0x11A51, 0x11A56, kNSM},
    {0x11A59, 0x11A5B, kNSM}, {0x11A8A, 0x11A96, kNSM}, {0x11A98, 0x11A99, kNSM},
    {0x11C30, 0x11C3D, kNSM}, {0x11C92, 0x11CA7, kNSM}, {0x11CAA, 0x11CB0, kNSM},
    {0x11CB2, 0x11CB3, kNSM}, {0x11CB5, 0x11CB6, kNSM}, {0x11D31, 0x11D45, kNSM},
    {0x11D47, 0x11D47, kNSM}, {0x11D90, 0x11D91, kNSM}, {0x11D95, 0x11D95, kNSM},
    {0x11D97, 0x11D97, kNSM}, {0x11EF3, 0x11EF4, kNSM}, {0x11FD5, 0x11FDC, kON},
    {0x11FDD, 0x11FE0, kET}, {0x11FE1, 0x11FF1, kON}, {0x16AF0, 0x16AF4, kNSM},
    {0x16B30, 0x16B36, kNSM}, {0x16F4F, 0x16F4F, kNSM}, {0x16F8F, 0x16F92, kNSM},
    {0x16FE2, 0x16FE2, kON}, {0x16FE4, 0x16FE4, kNSM}, {0x1BC9D, 0x1BC9E, kNSM},
    {0x1BCA0, 0x1BCA3, kBN}, {0x1CF00, 0x1CF46, kNSM}, {0x1D167, 0x1D169, kNSM},
    {0x1D173, 0x1D17A, kBN}, {0x1D17B, 0x1D182, kNSM}, {0x1D185, 0x1D18B, kNSM},
    {0x1D1AA, 0x1D1AD, kNSM}, {0x1D1E9, 0x1D241, kON}, {0x1D242, 0x1D244, kNSM},
    {0x1D245, 0x1D245, kON}, {0x1D300, 0x1D356, kON}, {0x1D6DB, 0x1D6DB, kON},
    {0x1D715, 0x1D715, kON}, {0x1D74F, 0x1D74F, kON}, {0x1D789, 0x1D789, kON},
    {0x1D7C3, 0x1D7C3, kON}, {0x1D7CE, 0x1D7FF, kEN}, {0x1DA00, 0x1DA36, kNSM},
    {0x1DA3B, 0x1DA6C, kNSM}, {0x1DA75, 0x1DA75, kNSM}, {0x1DA84, 0x1DA84, kNSM},
    {0x1DA9B, 0x1DAAF, kNSM}, {0x1E000, 0x1E02A, kNSM}, {0x1E130, 0x1E136, kNSM},
    {0x1E2AE, 0x1E2AE, kNSM}, {0x1E2EC, 0x1E2EF, kNSM}, {0x1E2FF, 0x1E2FF, kET},
    {0x1E800, 0x1E8CF, kR}, {0x1E8D0, 0x1E8D6, kNSM}, {0x1E900, 0x1E943, kR},
    {0x1E944, 0x1E94A, kNSM}, {0x1E94B, 0x1E95F, kR}, {0x1EC71, 0x1EEBB, kAL},
    {0x1EEF0, 0x1F0F5, kON}, {0x1F100, 0x1F10A, kEN}, {0x1F10B, 0x1F10F, kON},
    {0x1F12F, 0x1F12F, kON}, {0x1F16A, 0x1F16F, kON}, {0x1F1AD, 0x1F1AD, kON},
    {0x1F260, 0x1FBCA, kON}, {0x1FBF0, 0x1FBF9, kEN}, {0xE0001, 0xE007F, kBN},
    {0xE0100, 0xE01EF, kNSM},
};

// Finds the first range whose last is not below c, then checks that this range begins at or before
// c. U+05D0 lands on {0x5D0, 0x5F4} and gives kR; "a" (0x61) falls between {0x5B, 0x60} and {0x7B,
// 0x7E}, lands on the latter and gives kL.
BidiClass bidi_class(char32_t c) {
  std::size_t lo = 0;
  std::size_t hi = std::size(kBidiRanges);
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    if (kBidiRanges[mid].last < c) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (lo < std::size(kBidiRanges) && kBidiRanges[lo].first <= c) return kBidiRanges[lo].cls;
  return kL;
}

// RFC 5893's rule as Node applies it to URL hosts, laxer than the RFC: only
// labels holding an R, AL or AN code point are checked; one starting with L
// is held to the LTR rule except for its last code point, any other (even
// one starting with a digit) to the RTL rules.
bool bidi_rule_holds(std::u32string_view label) {
  // Empty labels, as in "a..b", pass here; label[0] below needs at least one code point.
  if (label.empty()) return true;
  // Starts one past the end and backs over trailing combining marks (NSM), since the rule on how a
  // label may end looks through them.
  std::size_t last = label.size();
  while (last > 0 && bidi_class(label[last - 1]) == kNSM) --last;
  // Nothing but NSM: refused even without right-to-left content. The decrement below would also
  // wrap around at 0.
  if (last == 0) return false;
  --last;  // index of the last code point that is not NSM

  // The whole label is scanned first, because a late right-to-left code point also puts the ones
  // before it under the rule. Digits of class EN are no such content, so "abc1" leaves at the
  // return below.
  bool rtl_content = false;
  for (char32_t c : label) {
    const BidiClass cls = bidi_class(c);
    rtl_content = rtl_content || cls == kR || cls == kAL || cls == kAN;
  }
  if (!rtl_content) return true;

  // "a" U+05D0 passes because the loop stops before last, but "a" U+05D0 "b" fails at index 1,
  // where R is not among the allowed classes.
  if (bidi_class(label[0]) == kL) {
    for (std::size_t i = 0; i < last; ++i) {
      switch (bidi_class(label[i])) {
        case kL: case kEN: case kES: case kCS: case kET: case kON: case kBN: case kNSM:
          break;
        default:
          return false;
      }
    }
    return true;
  }
  // European (EN) and Arabic (AN) digits may not both occur: U+0627 "1" U+0661 fails at its third
  // code point.
  bool has_en = false;
  bool has_an = false;
  for (std::size_t i = 0; i <= last; ++i) {
    const BidiClass cls = bidi_class(label[i]);
    has_en = has_en || cls == kEN;
    has_an = has_an || cls == kAN;
    if (has_en && has_an) return false;
    switch (cls) {
      case kR: case kAL: case kAN: case kEN: case kES: case kCS: case kET: case kON: case kBN:
      case kNSM:
        break;
      // Left for this case are kL and kOther, so U+05D0 "a" fails here.
      default:
        return false;
    }
    // The last code point other than NSM must be a right-to-left letter or a number. U+05D0 "1"
    // passes, U+05D0 "-" (ES) does not.
    if (i == last && cls != kR && cls != kAL && cls != kAN && cls != kEN) return false;
  }
  return true;
}

// UTS #46 mapping and validation of one label (no separators inside).
std::optional<std::u32string> map_label(std::u32string_view raw) {
  // A copy, since premap rewrites code points in place. The loop has to see the whole label before
  // the first run is mapped: one joiner anywhere changes the mode of all its runs.
  std::u32string label(raw);
  bool has_joiner = false;
  for (char32_t& c : label) {
    c = premap(c);
    if (c == kZwnj || c == kZwj) has_joiner = true;
  }
  // Transitional mode would turn U+00DF into "ss" and U+03C2 into U+03C3, naming another host.
  // With a joiner present the runs use non-transitional mode, which keeps both, so nothing needs
  // to be held back.
  auto kept_as_is = [&](char32_t c) { return !has_joiner && (c == kSharpS || c == kFinalSigma); };

  std::u32string out;
  std::size_t i = 0;
  while (i < label.size()) {
    const char32_t c = label[i];
    if (is_ascii(c)) {
      // Pushes exactly one code point for one read; the pop_back below relies on that.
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
    // At i == 0 the run goes alone, so a combining mark there is judged as starting the label.
    if (i > 0) {
      const char32_t prev = label[i - 1];
      // Printable ASCII other than space and "-" can travel with the run. Anything else gets the
      // "0", a kept U+00DF included, since the test fails for values from 0x7F up.
      if (prev > 0x20 && prev < 0x7F && prev != U'-') {
        // This code point is already in out and will come back from libidn2 as part of the mapped
        // run; leaving it would double it. For "cafe" U+0301, out shrinks from "cafe" to "caf",
        // and the run "e" U+0301 comes back as U+00E9.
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
      // The "0" must come back unchanged at the front; otherwise the erase would eat part of the
      // name.
      if (mapped->empty() || mapped->front() != U'0') return std::nullopt;
      mapped->erase(0, 1);
    }
    out += *mapped;
    i = end;
  }
  // libidn2 has applied its own Bidi rule to labels with joiners.
  if (!has_joiner && !bidi_rule_holds(out)) return std::nullopt;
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

// Works on raw input, so the letters are folded with 0x20: "X" (0x58) becomes "x" (0x78).
bool ascii_starts_with_xn(std::string_view s) {
  return s.size() >= 4 && (s[0] | 0x20) == 'x' && (s[1] | 0x20) == 'n' && s[2] == '-' &&
         s[3] == '-';
}

// The quick path applies when no label needs decoding or mapping.
bool only_plain_ascii_labels(std::string_view domain) {
  // Empty labels count as plain, so "a..b" and a trailing dot pass. For "a." start ends up equal
  // to the size, where substr is still valid and gives an empty view.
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
    // Tested after mapping, so a prefix written with fullwidth letters or hyphens meets the same
    // check as a plain one.
    if (starts_with_xn(*mapped)) {
      // An A-label must decode to a label that is already mapped and valid.
      auto decoded = punycode_decode(std::string_view(out).substr(4));
      // punycode_decode accepts an empty string, so a bare "xn--" is caught by the emptiness test.
      if (!decoded || decoded->empty()) return std::nullopt;
      // Compares code points with code points. "xn--bcher-kva" decodes to "bücher", which maps to
      // itself, so the label stays. One that decodes to "bÜcher" maps to "bücher" and is refused.
      auto remapped = map_label(*decoded);
      if (!remapped || *remapped != *decoded) return std::nullopt;
    }
    return out;
  }
  // Non-ASCII code points after a literal "xn--" cannot form an A-label, and encoding them would
  // stack a second prefix on the first.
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
// Limit for delta, i and w. They are held in 64 bits, so that a sum or product can pass the limit
// and be noticed before it wraps.
constexpr std::uint64_t kMaxInt = 0xFFFFFFFFu;

// Derives the bias for the next number from the one just coded. Encoder and decoder must pass the
// same values, or their digit thresholds part ways. For delta 745, 6 points and first_time: 745 /
// 700 = 1, plus 1 / 6 = 0, the loop is skipped as 1 is not above 455, and 36 * 1 / (1 + 38) gives
// 0.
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
  // One above the largest digit, marking a character that is no digit, "-" included; the decoder
  // tests for it.
  return kBase;
}

// Clamps k - bias to 1..26, comparing before subtracting so that the unsigned difference cannot
// wrap. With bias 72, k = 36 and 72 give 1 and k = 108 gives 26; with bias 21, k = 36 gives 15.
std::uint32_t threshold(std::uint32_t k, std::uint32_t bias) {
  if (k <= bias) return kTMin;
  if (k >= bias + kTMax) return kTMax;
  return k - bias;
}

}  // namespace

// Writes the ASCII code points first, then one variable-length number for each other code point,
// lowest code point first, saying how far to advance the pair of n and insertion position. The
// numbers below follow "bücher", which becomes "bcher-kva"; the "xn--" is added by label_to_ascii.
std::optional<std::string> punycode_encode(std::u32string_view input) {
  std::string output;
  for (char32_t c : input)
    if (is_ascii(c)) output.push_back(static_cast<char>(c));
  const std::uint64_t basic = output.size();
  // At the top of the loop this is the number of code points below n, all of them already written.
  std::uint64_t handled = basic;
  // No delimiter without ASCII code points: the decoder would refuse a leading "-".
  if (basic > 0) output.push_back('-');

  std::uint64_t n = kInitialN;
  std::uint64_t delta = 0;
  std::uint32_t bias = kInitialBias;
  while (handled < input.size()) {
    std::uint64_t m = kMaxInt + 1;
    for (char32_t c : input)
      if (c >= n && c < m) m = c;
    // Each value skipped on the way to m costs handled + 1 insertion positions. For "bücher" that
    // is (252 - 128) * 6 = 744.
    delta += (m - n) * (handled + 1);
    if (delta > kMaxInt) return std::nullopt;
    n = m;
    for (char32_t c : input) {
      // Each smaller code point in front of the one to insert is one more position passed; the "b"
      // takes delta to 745.
      if (c < n && ++delta > kMaxInt) return std::nullopt;
      if (c != n) continue;
      std::uint64_t q = delta;
      // Digits come out least significant first, and one below its threshold ends the number. For
      // 745 with bias 72, 1 + 744 % 35 = 10 is "k", the remaining 21 gives "v", and the remaining
      // 0 is below 26 and becomes the closing "a".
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
    // Moves past the last position for n to the first one for n + 1, which the decoder sees as a
    // carry in i / count.
    ++delta;
    ++n;
  }
  return output;
}

std::optional<std::u32string> punycode_decode(std::string_view input) {
  std::u32string output;
  // The last "-" is the delimiter, as the ASCII part may hold hyphens of its own. Without one, or
  // with its only one in front, the whole input is read as digits.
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
      // At most 35 * kMaxInt is added, so 64 bits hold the sum until the check that follows.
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
    // i holds value and position in one: each full turn of count raises n by one, and the
    // remainder is the index. "bcher-kva" reads 10 + 21 * 35 + 0 = 745; 745 / 6 = 124 makes n 252
    // ("ü"), and 745 % 6 = 1 puts it after the "b".
    n += i / count;
    i %= count;
    // Past the last Unicode code point, or a surrogate, which is no character.
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return std::nullopt;
    output.insert(output.begin() + static_cast<std::ptrdiff_t>(i), static_cast<char32_t>(n));
    // The next number counts from the place after this insertion.
    ++i;
  }
  return output;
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
  // i goes one past the last code point, so that the end of input closes the final label as a
  // separator would. An empty label maps to an empty string, so a trailing dot is kept.
  for (std::size_t i = 0; i <= domain.size(); ++i) {
    if (i < domain.size() && !is_label_separator(domain[i])) continue;
    auto label = label_to_ascii(std::u32string_view(domain).substr(start, i - start));
    if (!label) return err(std::string(kIdnaError));
    // start is 0 for the first label only, and each kind of separator comes out as ".".
    if (start > 0) out.push_back('.');
    out += *label;
    start = i + 1;
  }
  return out;
}

}  // namespace qv::core
