#include "browser/browser_args.h"

#include <gtest/gtest.h>

#include <functional>

namespace qv::browser {
namespace {

core::CommandCall call_with(std::string name, std::string_view args_json) {
  auto parsed = core::parse_json(args_json);
  EXPECT_TRUE(parsed.ok()) << args_json;
  core::CommandCall c;
  c.name = std::move(name);
  c.args = core::CommandArgs::from_document(std::make_shared<core::ParsedJson>(std::move(parsed).value()), "");
  return c;
}

// Each row reads one call and answers the rejection text, or "" with the
// record's fields rendered for comparison.
struct ArgsCase {
  const char* name;
  const char* command;
  const char* json;
  std::string want;  // "ok: <fields>" or the full rejection text
};

template <class T>
std::string outcome(const core::Result<T>& r, const std::function<std::string(const T&)>& show) {
  return r ? "ok: " + show(*r) : r.error();
}

std::string opt(const std::optional<std::string>& s) { return s ? "\"" + *s + "\"" : "-"; }
template <class N>
std::string opt(const std::optional<N>& n) {
  if (!n) return "-";
  if constexpr (std::is_same_v<N, bool>) return *n ? "true" : "false";
  else return core::format_double(static_cast<double>(*n));
}

std::string read(const core::CommandCall& c) {
  const std::string cmd = c.name;
  if (cmd == "browser_navigate")
    return outcome<NavigateArgs>(read_record_arg<NavigateArgs>(c, decode_navigate_args),
                                 [](auto& a) { return opt(a.url) + " " + opt(a.tab) + " " + opt(a.mode); });
  if (cmd == "browser_snapshot")
    return outcome<SnapshotArgs>(read_record_arg<SnapshotArgs>(c, decode_snapshot_args),
                                 [](auto& a) { return opt(a.tab) + " " + opt(a.max_chars) + " " + opt(a.diff); });
  if (cmd == "browser_act")
    return outcome<ActArgs>(read_record_arg<ActArgs>(c, decode_act_args), [](auto& a) {
      return "\"" + a.action + "\" " + opt(a.ref) + " " + opt(a.value) + " " + opt(a.tab) + " " + opt(a.x) + " " +
             opt(a.y);
    });
  if (cmd == "browser_point")
    return outcome<PointArgs>(read_record_arg<PointArgs>(c, decode_point_args), [](auto& a) {
      return core::format_double(a.x) + " " + core::format_double(a.y) + " " + opt(a.tab);
    });
  if (cmd == "browser_key")
    return outcome<KeyArgs>(read_record_arg<KeyArgs>(c, decode_key_args),
                            [](auto& a) { return "\"" + a.key + "\" " + opt(a.tab); });
  if (cmd == "browser_scroll")
    return outcome<ScrollArgs>(read_record_arg<ScrollArgs>(c, decode_scroll_args),
                               [](auto& a) { return opt(a.direction) + " " + opt(a.amount) + " " + opt(a.tab); });
  if (cmd == "browser_eval")
    return outcome<EvalArgs>(read_record_arg<EvalArgs>(c, decode_eval_args),
                             [](auto& a) { return "\"" + a.expression + "\" " + opt(a.tab) + " " + opt(a.report); });
  if (cmd == "browser_text")
    return outcome<TextArgs>(read_record_arg<TextArgs>(c, decode_text_args),
                             [](auto& a) { return opt(a.tab) + " " + opt(a.max_chars); });
  if (cmd == "browser_screenshot")
    return outcome<ShotArgs>(read_record_arg<ShotArgs>(c, decode_shot_args),
                             [](auto& a) { return opt(a.tab) + " " + opt(a.full_page) + " " + opt(a.labels); });
  return outcome<EventsArgs>(read_record_arg<EventsArgs>(c, decode_events_args),
                             [](auto& a) { return opt(a.pattern) + " " + opt(a.limit) + " " + opt(a.clear); });
}

class BrowserArgs : public ::testing::TestWithParam<ArgsCase> {};

TEST_P(BrowserArgs, ReadsTheRecord) {
  EXPECT_EQ(read(call_with(GetParam().command, GetParam().json)), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BrowserArgs,
    ::testing::Values(
        ArgsCase{"NavigateAllAbsent", "browser_navigate", R"({"args":{}})", "ok: - - -"},
        ArgsCase{"NavigateEmptyModeIsKept", "browser_navigate", R"({"args":{"url":"https://a.test","mode":""}})",
                 "ok: \"https://a.test\" - \"\""},
        ArgsCase{"NavigateArrayForm", "browser_navigate", R"({"args":["u",null,"back"]})", "ok: \"u\" - \"back\""},
        ArgsCase{"SnapshotDefaultsAndDiff", "browser_snapshot", R"({"args":{"diff":true,"extra":1}})",
                 "ok: - - true"},
        ArgsCase{"ActWithoutRefReadsNoRef", "browser_act", R"({"args":{"action":"click","x":3,"y":4.5}})",
                 "ok: \"click\" - - - 3.0 4.5"},
        ArgsCase{"ActWithoutAction", "browser_act", R"({"args":{"ref":"e7"}})",
                 "invalid args `args` for command `browser_act`: missing field `action`"},
        ArgsCase{"PointIntegerXFractionalY", "browser_point", R"({"args":{"x":10,"y":2.5}})", "ok: 10.0 2.5 -"},
        ArgsCase{"PointArrayForm", "browser_point", R"({"args":[1,2]})", "ok: 1.0 2.0 -"},
        ArgsCase{"PointMissingY", "browser_point", R"({"args":{"x":1}})",
                 "invalid args `args` for command `browser_point`: missing field `y`"},
        ArgsCase{"KeyNumberIsRefused", "browser_key", R"({"args":{"key":13}})",
                 "invalid args `args` for command `browser_key`: invalid type: integer `13`, expected a string"},
        ArgsCase{"ScrollFractionalAmount", "browser_scroll", R"({"args":{"amount":2.5}})",
                 "invalid args `args` for command `browser_scroll`: invalid type: floating point `2.5`, expected i64"},
        ArgsCase{"ScrollNegativeAmount", "browser_scroll", R"({"args":{"direction":"up","amount":-300}})",
                 "ok: \"up\" -300.0 -"},
        ArgsCase{"EvalReportNotBoolean", "browser_eval", R"({"args":{"expression":"1","report":"yes"}})",
                 "invalid args `args` for command `browser_eval`: invalid type: string \"yes\", expected a boolean"},
        ArgsCase{"TextNullTabIsCurrent", "browser_text", R"({"args":{"tab":null}})", "ok: - -"},
        ArgsCase{"TextNegativeMaxChars", "browser_text", R"({"args":{"max_chars":-1}})",
                 "invalid args `args` for command `browser_text`: invalid value: integer `-1`, expected u64"},
        ArgsCase{"SnapshotFractionalMaxChars", "browser_snapshot", R"({"args":{"max_chars":2.5}})",
                 "invalid args `args` for command `browser_snapshot`: invalid type: floating point `2.5`, expected u64"},
        ArgsCase{"ShotDuplicateKey", "browser_screenshot", R"({"args":{"full_page":true,"full_page":false}})",
                 "invalid args `args` for command `browser_screenshot`: duplicate field `full_page`"},
        ArgsCase{"EventsNotAnObject", "browser_console", R"({"args":"x"})",
                 "invalid args `args` for command `browser_console`: invalid type: string \"x\", expected struct EventsArgs"},
        ArgsCase{"EventsArgsMissing", "browser_network", R"({})",
                 "invalid args `args` for command `browser_network`: command browser_network missing required key args"},
        ArgsCase{"EventsAllGiven", "browser_network", R"({"args":{"pattern":"api","limit":3,"clear":true}})",
                 "ok: \"api\" 3.0 true"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NavigateMode, OnlyBackAndReloadBesideAbsence) {
  EXPECT_EQ(*navigate_mode(NavigateArgs{}), NavigateMode::Open);
  EXPECT_EQ(*navigate_mode(NavigateArgs{{}, {}, "back"}), NavigateMode::Back);
  EXPECT_EQ(*navigate_mode(NavigateArgs{{}, {}, "reload"}), NavigateMode::Reload);
  EXPECT_EQ(navigate_mode(NavigateArgs{{}, {}, ""}).error(),
            "INVALID_ARGUMENT: unknown navigation mode ; expected back or reload");
  EXPECT_EQ(navigate_mode(NavigateArgs{{}, {}, "Back"}).error(),
            "INVALID_ARGUMENT: unknown navigation mode Back; expected back or reload");
}

}  // namespace
}  // namespace qv::browser
