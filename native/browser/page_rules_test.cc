// The pure rules of the page commands.
#include "browser/page_rules.h"

#include <gtest/gtest.h>

#include "browser/snapshot_diff.h"

namespace qv::browser {
namespace {

namespace json = boost::json;

TEST(PageRules, ReferenceGrammar) {
  struct Row {
    std::string text;
    std::optional<std::uint64_t> n;
  };
  // The two twenty-digit rows sit on either side of the 64-bit limit. "e" has nothing left once
  // its prefix is gone, "e++1" keeps a second plus among the digits, and "e12 " shows that
  // trailing space is not trimmed.
  for (const Row& row : std::vector<Row>{
           {"e12", 12}, {"#e12", 12}, {"12", 12}, {"ee12", 12}, {"e+12", 12}, {"##e007", 7},
           {"e18446744073709551615", 18446744073709551615ull}, {"e18446744073709551616", std::nullopt},
           {"E12", std::nullopt}, {"e-12", std::nullopt}, {"e 12", std::nullopt}, {"x12", std::nullopt},
           {"", std::nullopt}, {"e", std::nullopt}, {"e++1", std::nullopt}, {"e12 ", std::nullopt},
       }) {
    EXPECT_EQ(parse_ref(row.text), row.n) << row.text;
  }
  // The header describes the message after its code; the "INVALID_ARGUMENT: " prefix is part of
  // the exact text callers receive.
  EXPECT_EQ(malformed_ref_error("E12"), "INVALID_ARGUMENT: malformed ref: E12 (expected something like e3)");
}

TEST(PageRules, NumberForms) {
  struct Row {
    double v;
    std::string whole;
    std::string shortest;
  };
  // 100.5, 101.5, -2.5 and 12.5 are exact ties and pin rounding to the even neighbour; rounding
  // halves away from zero would give 101, -3 and 13. -0.4 guards against "-0", 1e21 against
  // exponent notation, and 0.1 + 0.2 needs all 17 digits to read back as the same double.
  for (const Row& row : std::vector<Row>{
           {100.4, "100", "100.4"}, {200.6, "201", "200.6"}, {100.5, "100", "100.5"}, {101.5, "102", "101.5"},
           {-0.4, "0", "-0.4"}, {-2.5, "-2", "-2.5"}, {100.0, "100", "100"}, {12.5, "12", "12.5"},
           {0.001, "0", "0.001"}, {1e21, "1000000000000000000000", "1000000000000000000000"},
           {0.1 + 0.2, "0", "0.30000000000000004"},
       }) {
    EXPECT_EQ(format_whole_half_even(row.v), row.whole) << row.v;
    EXPECT_EQ(shortest_decimal(row.v), row.shortest) << row.v;
  }
}

TEST(PageRules, KeyTable) {
  struct Row {
    std::string key;
    std::string name;  // "" : not in the table
    int code;
  };
  // The rows with an empty name show that the whole key must match: padding, inner spaces,
  // modifier combinations and ordinary letters are refused.
  for (const Row& row : std::vector<Row>{
           {"Enter", "Enter", 13}, {"ENTER", "Enter", 13}, {"Return", "Enter", 13}, {"esc", "Escape", 27},
           {"del", "Delete", 46}, {"up", "ArrowUp", 38}, {"down", "ArrowDown", 40}, {"left", "ArrowLeft", 37},
           {"right", "ArrowRight", 39}, {"PageUp", "PageUp", 33}, {"pagedown", "PageDown", 34},
           {"End", "End", 35}, {"Home", "Home", 36}, {"Tab", "Tab", 9}, {"Backspace", "Backspace", 8},
           {" Enter", "", 0}, {"Space", "", 0}, {"F5", "", 0}, {"a", "", 0}, {"ctrl+a", "", 0},
           {"Shift+Tab", "", 0}, {"Page Up", "", 0}, {"", "", 0},
       }) {
    auto k = lookup_key(row.key);
    if (row.name.empty()) {
      EXPECT_FALSE(k) << row.key;
      continue;
    }
    // A fatal check, because the next lines dereference k.
    ASSERT_TRUE(k) << row.key;
    EXPECT_EQ(k->name, row.name);
    EXPECT_EQ(k->code, row.code);
  }
  // An empty key leaves a space on both sides of the gap, which the exact text keeps.
  EXPECT_EQ(unknown_key_error(""),
            "INVALID_ARGUMENT: unknown key . Available: Enter/Tab/Escape/Backspace/Delete/arrow keys/Home/End/"
            "PageUp/PageDown. Use fill to type regular text.");
}

// The tail of the notice after the byte count; each row puts its own size in front.
const std::string kOutlineNotice =
    " characters). Raise max_chars, or scroll to the target area before taking a snapshot.";

TEST(PageRules, OutlineCutByBytesOnWholeLines) {
  struct Row {
    std::string name;
    std::string text;
    std::uint64_t limit;
    std::string kept;  // before the notice; the whole text when it fits
    bool cut;
  };
  std::string cjk;
  // Each character takes three bytes, so the text is 60000 bytes. Byte 40000 falls inside a
  // character, and the cut steps back to 39999, which is 13333 whole characters.
  for (int i = 0; i < 20000; ++i) cjk += "中";
  // For limit 7, the cut starts inside "ef" and returns to the break at byte 5, which drops the
  // partial line and its break. "中文字" with limit 4 keeps one three-byte character. A limit of 0
  // still yields the notice.
  for (const Row& row : std::vector<Row>{
           {"fits exactly", "ab\ncd", 5, "ab\ncd", false},
           {"back to the last line break", "ab\ncd\nef", 7, "ab\ncd", true},
           {"no line break keeps the bytes", "abcdef", 4, "abcd", true},
           {"never inside a character", "中文字", 4, "中", true},
           {"limit 0", "abc", 0, "", true},
           {"one long line of CJK", cjk, 40000, cjk.substr(0, 39999), true},
       }) {
    SCOPED_TRACE(row.name);
    const std::string out = cut_outline(row.text, row.limit);
    if (!row.cut) {
      EXPECT_EQ(out, row.text);
      continue;
    }
    // The size is that of the input in bytes, so the notice for "中文字" says 9 although it shows
    // three characters.
    EXPECT_EQ(out, row.kept + "\n… truncated (full size " + std::to_string(row.text.size()) + kOutlineNotice);
  }
}

TEST(PageRules, PageTextCutByCodePoints) {
  struct Row {
    std::string text;
    std::uint64_t limit;
    std::string out;
  };
  // The empty text with limit 0 counts as fitting, so it gets no notice, while "x" with limit 0
  // gets nothing but the notice. The twelve Chinese characters take 36 bytes and each emoji takes
  // four, so counting bytes would fail both rows.
  for (const Row& row : std::vector<Row>{
           {"abc", 3, "abc"},
           {"abcd", 3, "abc\n… truncated (full size 4 characters)"},
           {"", 0, ""},
           {"x", 0, "\n… truncated (full size 1 characters)"},
           {"一二三四五六七八九十百千", 10, "一二三四五六七八九十\n… truncated (full size 12 characters)"},
           {"😀😀", 1, "😀\n… truncated (full size 2 characters)"},
       }) {
    EXPECT_EQ(cut_page_text(row.text, row.limit), row.out) << row.text;
  }
}

TEST(PageRules, EvalValuesAndReports) {
  EXPECT_EQ(render_eval_value(json::value(2)), "2");
  EXPECT_EQ(render_eval_value(json::value("bare")), "bare");
  EXPECT_EQ(render_eval_value(json::value(nullptr)), "undefined");
  EXPECT_EQ(render_eval_value(json::parse(R"({"a":[1,true]})")), R"({"a":[1,true]})");

  struct Row {
    std::string report;
    bool ok;
    std::string text;
  };
  const std::string unsettled =
      "The returned Promise never settled within 10 s. Most often an exception inside a callback (setTimeout / "
      "event handler) stopped it from calling resolve, or a timer/event never fired. Rewrite it to return "
      "synchronously where possible.";
  // The number 7 between two error strings must vanish without leaving an empty bullet. The
  // unsettled row also has an err text, which must not appear in the answer. The last two rows
  // fall back to the default message, one for want of err and one because 42 is not an object.
  for (const Row& row : std::vector<Row>{
           {R"({"ok":true,"v":5,"undef":false,"errs":[]})", true, "5"},
           {R"({"ok":true,"v":null,"undef":true,"errs":[]})", true, "undefined"},
           {R"({"ok":true,"v":"x","undef":false,"errs":["E1",7,"E2"]})", true,
            "x\n\nErrors thrown on the page while it ran:\n- E1\n- E2"},
           {R"({"ok":false,"unsettled":true,"err":"Error: __qv_unsettled","errs":[]})", false, unsettled},
           {R"({"ok":false,"unsettled":false,"err":"Error: boom","errs":["late"]})", false,
            "Error: boom\n\nErrors thrown on the page while it ran:\n- late"},
           {R"({"ok":false})", false, "the page script threw an exception"},
           {R"(42)", false, "the page script threw an exception"},
       }) {
    auto r = read_eval_report(json::parse(row.report));
    EXPECT_EQ(r.ok, row.ok) << row.report;
    EXPECT_EQ(r.text, row.text) << row.report;
  }
  // A trailing line comment would swallow the closing parentheses if they stood on the same line,
  // so the test pins the line breaks around the inserted expression.
  const std::string wrapped = eval_report_script("1 // trailing comment");
  EXPECT_NE(wrapped.find("Promise.resolve((\n1 // trailing comment\n))"), std::string::npos) << wrapped;
}

TEST(PageRules, ScrollDirections) {
  struct Row {
    std::optional<std::string> direction;
    std::optional<std::int64_t> amount;
    std::string call;  // "" : refused
  };
  // A negative amount flips the direction, so "down" with -300 equals "up" with 300. The clamp
  // works on both ends: "right" with -50000 becomes -20000 and so moves left. An amount of 0 is
  // kept and not replaced by the default of 600, and "Down" is refused because case matters.
  for (const Row& row : std::vector<Row>{
           {std::nullopt, std::nullopt, "scrollBy(0, 600)"},
           {"up", 300, "scrollBy(0, -300)"},
           {"down", -300, "scrollBy(0, -300)"},
           {"up", -300, "scrollBy(0, 300)"},
           {"left", 50000, "scrollBy(-20000, 0)"},
           {"right", -50000, "scrollBy(-20000, 0)"},
           {"down", 0, "scrollBy(0, 0)"},
           {"Down", 10, ""},
           {"sideways", 10, ""},
       }) {
    auto s = scroll_script(row.direction, row.amount);
    if (row.call.empty()) {
      EXPECT_FALSE(s.ok);
      // Refused rows must give a direction, since it is dereferenced here.
      EXPECT_EQ(s.text, "INVALID_ARGUMENT: direction must be one of up/down/left/right, got " + *row.direction);
      continue;
    }
    EXPECT_TRUE(s.ok);
    // Matching from "window." to the semicolon covers the complete call with both arguments.
    EXPECT_NE(s.text.find("window." + row.call + ";"), std::string::npos) << s.text;
  }
}

TEST(SnapshotDiff, Table) {
  struct Row {
    std::string name;
    std::string previous;
    std::string next;
    // False where snapshot_diff must return no value because too much changed; the expected lists
    // are then not compared.
    bool answered;
    std::vector<std::string> added;
    std::vector<std::string> removed;
    std::uint64_t prev_max_ref;
  };
  // Numbered lines such as "l0\nl1\n". The byte size of a shorter run also serves as the offset
  // for cutting that many lines off the front of a longer one.
  auto lines = [](int n, const std::string& prefix) {
    std::string t;
    for (int i = 0; i < n; ++i) t += prefix + std::to_string(i) + "\n";
    return t;
  };
  // Seven replaced lines count twice, as 7 added and 7 removed, so 14 changes against 10 lines
  // exceed the 60 % bound. Nine lines may change completely, because the bound starts at ten. Of
  // three equal lines, one pairs with the earlier "x" and two are added. "#e" and "#ex" have no
  // digits, so they do not affect the highest reference.
  for (const Row& row : std::vector<Row>{
           {"identical", "button \"A\" #e1\ntext \"x\"", "button \"A\" #e1\ntext \"x\"", true, {}, {}, 1},
           {"swapped and re-indented", "a #e2\n  b #e1", "  b #e1\na #e2", true, {}, {}, 2},
           {"one line thrice", "x", "x\nx\nx", true, {"x", "x"}, {}, 0},
           {"blank lines ignored", "a\n\n   \r\nb", "a\r\nb\n\t\n", true, {}, {}, 0},
           {"7 of 10 changed", lines(10, "l"), lines(7, "new") + lines(10, "l").substr(lines(7, "l").size()),
            false, {}, {}, 0},
           {"9 lines all changed", lines(9, "l"), lines(9, "n"), true,
            {"n0", "n1", "n2", "n3", "n4", "n5", "n6", "n7", "n8"},
            {"l0", "l1", "l2", "l3", "l4", "l5", "l6", "l7", "l8"}, 0},
           {"references 41 then 9, and 007", "a #e41\nb #e9 c #e007 #e #ex", "a #e41", true, {},
            {"b #e9 c #e007 #e #ex"}, 41},
           {"a reference past 64 bits is skipped", "a #e99999999999999999999 #e3", "", true, {},
            {"a #e99999999999999999999 #e3"}, 3},
           {"empty previous", "", "a\nb", true, {"a", "b"}, {}, 0},
           {"empty previous, long new", "", lines(10, "n"), false, {}, {}, 0},
       }) {
    SCOPED_TRACE(row.name);
    auto d = snapshot_diff(row.previous, row.next);
    // Fatal on a mismatch, so past this line an empty d is an expected refusal and the loop can
    // move on.
    ASSERT_EQ(d.has_value(), row.answered);
    if (!d) continue;
    EXPECT_EQ(d->added, row.added);
    EXPECT_EQ(d->removed, row.removed);
    EXPECT_EQ(d->prev_max_ref, row.prev_max_ref);
  }
  // 6 changed of 10: 60 % is not more than 60 %.
  const std::string ten = lines(10, "l");
  // Three new lines replace the first three old ones, giving 3 added and 3 removed, which lands
  // exactly on the bound.
  const std::string three_new = lines(3, "n") + ten.substr(lines(3, "l").size());
  auto d = snapshot_diff(ten, three_new);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->added.size() + d->removed.size(), 6u);
}

}  // namespace
}  // namespace qv::browser
