#include "shell/term_screen.h"

#include <gtest/gtest.h>

namespace qv::shell {
namespace {

std::string plain(const TermScreen& s, int r) { return row_plain_text(s.row(r)); }
std::string styled(const TermScreen& s, int r) { return row_styled_text(s.row(r)); }

TEST(TermScreen, PlainAndStyledRows) {
  TermScreen s(20, 4);
  s.feed("ls -la   \r\n\x1b[1;31mabc\x1b[0m\r\n\x1b[31mred\x1b[32mgreen\r\n");
  EXPECT_EQ(plain(s, 0), "ls -la");
  EXPECT_EQ(styled(s, 0), "\x1b[0mls -la");
  EXPECT_EQ(styled(s, 1), "\x1b[0;1;31mabc");
  EXPECT_EQ(styled(s, 2), "\x1b[0;31mred\x1b[0;32mgreen");
  EXPECT_EQ(plain(s, 3), "");
  EXPECT_EQ(styled(s, 3), "");
}

TEST(TermScreen, WideAndCombiningCharacters) {
  TermScreen s(5, 3);
  s.feed("\xE4\xB8\xAD" "e\xCC\x81");  // a wide CJK character, then e with a combining accent
  EXPECT_EQ(plain(s, 0), "\xE4\xB8\xAD" "e\xCC\x81");
  EXPECT_TRUE(s.row(0)[1].flags & kWideSpacer);
  EXPECT_EQ(s.cursor_col(), 3);
  // A wide character that does not fit at the last column moves to the next
  // row and leaves a leading spacer behind.
  s.feed("x\xE4\xB8\xAD");
  EXPECT_TRUE(s.row(0)[4].flags & kLeadingWideSpacer);
  EXPECT_TRUE(s.row(0)[4].flags & kWrap);
  EXPECT_EQ(plain(s, 1), "\xE4\xB8\xAD");
}

TEST(TermScreen, WrapFlagKeepsColouredTrailingSpaces) {
  TermScreen s(6, 3);
  s.feed("abc\x1b[44m   \x1b[0mz");
  EXPECT_TRUE(s.row(0)[5].flags & kWrap);
  EXPECT_EQ(plain(s, 0), "abc");
  EXPECT_EQ(styled(s, 0), "\x1b[0mabc\x1b[0;44m   ");
  TermScreen d(6, 3);
  d.feed("abc   z");
  EXPECT_EQ(styled(d, 0), "\x1b[0mabc");
}

TEST(TermScreen, ColoursStayApart) {
  EXPECT_EQ(sgr_color_code(TermColor::named(1), true), "31");
  EXPECT_EQ(sgr_color_code(TermColor::named(9), false), "101");
  EXPECT_EQ(sgr_color_code(TermColor::named(260), true), "2;31");
  EXPECT_EQ(sgr_color_code({TermColor::Kind::Indexed, 1}, true), "38;5;1");
  EXPECT_EQ(sgr_color_code({TermColor::Kind::Rgb, 0xFF8000}, false), "48;2;255;128;0");
  EXPECT_EQ(sgr_color_code(kDefaultFg, true), "");
  EXPECT_EQ(sgr_color_code(kDefaultBg, false), "");
  TermScreen s(30, 2);
  s.feed("\x1b[2;8;38;5;1;48:2::1:2:3mx\x1b[22;28;4:3my");
  EXPECT_EQ(styled(s, 0), "\x1b[0;2;8;38;5;1;48;2;1;2;3mx\x1b[0;38;5;1;48;2;1;2;3my");
  EXPECT_TRUE(s.row(0)[1].flags & kCurlyUnderline);
}

TEST(TermScreen, AlternateScreenHasNoScrollback) {
  TermScreen s(10, 2);
  s.feed("one\r\ntwo\r\nthree");
  ASSERT_EQ(s.scrollback().size(), 1u);
  EXPECT_EQ(row_plain_text(s.scrollback()[0]), "one");
  s.feed("\x1b[?1049h");
  EXPECT_TRUE(s.alt_screen());
  s.feed("a\r\nb\r\nc\r\nd");
  EXPECT_EQ(s.scrollback().size(), 1u);
  s.feed("\x1b[?1049l");
  EXPECT_FALSE(s.alt_screen());
  EXPECT_EQ(plain(s, 1), "three");
  EXPECT_EQ(s.cursor_col(), 5);
}

TEST(TermScreen, ModesTitleAndReplies) {
  TermScreen s(10, 3);
  s.feed("\x1b[?25l\x1b[?1h\x1b[?2004h\x1b]2;build\x07\x1b[2;3H\x1b[6n\x1b[c\x1b]0;\x1b\\");
  EXPECT_FALSE(s.cursor_visible());
  EXPECT_TRUE(s.app_cursor_keys());
  EXPECT_TRUE(s.bracketed_paste());
  auto events = s.take_events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].kind, TermEventKind::Title);
  EXPECT_EQ(events[0].text, "build");
  EXPECT_EQ(events[1].text, "\x1b[2;3R");
  EXPECT_EQ(events[2].kind, TermEventKind::WriteBack);
  EXPECT_EQ(events[3].kind, TermEventKind::TitleReset);
  EXPECT_TRUE(s.take_events().empty());
}

TEST(TermScreen, ChunkBoundariesDoNotMatter) {
  std::string text = "\x1b[1;32mgr\xC3\xA9\x1b[0m\xF0\x9F\x98\x80 done\r\n\x1b]2;t\x07z";
  TermScreen whole(20, 3), split(20, 3);
  whole.feed(text);
  for (char c : text) split.feed(std::string_view(&c, 1));
  for (int r = 0; r < 3; ++r) EXPECT_EQ(styled(whole, r), styled(split, r));
}

struct RowsCase {
  std::string text;
  std::size_t cols;
  std::size_t rows;
};
class RowsForText : public ::testing::TestWithParam<RowsCase> {};
TEST_P(RowsForText, Counts) { EXPECT_EQ(terminal_rows_for_text(GetParam().text, GetParam().cols), GetParam().rows); }
std::string wide40() {
  std::string s;
  for (int i = 0; i < 40; ++i) s += "\xE4\xB8\xAD";
  return s;
}
INSTANTIATE_TEST_SUITE_P(Cases, RowsForText,
                         ::testing::Values(RowsCase{"", 80, 1}, RowsCase{std::string(80, 'a'), 80, 1},
                                           RowsCase{std::string(81, 'a'), 80, 2}, RowsCase{wide40(), 79, 2},
                                           RowsCase{"\x1b[1;31m", 10, 1}, RowsCase{"\tx", 4, 1},
                                           RowsCase{"abc", 0, 3}));

}  // namespace
}  // namespace qv::shell
