#include "gui/ax_text.h"

#include <gtest/gtest.h>

namespace qv::gui {
namespace {

using platform::AxChecked;

struct LineCase {
  const char* what;
  AxElement element;
  std::optional<std::string> label;
  std::optional<std::string> ref;
  std::optional<ScreenRect> viewport;
  std::string expected;
};

AxElement el(AxRole role, std::optional<ScreenRect> bounds = std::nullopt) {
  AxElement e;
  e.role = role;
  e.bounds = bounds;
  return e;
}

std::vector<LineCase> line_cases() {
  std::vector<LineCase> out;
  {
    auto e = el(AxRole::TextField, ScreenRect{350, 290, 100, 20});
    e.value = "abc";
    e.states.focused = true;
    out.push_back({"focused text field", e, "Search", "e7", std::nullopt, "textfield \"Search\" #e7 @400,300 =\"abc\" [focused]"});
  }
  {
    auto e = el(AxRole::CheckBox);
    e.states.checked = AxChecked::Off;
    out.push_back({"checkbox off", e, "Bold", std::nullopt, std::nullopt, "checkbox \"Bold\" [off]"});
    out.push_back({"no toggle state", el(AxRole::CheckBox), "Bold", std::nullopt, std::nullopt, "checkbox \"Bold\""});
  }
  {
    auto e = el(AxRole::TextArea);
    e.value = "a\r\nb";
    out.push_back({"two lines", e, std::nullopt, std::nullopt, std::nullopt, "textarea =\"a⏎b\" [2 lines]"});
    e.value = "a\n";
    out.push_back({"final line break dropped", e, std::nullopt, std::nullopt, std::nullopt, "textarea =\"a\""});
    e.value = std::string(130, 'x');
    out.push_back({"long value cut", e, std::nullopt, std::nullopt, std::nullopt,
                   "textarea =\"" + std::string(120, 'x') + "…\""});
    e.value = "say \"hi\"";
    out.push_back({"quotes in label kept, in value swapped", e, "a \"b\"", std::nullopt, std::nullopt,
                   "textarea \"a \"b\"\" =\"say 'hi'\""});
  }
  {
    auto e = el(AxRole::Slider);
    e.value = "30";
    e.numeric_value = 30;
    e.min_value = 0;
    e.max_value = 100;
    e.states.enabled = false;
    out.push_back({"disabled slider", e, "Volume", std::nullopt, std::nullopt, "slider \"Volume\" [30 range:0-100] (disabled)"});
  }
  {
    auto e = el(AxRole::TextField, ScreenRect{0, 0, 10, 10});
    e.value = "hunter2";
    e.attributes["uia_is_password"] = "true";
    out.push_back({"password masked", e, "Password", std::nullopt, std::nullopt, "password \"Password\" @5,5 =\"••••\""});
  }
  const ScreenRect vp{100, 100, 400, 300};
  out.push_back({"narrow element left of viewport", el(AxRole::Button, ScreenRect{10, 150, 40, 20}), "Back",
                 std::nullopt, vp, "button \"Back\" [offscreen]"});
  out.push_back({"wide banner overlapping", el(AxRole::Group, ScreenRect{0, 90, 600, 40}), std::nullopt,
                 std::nullopt, vp, "group @300,110"});
  out.push_back({"zero size inside viewport", el(AxRole::Button, ScreenRect{200, 200, 0, 0}), "Z", std::nullopt,
                 vp, "button \"Z\" [offscreen]"});
  out.push_back({"separator never offscreen", el(AxRole::Separator, ScreenRect{0, 0, 1, 1}), std::nullopt,
                 std::nullopt, vp, "separator @0,0"});
  return out;
}

class FormatLine : public testing::TestWithParam<LineCase> {};

TEST_P(FormatLine, WritesTheLine) {
  const auto& c = GetParam();
  EXPECT_EQ(format_ax_node(c.element, c.label, c.ref, std::nullopt, c.viewport, false), c.expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Table, FormatLine, testing::ValuesIn(line_cases()));

TEST(ElementLabel, SkipsPlatformIdentifiers) {
  AxElement e;
  e.name = "NSWindowTitle";
  e.description = "  Main window ";
  EXPECT_EQ(element_label(e), "Main window");
  e.name = "NS Window";  // has a blank: a real label
  EXPECT_EQ(element_label(e), "NS Window");
  e.name = "NSx";  // third character not a capital
  EXPECT_EQ(element_label(e), "NSx");
  e.name = "_NSAnything";
  e.description = std::nullopt;
  e.stable_id = "   ";
  EXPECT_EQ(element_label(e), std::nullopt);
}

TEST(TextRules, PreviewQuoteNormaliseAndLowercase) {
  EXPECT_EQ(single_line_preview("a\nb\rc", 10), "a b c");
  EXPECT_EQ(single_line_preview("Grüße", 3), "Grü…");
  EXPECT_EQ(quoted_label("say \"x\""), "\"say 'x'\"");
  EXPECT_EQ(normalise_ref("  ##e12 "), "e12");
  EXPECT_EQ(normalise_ref("#"), "");
  EXPECT_EQ(lower_text("ÄÖÜ İ"), "äöü i̇");
  EXPECT_EQ(short_number(0.5), "0.5");
  EXPECT_EQ(short_number(50.0), "50");
  EXPECT_TRUE(has_letter_or_digit("—٣—"));
  EXPECT_FALSE(has_letter_or_digit("— · —"));
}

}  // namespace
}  // namespace qv::gui
