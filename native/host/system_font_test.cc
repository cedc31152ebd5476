#include "host/system_font.h"

#include <gtest/gtest.h>

namespace qv::host {
namespace {

TEST(SystemFont, StyleSheetQuotesTheFamily) {
  EXPECT_EQ(system_font_style_sheet("DejaVu Sans"), ":root { --qv-system-font: \"DejaVu Sans\"; }\n");
  EXPECT_EQ(system_font_style_sheet("Noto Sans CJK SC"), ":root { --qv-system-font: \"Noto Sans CJK SC\"; }\n");
  EXPECT_EQ(system_font_style_sheet(""), "");
}

TEST(SystemFont, StyleSheetEscapesWhatWouldEndTheString) {
  // A family name is the font file's to choose: a quote, a backslash, a line
  // break or a brace in it stays inside the string, so the sheet declares the
  // one variable and nothing else.
  EXPECT_EQ(system_font_style_sheet("A\"; } body { color: red"),
            ":root { --qv-system-font: \"A\\\"; } body { color: red\"; }\n");
  EXPECT_EQ(system_font_style_sheet("Back\\slash"), ":root { --qv-system-font: \"Back\\\\slash\"; }\n");
  EXPECT_EQ(system_font_style_sheet("Two\nLines\x7f"), ":root { --qv-system-font: \"Two\\a Lines\\7f \"; }\n");
}

TEST(SystemFont, FontconfigNamesAFamilyForSystemUi) {
  // Every machine that runs the app has a sans-serif fallback for the alias.
  EXPECT_FALSE(system_ui_family().empty());
}

}  // namespace
}  // namespace qv::host
