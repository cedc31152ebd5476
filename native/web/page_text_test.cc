#include "web/page_text.h"

#include <gtest/gtest.h>

namespace qv::web {
namespace {

struct TypeCase {
  const char* content_type;
  bool text;
  bool image;
};

class ContentTypeTest : public ::testing::TestWithParam<TypeCase> {};

TEST_P(ContentTypeTest, ClassifiesTheEssence) {
  EXPECT_EQ(classify_content_type(GetParam().content_type), GetParam().text) << GetParam().content_type;
  EXPECT_EQ(is_image_content_type(GetParam().content_type), GetParam().image) << GetParam().content_type;
}

INSTANTIATE_TEST_SUITE_P(
    Types, ContentTypeTest,
    ::testing::Values(TypeCase{"", true, false}, TypeCase{"   ", true, false}, TypeCase{"text/html", true, false},
                      TypeCase{"TEXT/PLAIN ; charset=utf-8", true, false}, TypeCase{"text/markdown", true, false},
                      TypeCase{"application/vnd.api+json", true, false}, TypeCase{"application/xhtml+xml", true, false},
                      TypeCase{"image/svg+xml", true, true}, TypeCase{"application/json", true, false},
                      TypeCase{"application/x-ndjson", true, false}, TypeCase{"application/javascript", true, false},
                      TypeCase{"application/atom+xml", true, false}, TypeCase{"application/pdf", false, false},
                      TypeCase{"application/octet-stream", false, false}, TypeCase{"application/zip", false, false},
                      TypeCase{"image/png", false, true}, TypeCase{"IMAGE/PNG; charset=binary", false, true},
                      TypeCase{"image", false, false}, TypeCase{"image/", false, true},
                      TypeCase{"application/jsonp", false, false}));

struct DecodeCase {
  std::string name;
  std::string bytes;
  std::string content_type;
  std::string expected;
};

class DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTest, PicksTheEncodingInOrder) {
  EXPECT_EQ(decode_page_text(GetParam().bytes, GetParam().content_type), GetParam().expected);
}

// "中文" in GBK and in Big5, "é" in windows-1252.
const std::string kGbk = "\xD6\xD0\xCE\xC4";
const std::string kBig5 = "\xA4\xA4\xA4\xE5";
const std::string kChinese = "\u4E2D\u6587";

INSTANTIATE_TEST_SUITE_P(
    Order, DecodeTest,
    ::testing::Values(
        DecodeCase{"plain_utf8", "caf\xC3\xA9", "text/plain", "caf\u00E9"},
        DecodeCase{"invalid_utf8", "a\xFF" "b", "text/plain", "a\uFFFD" "b"},
        DecodeCase{"cut_character", "a\xE4\xB8", "", "a\uFFFD"},
        DecodeCase{"header_gbk", kGbk, "text/html; charset=GBK", kChinese},
        DecodeCase{"header_big5", kBig5, "text/html; charset=\"big5\"", kChinese},
        DecodeCase{"header_latin1", "caf\xE9", "text/html; charset=iso-8859-1", "caf\u00E9"},
        DecodeCase{"meta_gbk", "<html><meta charset=\"gb2312\">" + kGbk, "text/html", "<html><meta charset=\"gb2312\">" + kChinese},
        DecodeCase{"meta_http_equiv", "<meta http-equiv=Content-Type content='text/html; charset=big5'>" + kBig5, "",
                   "<meta http-equiv=Content-Type content='text/html; charset=big5'>" + kChinese},
        DecodeCase{"header_over_meta", "<meta charset=gbk>caf\xC3\xA9", "text/html; charset=utf-8", "<meta charset=gbk>caf\u00E9"},
        DecodeCase{"bom_over_header", "\xEF\xBB\xBF" "caf\xC3\xA9", "text/html; charset=gbk", "caf\u00E9"},
        DecodeCase{"utf16_bom", std::string("\xFF\xFEh\0i\0", 6), "text/plain; charset=gbk", "hi"},
        DecodeCase{"unknown_label", "caf\xC3\xA9", "text/html; charset=x-nonsense", "caf\u00E9"},
        DecodeCase{"meta_past_1024", std::string(1030, ' ') + "<meta charset=gbk>" + kGbk, "",
                   std::string(1030, ' ') + "<meta charset=gbk>" + "\uFFFD\uFFFD\uFFFD\uFFFD"},
        DecodeCase{"gbk_cut", "\xD6\xD0\xCE", "text/plain; charset=gbk", "\u4E2D\uFFFD"}),
    [](const auto& info) { return info.param.name; });

TEST(CharsetTest, ReadsLabelsAndParameters) {
  EXPECT_EQ(content_type_charset("text/html; Charset = \"UTF-8\""), "UTF-8");
  EXPECT_EQ(content_type_charset("text/html; q=1; charset=gbk"), "gbk");
  EXPECT_EQ(content_type_charset("text/html"), std::nullopt);
  EXPECT_EQ(encoding_for_label(" Latin1 "), "windows-1252");
  EXPECT_EQ(encoding_for_label("x-gbk"), "gb18030");
  EXPECT_EQ(encoding_for_label("nonsense"), std::nullopt);
  EXPECT_EQ(meta_charset("<head><META CHARSET='Shift_JIS'>"), "shift_jis");
  EXPECT_EQ(meta_charset("<p>charset=gbk</p>"), std::nullopt);
}

}  // namespace
}  // namespace qv::web
