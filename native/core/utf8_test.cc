#include "core/utf8.h"

#include <gtest/gtest.h>

namespace qv::core {
namespace {

// U+FFFD as the lossy form writes it.
const std::string R(kReplacementUtf8);

struct DecodeCase {
  const char* name;
  std::string bytes;
  std::string lossy;  // the sanitized text
  bool valid;
};

class Utf8Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Utf8Decode, LossyStrictAndChunkedAgree) {
  const DecodeCase& c = GetParam();
  EXPECT_EQ(utf8_sanitize(c.bytes), c.lossy);
  EXPECT_EQ(utf8_valid(c.bytes), c.valid);
  EXPECT_EQ(utf8_decode_strict(c.bytes).has_value(), c.valid);
  // The scalars of the lossy form, re-encoded, are the lossy text.
  std::string reencoded;
  for (char32_t s : utf8_decode_lossy(c.bytes)) utf8_append(reencoded, s);
  EXPECT_EQ(reencoded, c.lossy);
  if (c.valid) {
    EXPECT_EQ(utf8_valid_prefix(c.bytes), c.bytes.size());
  }
  // Fed in two reads split at every byte, the decoder gives the same text.
  for (std::size_t cut = 0; cut <= c.bytes.size(); ++cut) {
    Utf8ChunkDecoder d;
    std::string out = d.feed(std::string_view(c.bytes).substr(0, cut));
    out += d.feed(std::string_view(c.bytes).substr(cut));
    out += d.finish();
    EXPECT_EQ(out, c.lossy) << "split at " << cut;
  }
  // One byte per read as well.
  Utf8ChunkDecoder d;
  std::string out;
  for (char b : c.bytes) out += d.feed(std::string_view(&b, 1));
  EXPECT_EQ(out + d.finish(), c.lossy);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Utf8Decode,
    ::testing::Values(
        DecodeCase{"Empty", "", "", true},
        DecodeCase{"Ascii", "plain text\n", "plain text\n", true},
        DecodeCase{"EveryLength", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z", true},
        DecodeCase{"Boundaries", "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
                   "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", true},
        // Overlong forms: the lead byte alone is ill-formed, then each
        // continuation byte on its own.
        DecodeCase{"OverlongSlash2", "\xC0\xAF", R + R, false},
        DecodeCase{"OverlongSlash3", "\xE0\x80\xAF", R + R + R, false},
        DecodeCase{"OverlongSlash4", "\xF0\x80\x80\xAF", R + R + R + R, false},
        DecodeCase{"OverlongC1", "\xC1\xBF", R + R, false},
        // Surrogates encoded directly (CESU-style halves).
        DecodeCase{"HighSurrogate", "\xED\xA0\x80", R + R + R, false},
        DecodeCase{"LowSurrogate", "x\xED\xBF\xBFy", "x" + R + R + R + "y", false},
        DecodeCase{"SurrogatePair", "\xED\xA0\xBD\xED\xB8\x80", R + R + R + R + R + R, false},
        DecodeCase{"AboveMax", "\xF4\x90\x80\x80", R + R + R + R, false},
        DecodeCase{"F5Lead", "\xF5\x80", R + R, false},
        // Truncated sequences: the maximal subpart is one replacement.
        DecodeCase{"Truncated3Of4", "\xF0\x9F\x98z", R + "z", false},
        DecodeCase{"Truncated2Of3", "a\xE2\x82", "a" + R, false},
        DecodeCase{"TruncatedAtEnd", "\xF0\x9F", R, false},
        DecodeCase{"TwoTruncated", "\xE2\x82\xE2\x82\xAC", R + "\xE2\x82\xAC", false},
        DecodeCase{"LoneContinuation", "\x80\xBF", R + R, false},
        DecodeCase{"FF", "a\xFF\xFE" "b", "a" + R + R + "b", false},
        DecodeCase{"GarbageRun", std::string(40, '\xFF'), [] { std::string s; for (int i = 0; i < 40; ++i) s += R; return s; }(), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Utf8Scalars, DecodeAtAndBeforeReportTheirLengths) {
  const std::string s = "a\xE2\x82\xAC\xF0\x9F";
  auto euro = utf8_decode_at(s, 1);
  EXPECT_EQ(euro.value, U'\u20AC');
  EXPECT_EQ(euro.length, 3u);
  EXPECT_TRUE(euro.valid);
  auto cut = utf8_decode_at(s, 4);
  EXPECT_EQ(cut.value, kReplacementCharacter);
  EXPECT_EQ(cut.length, 2u);
  EXPECT_FALSE(cut.valid);
  auto before = utf8_decode_before(s, 4);
  ASSERT_TRUE(before);
  EXPECT_EQ(before->value, U'\u20AC');
  EXPECT_FALSE(utf8_decode_before(s, 6));  // ends inside a truncated character
  EXPECT_EQ(utf8_incomplete_tail(s), 2u);
  EXPECT_EQ(utf8_incomplete_tail("a\xE2\x82\xAC"), 0u);
  EXPECT_EQ(utf8_incomplete_tail("a\xE0\x80"), 0u);  // can never complete: not held
  std::string out;
  utf8_append(out, 0xD800);
  utf8_append(out, 0x110000);
  EXPECT_EQ(out, R + R);
}

TEST(Utf8Chunks, ASplitCharacterIsHeldAndGarbageStillFlows) {
  Utf8ChunkDecoder d;
  EXPECT_EQ(d.feed("ab\xE2\x82"), "ab");
  EXPECT_TRUE(d.holding());
  EXPECT_EQ(d.feed("\xAC!"), "\xE2\x82\xAC!");
  EXPECT_FALSE(d.holding());
  // Garbage longer than a character is replaced at once, not held.
  EXPECT_EQ(d.feed("\xFF\xFF\xFF\xFFok"), R + R + R + R + "ok");
  EXPECT_EQ(d.feed("\xF0\x9F"), "");
  EXPECT_EQ(d.finish(), R);
}

}  // namespace
}  // namespace qv::core
