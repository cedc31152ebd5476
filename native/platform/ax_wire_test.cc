/*
 * Checks that elements, apps, requests and answers survive the trip to JSON text and back, and
 * that payloads survive being framed into a byte stream and cut anywhere. Round-trip tests build a
 * value, write it, parse the text and compare field by field; handles travel as numbers through
 * kIdOf on the way out and kHandleFor on the way in. Refusal tests feed malformed text and expect
 * an error that holds the path of the offending field. The frame tests feed FrameReader in pieces
 * and drain it with next(), also after a bad length.
 */
#include "platform/ax_wire.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qv::platform::ax_wire {
namespace {

using ::testing::HasSubstr;

// What a handle stands for on the receiving side in these tests: the number.
struct Numbered {
  HandleId id;
};

// The static_cast holds only because the handles in these tests are made as Numbered, by
// with_handle() or kHandleFor. No handle gives nullopt, which stays distinct from a handle
// numbered 0.
std::optional<HandleId> id_in(const AxElement& e) {
  if (!e.handle) return std::nullopt;
  return static_cast<const Numbered*>(e.handle.get())->id;
}

const IdOf kIdOf = id_in;
// Makes a new object for each number, so a received handle never shares its pointer with the one
// sent. That is why expect_same() compares handles by id_in().
const HandleFor kHandleFor = [](HandleId id) { return std::make_shared<Numbered>(Numbered{id}); };

AxElement with_handle(AxElement e, HandleId id) {
  e.handle = std::make_shared<Numbered>(Numbered{id});
  return e;
}

// Doubles compare by their bits, so -0.0 and NaN count too.
bool same_double(std::optional<double> a, std::optional<double> b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  // NaN is unequal even to itself, so it needs its own test; any NaN matches any other here.
  if (std::isnan(*a)) return std::isnan(*b);
  // 0.0 == -0.0 is true, so only the sign bit tells a lost minus sign.
  return std::signbit(*a) == std::signbit(*b) && *a == *b;
}

// Uses EXPECT rather than ASSERT throughout, so one run reports each field that differs and not
// just the first.
void expect_same(const AxElement& want, const AxElement& got) {
  EXPECT_EQ(want.role, got.role);
  EXPECT_EQ(want.name, got.name);
  EXPECT_EQ(want.value, got.value);
  EXPECT_EQ(want.description, got.description);
  EXPECT_EQ(want.stable_id, got.stable_id);
  EXPECT_EQ(want.pid, got.pid);
  EXPECT_EQ(want.bounds, got.bounds);
  const AxStates& a = want.states;
  const AxStates& b = got.states;
  // Ties the states into one comparison: a state added to AxStates goes unchecked until it is
  // listed on both sides, in the same position.
  EXPECT_EQ(std::tie(a.enabled, a.visible, a.focused, a.active, a.selected, a.editable, a.focusable, a.modal,
                     a.required, a.busy, a.expanded, a.checked),
            std::tie(b.enabled, b.visible, b.focused, b.active, b.selected, b.editable, b.focusable, b.modal,
                     b.required, b.busy, b.expanded, b.checked));
  EXPECT_TRUE(same_double(want.numeric_value, got.numeric_value));
  EXPECT_TRUE(same_double(want.min_value, got.min_value));
  EXPECT_TRUE(same_double(want.max_value, got.max_value));
  EXPECT_EQ(want.actions, got.actions);
  EXPECT_EQ(want.attributes, got.attributes);
  EXPECT_EQ(id_in(want), id_in(got));
}

// Goes through real text, not just the JSON tree, so escaping and number formatting are tested
// too. It returns a value, which rules out the ASSERT macros; a refused element is recorded as a
// failure and replaced by a default one so that the caller can go on.
AxElement through_the_wire(const AxElement& e) {
  const std::string text = core::to_json(element_to_json(e, kIdOf));
  auto parsed = core::parse_json(text);
  EXPECT_TRUE(parsed) << text;
  auto back = element_from_json(parsed->value, kHandleFor);
  EXPECT_TRUE(back) << back.error() << "\n" << text;
  return back ? *back : AxElement{};
}

AxElement every_field() {
  AxElement e;
  e.role = AxRole::Slider;
  // Holds what a JSON string must escape (quote, backslash, newline, tab, another control
  // character), then UTF-8 sequences of two, three and four bytes.
  e.name = "Volume \"main\" \\ \n\t\x01 \xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";
  e.value = "";  // present but empty differs from absent
  e.description = "How loud";
  e.stable_id = "volume-slider";
  // 4294967295 does not fit a signed 32-bit integer, so a reader that narrows to one would fail
  // here.
  e.pid = std::numeric_limits<std::uint32_t>::max();
  // Takes x and width to the ends of their ranges: the position is signed, the size is not. A
  // height of 0 must stay 0 and not turn into absent bounds.
  e.bounds =
      ScreenRect{std::numeric_limits<std::int32_t>::min(), -7, std::numeric_limits<std::uint32_t>::max(), 0};
  e.states = AxStates{false, false, true, true, true, true, true, true, true, true, false, AxChecked::Mixed};
  // These three catch lossy number text: 0.1 has no exact binary form, -0.0 can lose its sign, and
  // 5e-324 is the smallest positive double, which turns into 0 if subnormals are dropped.
  e.numeric_value = 0.1;
  e.min_value = -0.0;
  e.max_value = 5e-324;
  e.actions = {"press", "toggle", "select"};
  e.attributes = {{"ax_role", "AXScrollArea"}, {"uia_is_password", "true"}, {"", "empty key"}};
  return with_handle(e, std::numeric_limits<HandleId>::max());
}

struct ElementCase {
  const char* what;
  AxElement element;
};

class ElementRoundTrip : public ::testing::TestWithParam<ElementCase> {};

TEST_P(ElementRoundTrip, EveryFieldComesBackAsSent) {
  const AxElement& e = GetParam().element;
  expect_same(e, through_the_wire(e));
}

AxElement of_role(AxRole role) {
  AxElement e;
  e.role = role;
  return e;
}

AxElement numbers(double value, double min, double max) {
  AxElement e;
  e.role = AxRole::SpinButton;
  e.numeric_value = value;
  e.min_value = min;
  e.max_value = max;
  return e;
}

// Both parameters are optional because absent means something else than false or Off: an element
// that cannot expand is not a collapsed one.
AxElement states_only(std::optional<bool> expanded, std::optional<AxChecked> checked) {
  AxElement e;
  e.role = AxRole::TreeItem;
  e.states.expanded = expanded;
  e.states.checked = checked;
  return e;
}

// JSON has no literal for infinity or NaN, which is why such numbers travel as text. The rounding
// case uses a repeating fraction, the smallest normal double and the largest finite one. Handle
// number 0 guards against a reader that takes zero for no handle. Test names may hold only
// letters, digits and underscores, so they come from the index, Case0 to Case7, and not from the
// descriptions.
INSTANTIATE_TEST_SUITE_P(
    Elements, ElementRoundTrip,
    ::testing::Values(
        ElementCase{"every field, the extremes of each number", every_field()},
        ElementCase{"no optional field, no handle", AxElement{}},
        ElementCase{"the last role, handle number 0", with_handle(of_role(AxRole::ScrollThumb), 0)},
        ElementCase{"numbers JSON cannot hold",
                    numbers(std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN())},
        ElementCase{"numbers a decimal reader may round",
                    numbers(1.0 / 3.0, 2.2250738585072014e-308, 1.7976931348623157e308)},
        ElementCase{"collapsed and unchecked", states_only(false, AxChecked::Off)},
        ElementCase{"expanded and checked", states_only(true, AxChecked::On)},
        ElementCase{"neither expandable nor checkable", states_only(std::nullopt, std::nullopt)}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(AxWire, AnAppComesBackWithItsRootAndEveryField) {
  AxApp a;
  a.name = "Fixture";
  a.pid = 4242;
  a.root = every_field();
  a.focused = true;
  a.top_levels = 3;
  // The second app leaves pid, focused and top_levels at their defaults, so the checks below also
  // prove that nothing leaks over from the first entry and that an absent pid stays absent.
  AxApp b;
  b.name = "";
  b.root = with_handle(AxElement{}, 9);
  const std::string text = core::to_json(core::json::array{app_to_json(a, kIdOf), app_to_json(b, kIdOf)});
  auto parsed = core::parse_json(text);
  ASSERT_TRUE(parsed);
  auto back = apps_from_json(parsed->value, kHandleFor);
  ASSERT_TRUE(back) << back.error();
  // Must be an ASSERT: the lines below index both entries.
  ASSERT_EQ(back->size(), 2u);
  EXPECT_EQ((*back)[0].name, "Fixture");
  EXPECT_EQ((*back)[0].pid, 4242u);
  EXPECT_TRUE((*back)[0].focused);
  EXPECT_EQ((*back)[0].top_levels, 3u);
  expect_same(a.root, (*back)[0].root);
  EXPECT_EQ((*back)[1].name, "");
  EXPECT_EQ((*back)[1].pid, std::nullopt);
  EXPECT_FALSE((*back)[1].focused);
  EXPECT_EQ((*back)[1].top_levels, 0u);
  expect_same(b.root, (*back)[1].root);
}

TEST(AxWire, EveryRequestComesBackAsSent) {
  std::vector<Request> requests;
  // These operations take no arguments, so the rest of each request keeps its defaults.
  for (Op op : {Op::BeginCommand, Op::RunningApps, Op::FocusedApp, Op::Enabled}) {
    Request r;
    r.op = op;
    requests.push_back(r);
  }
  Request by_pid;
  by_pid.op = Op::AppByPid;
  by_pid.pid = std::numeric_limits<std::uint32_t>::max();
  // The release list rides along with another operation, and its order must survive.
  by_pid.release = {1, 2, std::numeric_limits<HandleId>::max()};
  requests.push_back(by_pid);
  for (Op op : {Op::Children, Op::Reread}) {
    Request r;
    r.op = op;
    r.element = 77;
    requests.push_back(r);
  }
  // Walks the actions by number, from 0 up to TypeText; an enumerator placed after TypeText would
  // need a higher bound to be covered.
  for (int a = 0; a <= static_cast<int>(AxAction::TypeText); ++a) {
    Request r;
    r.op = Op::Act;
    r.element = 5;
    r.action = static_cast<AxAction>(a);
    // Varies value and expanded independently: action 0 goes with an empty value and true, action
    // 1 with the quoted text and false. The empty value must still be written, since an act
    // request without one is refused.
    r.value = a % 2 ? "text \"quoted\"\n\xe2\x82\xac" : "";
    r.expanded = a % 3 == 0;
    requests.push_back(r);
  }
  for (bool on : {false, true}) {
    Request r;
    r.op = Op::SetEnabled;
    r.on = on;
    requests.push_back(r);
  }
  // Compares the fields an operation does not use as well, so they must come back at their
  // defaults.
  for (const Request& r : requests) {
    const std::string text = request_text(r);
    auto back = parse_request(text);
    ASSERT_TRUE(back) << back.error() << "\n" << text;
    EXPECT_EQ(back->op, r.op) << text;
    EXPECT_EQ(back->release, r.release) << text;
    EXPECT_EQ(back->element, r.element) << text;
    EXPECT_EQ(back->pid, r.pid) << text;
    EXPECT_EQ(back->action, r.action) << text;
    EXPECT_EQ(back->value, r.value) << text;
    EXPECT_EQ(back->expanded, r.expanded) << text;
    EXPECT_EQ(back->on, r.on) << text;
  }
}

// An answer counts as failed by its error, not by its result: a null result with no error is still
// a success.
TEST(AxWire, AnswersCarryEitherTheResultOrTheLayersError) {
  auto ok = parse_answer(answer_text(Answer{std::nullopt, core::json::array{1, "two"}}));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_FALSE(ok->error);
  EXPECT_EQ(core::to_json(ok->result), "[1,\"two\"]");
  auto null_result = parse_answer(answer_text(Answer{std::nullopt, nullptr}));
  ASSERT_TRUE(null_result) << null_result.error();
  EXPECT_FALSE(null_result->error);
  EXPECT_TRUE(null_result->result.is_null());
  auto failed = parse_answer(answer_text(Answer{"the element offers no actions", nullptr}));
  ASSERT_TRUE(failed) << failed.error();
  EXPECT_EQ(failed->error, "the element offers no actions");
}

// Holds bare pointers, so the strings behind them must outlive the tests.
struct BadCase {
  const char* what;
  const char* text;
  const char* error;  // a part of the error text
};

class BadElement : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadElement, IsRefusedNamingTheField) {
  auto parsed = core::parse_json(GetParam().text);
  // The text must be valid JSON, so that the refusal comes from element_from_json() and not from
  // the parser.
  ASSERT_TRUE(parsed) << GetParam().text;
  auto e = element_from_json(parsed->value, kHandleFor);
  ASSERT_FALSE(e) << GetParam().what;
  EXPECT_THAT(e.error(), HasSubstr(GetParam().error)) << GetParam().what;
}

// The states an element must carry. expanded and checked are left out because they are optional.
constexpr const char* kStates =
    "{\"enabled\":true,\"visible\":true,\"focused\":false,\"active\":false,\"selected\":false,"
    "\"editable\":false,\"focusable\":false,\"modal\":false,\"required\":false,\"busy\":false}";

// Builds an element that is valid when `fields` is empty; otherwise `fields` must begin with a
// comma. With ,"pid":-1 the object ends in "pid":-1} and the pid is its only fault.
std::string element_text(const std::string& fields) {
  return "{\"role\":\"Button\",\"states\":" + std::string(kStates) + fields + "}";
}

// Each row is a description, the JSON text and a part of the expected error. The checked case cuts
// the closing brace off kStates to add a key inside it, then closes both objects with }}. Number
// cases sit one past an edge: 4294967296 is 2^32 and 2147483648 is 2^31. Paths follow JSON
// Pointer, where a slash inside a key is written ~1, so the key a/b appears as a~1b.
const std::string kBadElements[][3] = {
    {"not an object", "[1]", "at the top: is not an object"},
    {"no role", std::string("{\"states\":") + kStates + "}", "at /role: is missing"},
    {"an unknown role", "{\"role\":\"Widget\",\"states\":" + std::string(kStates) + "}",
     "at /role: is not a known role"},
    {"no states", "{\"role\":\"Button\"}", "at /states: is missing"},
    {"a state missing", "{\"role\":\"Button\",\"states\":{\"enabled\":true}}",
     "at /states/visible: is missing"},
    {"a name not a string", element_text(",\"name\":1"), "at /name: is not a string"},
    {"checked neither off, on nor mixed",
     "{\"role\":\"Button\",\"states\":" + std::string(kStates).substr(0, std::string(kStates).size() - 1) +
         ",\"checked\":\"maybe\"}}",
     "at /states/checked: is not off, on or mixed"},
    {"a negative pid", element_text(",\"pid\":-1"), "at /pid: is not an integer from 0 to 4294967295"},
    {"a pid past 32 bits", element_text(",\"pid\":4294967296"),
     "at /pid: is not an integer from 0 to 4294967295"},
    {"a fractional pid", element_text(",\"pid\":1.5"), "at /pid: is not an integer"},
    {"a negative width", element_text(",\"bounds\":{\"x\":0,\"y\":0,\"width\":-1,\"height\":1}"),
     "at /bounds/width: is not an integer from 0 to 4294967295"},
    {"an x past 32 bits", element_text(",\"bounds\":{\"x\":2147483648,\"y\":0,\"width\":1,\"height\":1}"),
     "at /bounds/x: is not an integer from -2147483648 to 2147483647"},
    {"bounds without a height", element_text(",\"bounds\":{\"x\":0,\"y\":0,\"width\":1}"),
     "at /bounds/height: is missing"},
    {"a value as a JSON number", element_text(",\"numeric_value\":0.5"),
     "at /numeric_value: is not a number in text form"},
    {"a value with trailing text", element_text(",\"min_value\":\"1.5x\""),
     "at /min_value: is not a number in text form"},
    {"actions not a list", element_text(",\"actions\":\"press\""), "at /actions: is not an array"},
    {"an action not a word", element_text(",\"actions\":[\"press\",2]"), "at /actions/1: is not a string"},
    {"an attribute not text", element_text(",\"attributes\":{\"a/b\":true}"),
     "at /attributes/a~1b: is not a string"},
    {"a negative handle", element_text(",\"handle\":-3"), "at /handle: is not an integer"},
};

std::vector<BadCase> bad_element_cases() {
  std::vector<BadCase> out;
  // The pointers lead into kBadElements, which has static storage and so stays alive while the
  // tests run.
  for (const auto& c : kBadElements) out.push_back(BadCase{c[0].c_str(), c[1].c_str(), c[2].c_str()});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Fields, BadElement, ::testing::ValuesIn(bad_element_cases()),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

// The element's own path gets the list index and /root in front: the first app is valid, so the
// fault in the second is reported at /1/root/stable_id. The errors are compared whole here, not by
// a part.
TEST(AxWire, AnAppsFaultIsNamedInsideTheList) {
  auto parsed =
      core::parse_json("[{\"name\":\"a\",\"focused\":false,\"top_levels\":1,\"root\":" + element_text("") +
                       "},{\"name\":\"b\",\"focused\":false,\"top_levels\":1,\"root\":" +
                       element_text(",\"stable_id\":false") + "}]");
  ASSERT_TRUE(parsed);
  auto apps = apps_from_json(parsed->value, kHandleFor);
  ASSERT_FALSE(apps);
  EXPECT_EQ(apps.error(), "at /1/root/stable_id: is not a string");
  auto not_list = apps_from_json(core::json::object{}, kHandleFor);
  ASSERT_FALSE(not_list);
  EXPECT_EQ(not_list.error(), "at the top: is not an array");
}

// Besides wrong types, this fixes that text after the JSON value and repeated keys are refused,
// even deep inside a result. An answer's ok decides which other key it must have: result when
// true, error when false.
TEST(AxWire, MalformedRequestsAndAnswersAreRefused) {
  const std::pair<const char*, const char*> requests[] = {
      {"", "invalid JSON"},
      {"{\"op\":\"running_apps\"", "invalid JSON"},
      {"{\"op\":\"running_apps\"} x", "invalid JSON"},
      {"\"running_apps\"", "at the top: is not an object"},
      {"{}", "at /op: is missing"},
      {"{\"op\":\"quit\"}", "at /op: is not a known operation"},
      {"{\"op\":\"running_apps\",\"op\":\"enabled\"}", "the key \"op\" appears twice"},
      {"{\"op\":\"children\"}", "at /element: is missing"},
      {"{\"op\":\"reread\",\"element\":\"4\"}", "at /element: is not an integer"},
      {"{\"op\":\"act\",\"element\":4,\"action\":\"wave\",\"value\":\"\",\"expanded\":false}",
       "at /action: is not a known action"},
      {"{\"op\":\"act\",\"element\":4,\"action\":\"press\",\"expanded\":false}", "at /value: is missing"},
      {"{\"op\":\"app_by_pid\",\"pid\":-4}", "at /pid: is not an integer"},
      {"{\"op\":\"set_enabled\"}", "at /on: is missing"},
      {"{\"op\":\"enabled\",\"release\":[1,-2]}", "at /release/1: is not an integer"},
      {"{\"op\":\"enabled\",\"release\":3}", "at /release: is not an array"},
  };
  for (const auto& [text, error] : requests) {
    auto r = parse_request(text);
    ASSERT_FALSE(r) << text;
    EXPECT_THAT(r.error(), HasSubstr(error)) << text;
  }
  const std::pair<const char*, const char*> answers[] = {
      {"not json", "invalid JSON"},
      {"[true]", "at the top: is not an object"},
      {"{\"result\":1}", "at /ok: is missing"},
      {"{\"ok\":\"yes\",\"result\":1}", "at /ok: is not a boolean"},
      {"{\"ok\":true}", "at /result: is missing"},
      {"{\"ok\":false}", "at /error: is missing"},
      {"{\"ok\":false,\"error\":{\"text\":\"x\"}}", "at /error: is not a string"},
      {"{\"ok\":true,\"result\":{\"a\":1,\"a\":2}}", "at /result: the key \"a\" appears twice"},
  };
  for (const auto& [text, error] : answers) {
    auto a = parse_answer(text);
    ASSERT_FALSE(a) << text;
    EXPECT_THAT(a.error(), HasSubstr(error)) << text;
  }
}

TEST(AxWireFrames, APayloadArrivesWholeHoweverTheStreamIsCut) {
  const std::string first = "{\"op\":\"enabled\"}";
  const std::string second(70000, 'x');  // past one 16-bit length
  const std::string stream = frame(first) + frame(second) + frame("z");
  // The header is the payload's length in four bytes, high byte first: the first payload has 16
  // bytes, hence 0x10 at the end. The explicit 4 is needed because the literal starts with a zero
  // byte.
  EXPECT_EQ(stream.substr(0, 4), std::string("\0\0\0\x10", 4));
  // Pieces of 1 and 3 bytes split the four-byte headers, 4096 spreads the long payload over many
  // feeds, and the full size delivers three frames in a single feed, so next() is called until it
  // runs dry.
  for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{4096}, stream.size()}) {
    FrameReader reader;
    std::vector<std::string> got;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      ASSERT_TRUE(reader.feed(std::string_view(stream).substr(at, piece)));
      while (auto p = reader.next()) got.push_back(*p);
    }
    EXPECT_EQ(got, (std::vector<std::string>{first, second, "z"})) << "pieces of " << piece;
    EXPECT_FALSE(reader.partial());
  }
  FrameReader cut;
  // Nine bytes are the header and 5 of the 16 payload bytes: nothing to hand out yet, but
  // partial() tells that the stream stopped inside a message.
  ASSERT_TRUE(cut.feed(frame(first).substr(0, 9)));
  EXPECT_EQ(cut.next(), std::nullopt);
  EXPECT_TRUE(cut.partial());
}

