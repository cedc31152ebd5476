/*
 * Checks the text helpers directly on short literals, without files or commands. The cases sit on
 * the edges: lone carriage returns, empty and oversized needles, offsets beyond the text, and
 * limits that fall inside multi-byte characters. Clipping is driven by a parameter table, the rest
 * by plain assertions.
 */
#include "workspace/edit_helpers.h"

#include <gtest/gtest.h>

namespace qv::workspace {
namespace {

TEST(EditHelpers, LineEndingConversionKeepsLoneCarriageReturns) {
  // Only the "\r" next to the "\n" goes, so one pass does not collapse the pair that remains.
  EXPECT_EQ(crlf_to_lf("\r\r\n"), "\r\n");
  EXPECT_EQ(crlf_to_lf("a\r"), "a\r");
  EXPECT_EQ(lf_to_crlf("\n\n"), "\r\n\r\n");
  EXPECT_EQ(lf_to_crlf("\r\n"), "\r\n");
  EXPECT_EQ(lf_to_crlf("a\rb\nc"), "a\rb\r\nc");
}

TEST(EditHelpers, FindBytesIsByteExact) {
  EXPECT_EQ(find_bytes("abc", ""), 0u);
  // "X" also occurs at offset 1, but there "b" follows it, so the match is at 3.
  EXPECT_EQ(find_bytes("aXbXc", "Xc"), 3u);
  EXPECT_EQ(find_bytes("abc", "ABC"), std::nullopt);
  EXPECT_EQ(find_bytes("ab", "abc"), std::nullopt);
}

TEST(EditHelpers, ContextRangeCoversThreeLinesEachSide) {
  std::string text;
  std::vector<std::size_t> starts;
  for (int i = 1; i <= 20; ++i) {
    starts.push_back(text.size());
    // The last line gets no "\n", so a range reaching it must end at the text size.
    text += "line" + std::to_string(i) + (i < 20 ? "\n" : "");
  }
  // A change on line 5 spans lines 2 to 8.
  auto [a, b] = context_line_range(text, starts[4] + 1, starts[4] + 2);
  EXPECT_EQ(a, starts[1]);
  EXPECT_EQ(b, starts[8] - 1);
  // Line 2 reaches the start; the last line reaches the end.
  EXPECT_EQ(context_line_range(text, starts[1], starts[1]).first, 0u);
  EXPECT_EQ(context_line_range(text, starts[19], starts[19] + 1).second, text.size());
  // Offsets past the end are clamped.
  EXPECT_EQ(context_line_range(text, 10000, 10000).second, text.size());
}

// One row of the table: input bytes and limit, then the expected text and whether anything was
// left out.
struct ClipCase {
  std::string bytes;
  std::uint64_t max;
  std::string text;
  bool cut;
};

class ClipChars : public ::testing::TestWithParam<ClipCase> {};

TEST_P(ClipChars, CutsByCharacters) {
  auto r = clip_chars(GetParam().bytes, GetParam().max);
  EXPECT_EQ(r.text, GetParam().text);
  EXPECT_EQ(r.cut, GetParam().cut);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClipChars,
    ::testing::Values(ClipCase{"0123456789", 10, "0123456789", false}, ClipCase{"0123456789", 9, "012345678", true},
                      ClipCase{std::string(100, 'a'), 20, std::string(20, 'a'), true},
                      ClipCase{"abc", 0, "", true}, ClipCase{"", 0, "", false},
                      // Multi-byte characters count once; invalid bytes become U+FFFD.
                      ClipCase{"\xC3\xA9\xC3\xA9\xC3\xA9", 2, "\xC3\xA9\xC3\xA9", true},
                      ClipCase{"a\xFF" "b", 5, "a\xEF\xBF\xBD" "b", false},
                      // Only 4 × max bytes are decoded: a cut sequence is replaced and reported cut.
                      ClipCase{"\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 1, "\xF0\x9F\x98\x80", true}));

TEST(EditHelpers, DescribeCharPhrases) {
  EXPECT_EQ(describe_char(U'\t'), "a tab");
  EXPECT_EQ(describe_char(U'\n'), "a newline");
  EXPECT_EQ(describe_char(U'\r'), "a carriage return (this file uses CRLF line endings)");
  EXPECT_EQ(describe_char(U' '), "a space");
  EXPECT_EQ(describe_char(std::nullopt), "end of file");
  EXPECT_EQ(describe_char(U'x'), "`x` (U+0078)");
  EXPECT_EQ(describe_char(U'\u00A0'), "`\u00A0` (U+00A0)");
  // The code point is padded to at least four hex digits, and larger values keep all five.
  EXPECT_EQ(describe_char(U'\U0001F600'), "`\U0001F600` (U+1F600)");
}

}  // namespace
}  // namespace qv::workspace
