/*
 * Checks the event dispatcher at two levels. Log lines, network quiet and tab bookkeeping are
 * tested on a session without a connection, by calling the dispatcher directly and reading the
 * session's state. Dialog answers and frame acknowledgements send commands, so those tests go
 * through a peer and compare the requests it receives. Manual clocks place the time limits to the
 * millisecond, and the parsers for values read from a page are covered by plain calls.
 */
#include "browser/cdp_events.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "browser/cdp_test_peer.h"
#include "browser/page_eval.h"
#include "browser/timing.h"

namespace qv::browser {
namespace {

using namespace std::chrono_literals;

json::value parse(std::string_view text) { return json::parse(text); }

// A session without a connection, for what the dispatcher does in memory.
SessionRef bare_session(asio::io_context& io, core::Clock* clock = nullptr, bool user_chrome = false) {
  SessionOptions o;
  o.clock = clock;
  o.user_chrome = user_chrome;
  // The io_context is not run in these tests; it only supplies the executor the session needs.
  // Callers declare it, and the clock if there is one, before the session so that both outlive it.
  return std::make_shared<BrowserSession>(std::move(o), io.get_executor());
}

// One row is a run of events on a fresh session, with everything both logs must hold afterwards.
struct LineCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> events;  // method, params (JSON; "" for none)
  std::vector<std::string> console;
  std::vector<std::string> network;
};

class DispatcherLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(DispatcherLines, WriteTheseLines) {
  asio::io_context io;
  auto s = bare_session(io);
  for (const auto& [method, params] : GetParam().events) {
    // An empty string stands for an event without params and is passed as JSON null, which the
    // dispatcher must read like an empty object. No CDP session is given, so a dialog starts no
    // coroutine here.
    dispatch_cdp_event(s, method, std::string_view(params).empty() ? json::value(nullptr) : parse(params),
                       std::nullopt);
  }
  // Both logs are compared in full, so an empty list in a row also proves that nothing was written
  // there.
  EXPECT_EQ(s->console_log->read(EventsArgs{}), GetParam().console);
  EXPECT_EQ(s->network_log->read(EventsArgs{}), GetParam().network);
  // The totals are kept apart from the logs and must rise by one for each line.
  EXPECT_EQ(s->console_total.get(), GetParam().console.size());
  EXPECT_EQ(s->network_total.get(), GetParam().network.size());
}

// The 200th character is the "é", which takes two bytes. A cut after 200 characters keeps 201
// bytes and the whole letter; a cut after 200 bytes would split it.
const std::string kLongMessage = std::string(199, 'a') + "é" + std::string(100, 'b');

// Some expected texts look odd but are exact. An argument with neither value nor description, or
// one that is not an object, such as the bare 7, adds only its separating space. A response with
// status -1 and no other fields gives "0" followed by two spaces. A clear event adds a line and
// leaves the earlier ones in place. Method names are case-sensitive, so network.loadingFailed is
// ignored.
INSTANTIATE_TEST_SUITE_P(
    Table, DispatcherLines,
    ::testing::Values(
        LineCase{"ConsoleArgumentsJoined",
                 {{"Runtime.consoleAPICalled",
                   R"({"type":"log","args":[{"type":"string","value":"hello"},{"type":"number","value":42},
                       {"type":"object","description":"Object"},{"type":"undefined"}]})"}},
                 {"[log] hello 42 Object "},
                 {}},
        LineCase{"ConsoleValuesAsJson",
                 {{"Runtime.consoleAPICalled",
                   R"({"type":"info","args":[{"value":null},{"value":true},{"value":{"a":[1]}},{"value":"x","description":"d"},7]})"}},
                 {R"([info] null true {"a":[1]} x )"},
                 {}},
        LineCase{"ConsoleWithoutArgsOrType", {{"Runtime.consoleAPICalled", R"({"type":"warning"})"}, {"Runtime.consoleAPICalled", ""}},
                 {"[warning] ", "[log] "},
                 {}},
        LineCase{"ClearIsOnlyALine",
                 {{"Log.entryAdded", R"({"entry":{"level":"verbose","text":"before"}})"},
                  {"Runtime.consoleAPICalled", R"({"type":"clear","args":[]})"}},
                 {"[verbose] before", "[clear] "},
                 {}},
        LineCase{"LogEntryDefaults", {{"Log.entryAdded", "{}"}, {"Log.entryAdded", R"({"entry":{"level":3,"text":"t"}})"}},
                 {"[info] ", "[info] t"},
                 {}},
        LineCase{"Exceptions",
                 {{"Runtime.exceptionThrown",
                   R"({"exceptionDetails":{"text":"Uncaught","exception":{"description":"Error: x\n    at f"}}})"},
                  {"Runtime.exceptionThrown", "{}"}},
                 {"[error] Uncaught Error: x\n    at f", "[error] exception "},
                 {}},
        LineCase{"ResponsesAndFailures",
                 {{"Network.responseReceived", R"({"type":"Document","response":{"status":404,"url":"http://a.test/x"}})"},
                  {"Network.responseReceived", R"({"type":"XHR","response":{"status":200.5,"url":"u"}})"},
                  {"Network.responseReceived", R"({"response":{"status":-1}})"},
                  {"Network.loadingFailed", R"({"requestId":"7.1","errorText":"net::ERR_FAILED"})"},
                  {"Network.loadingFailed", ""}},
                 {},
                 {"404 Document http://a.test/x", "0 XHR u", "0  ", "FAILED net::ERR_FAILED (req 7.1)", "FAILED  (req )"}},
        LineCase{"SecretsMaskedWhenStored",
                 {{"Network.responseReceived",
                   R"({"type":"Fetch","response":{"status":200,"url":"https://a.test/cb?code=1&access_token=abc&x=2"}})"},
                  {"Log.entryAdded", R"({"entry":{"level":"error","text":"Authorization: Bearer xyz failed"}})"}},
                 {"[error] Authorization: Bearer [REDACTED] failed"},
                 {"200 Fetch https://a.test/cb?code=1&access_token=[REDACTED]&x=2"}},
        LineCase{"DialogWithoutSessionIsOnlyLogged",
                 {{"Page.javascriptDialogOpening", R"({"type":"confirm","message":")" + kLongMessage + "\"}"},
                  {"Page.javascriptDialogOpening", "{}"}},
                 {"[dialog] confirm \"" + std::string(199, 'a') + "é\" was dismissed automatically",
                  "[dialog] alert \"\" was accepted automatically"},
                 {}},
        LineCase{"OtherEventsIgnored",
                 {{"Page.loadEventFired", "{}"}, {"Target.targetCreated", "{}"}, {"network.loadingFailed", "{}"}},
                 {},
                 {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DispatcherNetwork, InFlightRequestsAndActivityDecideQuiet) {
  // Time moves only when the test advances this clock, so the limits can be hit exactly.
  core::ManualClock clock;
  asio::io_context io;
  auto s = bare_session(io, &clock);
  const auto t = browser_timing();
  clock.advance(t.network_quiet);
  // With nothing in flight, quiet begins when network_quiet has passed since the last activity;
  // reaching the limit is enough.
  EXPECT_TRUE(network_quiet(*s, clock.steady_now()));

  dispatch_cdp_event(s, "Network.requestWillBeSent", parse(R"({"requestId":"A","type":"Fetch"})"), std::nullopt);
  EXPECT_EQ(s->inflight_requests.get().size(), 1u);
  // One millisecond below the limit the open request still blocks quiet; at the limit itself, one
  // step later, it stops counting.
  clock.advance(t.network_long_lived - 1ms);
  EXPECT_FALSE(network_quiet(*s, clock.steady_now())) << "a young request is activity";
  clock.advance(1ms);
  EXPECT_TRUE(network_quiet(*s, clock.steady_now())) << "a long-lived request is ignored";

  // The same id again (a redirect) is young again; finishing removes it.
  dispatch_cdp_event(s, "Network.requestWillBeSent", parse(R"({"requestId":"A"})"), std::nullopt);
  clock.advance(t.network_quiet);
  // Request A first started longer ago than the long-lived limit. That it blocks quiet again shows
  // its start time was replaced by the repeated event.
  EXPECT_FALSE(network_quiet(*s, clock.steady_now()));
  dispatch_cdp_event(s, "Network.loadingFinished", parse(R"({"requestId":"A"})"), std::nullopt);
  // The entry goes at once, but the finish has also renewed the activity time, so quiet needs
  // another full network_quiet.
  EXPECT_TRUE(s->inflight_requests.get().empty());
  EXPECT_FALSE(network_quiet(*s, clock.steady_now())) << "finishing is activity too";
  clock.advance(t.network_quiet);
  EXPECT_TRUE(network_quiet(*s, clock.steady_now()));

  // A WebSocket is not tracked but still counts as activity.
  dispatch_cdp_event(s, "Network.requestWillBeSent", parse(R"({"requestId":"W","type":"WebSocket"})"), std::nullopt);
  EXPECT_TRUE(s->inflight_requests.get().empty());
  EXPECT_FALSE(network_quiet(*s, clock.steady_now()));
  clock.advance(t.network_quiet);
  // A request dated after now counts as young.
  s->inflight_requests.with([&](auto& m) { m["F"] = clock.steady_now() + 10s; });
  EXPECT_FALSE(network_quiet(*s, clock.steady_now()));
}

TEST(DispatcherTabs, DetachedTargetForgetsItsSession) {
  asio::io_context io;
  auto s = bare_session(io);
  // The map goes from tab to CDP session. The entry is removed by its session id, and T2 must
  // stay.
  s->tab_sessions.set({{"T1", "S1"}, {"T2", "S2"}});
  dispatch_cdp_event(s, "Target.detachedFromTarget", parse(R"({"sessionId":"S1","targetId":"T1"})"), std::nullopt);
  EXPECT_EQ(s->tab_sessions.get(), (std::map<std::string, std::string>{{"T2", "S2"}}));
}

TEST(PageEvalParsing, QuietAgeAndViewport) {
  // The largest value is the answer for missing or unreadable text as well as for numbers that do
  // not fit, so a failed reading looks like a very long quiet time.
  constexpr auto kLong = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(parse_quiet_ms("0"), 0u);
  EXPECT_EQ(parse_quiet_ms("+250"), 250u);
  // The largest number that fits is read as itself. The next line is one higher and is held at the
  // same value instead of wrapping to 0.
  EXPECT_EQ(parse_quiet_ms("18446744073709551615"), kLong);
  EXPECT_EQ(parse_quiet_ms("18446744073709551616"), kLong);
  // The whole text must be digits with at most a leading plus; a bare sign, a space, a unit or a
  // fraction makes it unreadable.
  for (const char* bad : {"", "+", "-5", "12ms", " 12", "1.5"}) EXPECT_EQ(parse_quiet_ms(std::string(bad)), kLong) << bad;
  EXPECT_EQ(parse_quiet_ms(std::nullopt), kLong);

  // Exactly two JSON numbers are accepted. Leading spaces and exponents are fine, so 2e2 reads as
  // 200, while a quoted number, a third element or text after the bracket gives no viewport.
  EXPECT_EQ(parse_viewport("[1280,800]"), (std::pair<double, double>{1280, 800}));
  EXPECT_EQ(parse_viewport("  [0.5, 2e2]"), (std::pair<double, double>{0.5, 200}));
  for (const char* bad : {"[1280]", "[1,2,3]", "[1,\"2\"]", "[1,2]x", "{}", ""}) {
    EXPECT_FALSE(parse_viewport(std::string(bad))) << bad;
  }
}

// Dialog answers and frame acknowledgements are calls, so they go through a
// scripted peer.
class DispatcherCalls : public ::testing::Test {
 protected:
  // Timing set for the process is put back, so that a change made in one test does not carry over.
  void TearDown() override { set_browser_timing(BrowserTiming{}); }
  // The next request's method and params, skipping nothing.
  std::pair<std::string, std::string> next_request(testing::CdpTestPeer& peer) {
    auto m = peer.next_message();
    // A marker pair in place of a message makes the caller's comparison fail with readable text
    // instead of reading an empty optional.
    if (!m) return {"<none>", ""};
    auto o = json::parse(*m).as_object();
    // Joined to the method with "@", so one string shows both the command and the CDP session it
    // was sent to; "-" means the request had no sessionId.
    std::string sid = o.contains("sessionId") ? std::string(o["sessionId"].as_string()) : "-";
    return {std::string(o["method"].as_string()) + "@" + sid, json::serialize(o["params"])};
  }
  core::Runtime rt_{2};
};

// The two flags choose the browser kind and whether the tab is one the agent opened; the second
// matters only when the first is true.
struct DialogCase {
  const char* name;
  bool user_chrome;
  bool agent_tab;
  const char* type;
  std::string line;
  std::string answer;  // params of Page.handleJavaScriptDialog, "" for none
};

class DialogAnswers : public DispatcherCalls, public ::testing::WithParamInterface<DialogCase> {};

TEST_P(DialogAnswers, FollowTheBackEndAndTheTab) {
  const auto& c = GetParam();
  testing::CdpTestPeer peer;
  // Every request gets an empty result, so the detached answer and the marker call below both
  // complete.
  peer.set_responder(testing::empty_result);
  auto s = testing::connect_to(rt_, peer, c.user_chrome);
  // The dispatcher finds the tab through this map, so it must be filled before the event is sent.
  s->tab_sessions.set({{"TAB", "SID"}});
  if (c.agent_tab) s->agent_tabs.set({"TAB"});
  peer.send(std::string(R"({"method":"Page.javascriptDialogOpening","sessionId":"SID","params":{"type":")") + c.type +
            R"(","message":"Sure?"}})");
  // The event is handled on another thread, so the test waits for its line, giving up after 500
  // waits of 2 ms, about a second.
  for (int i = 0; i < 500 && s->console_total.get() == 0; ++i) std::this_thread::sleep_for(2ms);
  EXPECT_EQ(s->console_log->read(EventsArgs{}), std::vector<std::string>{c.line});
  // The answer is sent to the CDP session the event came from, hence the SID in the expected
  // request.
  if (!c.answer.empty()) {
    EXPECT_EQ(next_request(peer), (std::pair<std::string, std::string>{"Page.handleJavaScriptDialog@SID", c.answer}));
    return;
  }
  // Nothing was sent: a later call is the first request the peer sees.
  (void)testing::run_on(rt_, cdp_call(s, "Marker.call", json::object()));
  EXPECT_EQ(next_request(peer).first, "Marker.call@-");
}

// In the managed browser the type alone decides: alert and beforeunload are accepted, confirm is
// dismissed. In the user's browser an agent tab is treated the same way, while in any other tab
// even an alert is left open and no command goes out.
INSTANTIATE_TEST_SUITE_P(
    Table, DialogAnswers,
    ::testing::Values(
        DialogCase{"ManagedConfirmDismissed", false, false, "confirm",
                   "[dialog] confirm \"Sure?\" was dismissed automatically", R"({"accept":false})"},
        DialogCase{"ManagedAlertAccepted", false, false, "alert", "[dialog] alert \"Sure?\" was accepted automatically",
                   R"({"accept":true})"},
        DialogCase{"ManagedLeavePageAccepted", false, false, "beforeunload",
                   "[dialog] beforeunload \"Sure?\" was accepted automatically", R"({"accept":true})"},
        DialogCase{"AgentTabPromptDismissed", true, true, "prompt",
                   "[dialog] prompt \"Sure?\" was dismissed automatically", R"({"accept":false})"},
        DialogCase{"UsersOwnTabLeftOpen", true, false, "alert", "[dialog] alert \"Sure?\" was left for the user", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DispatcherCalls, FramesAreNumberedAcknowledgedAndStoppedWhenNobodyLooks) {
  core::ManualClock clock;
  testing::CdpTestPeer peer;
  peer.set_responder(testing::empty_result);
  auto s = testing::connect_to(rt_, peer, false, &clock);
  s->screencast_target.set(std::pair<std::string, std::string>{"TAB", "SID"});
  const auto idle = browser_timing().screencast_idle;

  clock.advance(idle);  // exactly the idle time: no stop yet
  peer.send(R"({"method":"Page.screencastFrame","sessionId":"SID","params":{"data":"QUJD","sessionId":7,
               "metadata":{"deviceWidth":1280.7,"deviceHeight":-3}}})");
  // The frame and its time are stored before the acknowledgement is started, so once the peer has
  // this request the checks below need no polling.
  EXPECT_EQ(next_request(peer), (std::pair<std::string, std::string>{"Page.screencastFrameAck@SID", R"({"sessionId":7})"}));
  auto first = s->latest_frame.get();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->data, "QUJD");
  // The fraction is cut off, 1280.7 to 1280, and the negative height becomes 0.
  EXPECT_EQ(first->width, 1280u);
  EXPECT_EQ(first->height, 0u);
  EXPECT_EQ(s->last_frame_at.get(), clock.steady_now());
  // Still set, because this frame was only acknowledged and no stop was sent.
  EXPECT_TRUE(s->screencast_target.get());

  // One millisecond past the idle time is enough to make the next frame stop the stream.
  clock.advance(1ms);
  // Has no token and a width that is text: the acknowledgement must carry null and the stored
  // width must be 0.
  peer.send(R"({"method":"Page.screencastFrame","sessionId":"SID","params":{"metadata":{"deviceWidth":"wide"}}})");
  EXPECT_EQ(next_request(peer), (std::pair<std::string, std::string>{"Page.screencastFrameAck@SID", R"({"sessionId":null})"}));
  // Comes second because the stop waits for the acknowledgement's reply.
  EXPECT_EQ(next_request(peer), (std::pair<std::string, std::string>{"Page.stopScreencast@SID", "{}"}));
  auto second = s->latest_frame.get();
  ASSERT_TRUE(second);
  // Compared with the first frame and not with a fixed number, since the counter runs for the
  // whole process and other tests may have moved it.
  EXPECT_EQ(second->seq, first->seq + 1);
  EXPECT_EQ(second->width, 0u);
  // The target is cleared only after the reply to the stop command, which can be later than the
  // peer's receipt of it, so this waits for about a second at most.
  for (int i = 0; i < 100 && s->screencast_target.get(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(s->screencast_target.get());

  // Without a CDP session the frame is stored but not acknowledged.
  peer.send(R"({"method":"Page.screencastFrame","params":{"data":"x"}})");
  auto marker = testing::start_on(rt_, cdp_call(s, "Marker.call", json::object()));
  // Had the frame been acknowledged, that request could have come before the marker.
  EXPECT_EQ(next_request(peer).first, "Marker.call@-");
  (void)marker.get();
  // The peer sent the frame before its reply to the marker, and messages are read in order, so the
  // finished marker call shows the frame has been stored.
  EXPECT_EQ(s->latest_frame.get()->seq, first->seq + 2);
}

}  // namespace
}  // namespace qv::browser