TEST(AxWireFrames, ABadLengthBreaksTheStreamForGood) {
  const std::string empty("\0\0\0\0", 4);
  const std::string too_long("\x04\0\0\x01", 4);  // 64 MiB and one byte
  // The limit itself is allowed: 0x04000000 is 67108864, and one more is refused below.
  EXPECT_EQ(payload_length(std::string("\x04\0\0\0", 4)).value(), kMaxFrameBytes);
  auto e = payload_length(empty);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error(), "a frame announced an empty message");
  auto l = payload_length(std::string(too_long.data(), 4));
  ASSERT_FALSE(l);
  EXPECT_EQ(l.error(), "a frame announced 67108865 bytes, more than the limit of 67108864");

  FrameReader reader;
  // The header alone is enough to refuse; no payload byte has to arrive first.
  EXPECT_FALSE(reader.feed(std::string(too_long.data(), 4)));
  EXPECT_EQ(reader.next(), std::nullopt);
  // After a bad length there is no telling where the next frame starts, so even a well-formed one
  // is refused, with the first error repeated.
  auto again = reader.feed(frame("{}"));
  ASSERT_FALSE(again);
  EXPECT_THAT(again.error(), HasSubstr("67108865 bytes"));
  EXPECT_EQ(reader.next(), std::nullopt);

  // A bad header right behind a good frame: the good one is still handed
  // out, and the stream is broken after it.
  FrameReader behind;
  // This feed succeeds although it carries the bad header; the failure shows only at the feed
  // after the good frame has been taken.
  ASSERT_TRUE(behind.feed(frame("{}") + empty));
  EXPECT_EQ(behind.next(), "{}");
  EXPECT_EQ(behind.next(), std::nullopt);
  EXPECT_FALSE(behind.feed("more"));
}

}  // namespace
}  // namespace qv::platform::ax_wire
