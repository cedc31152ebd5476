/*
 * Runs real connections against a scripted CdpTestPeer and checks both the bytes the peer receives
 * and the answer or failure text each caller gets. A test either installs a responder that answers
 * every request, or leaves calls waiting and then sends replies, noise, a close or a reset by
 * hand. Calls run on the fixture's runtime while the test thread blocks on their results, so the
 * order of steps is fixed by waiting for messages at the peer. State that changes after a caller
 * has returned, such as a slot being emptied, is polled.
 */
#include "browser/cdp_connection.h"

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>

#include <future>
#include <thread>

#include "browser/cdp_test_peer.h"
#include "browser/timing.h"

namespace qv::browser {
namespace {

using namespace std::chrono_literals;
using testing::CdpTestPeer;
using testing::connect_to;
using testing::run_on;

// Timing and slots are reached through free functions and outlast a test, so both are put back
// here; a shortened deadline or a leftover session would otherwise reach the next test.
class CdpConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override { set_browser_timing(BrowserTiming{}); }
  void TearDown() override {
    set_slot_session(Slot::Browser, nullptr);
    set_slot_session(Slot::Connector, nullptr);
    set_browser_timing(BrowserTiming{});
  }
  // Starts a call without waiting for it.
  testing::Started<CdpReply> start_call(SessionRef s, std::string method, json::value params = json::object(),
                                        std::optional<std::string> sid = std::nullopt) {
    return testing::start_on(rt_, cdp_call(std::move(s), std::move(method), std::move(params), std::move(sid)));
  }
  // Blocks the test thread until the call ends, so the peer needs a responder unless the test
  // wants the deadline to run out.
  CdpReply call(SessionRef s, std::string method, json::value params = json::object(),
                std::optional<std::string> sid = std::nullopt) {
    return start_call(std::move(s), std::move(method), std::move(params), std::move(sid)).get();
  }
  // As a fixture member it outlives the peers and session references that are local to a test
  // body.
  core::Runtime rt_{2};
};

TEST_F(CdpConnectionTest, IdsCountFromOnePerSessionAndRequestKeysAreFixed) {
  CdpTestPeer a, b;
  a.set_responder(testing::empty_result);
  b.set_responder(testing::empty_result);
  auto s1 = connect_to(rt_, a);
  auto s2 = connect_to(rt_, b);
  EXPECT_FALSE(s1->extension);
  ASSERT_TRUE(call(s1, "Target.getTargets").ok());
  ASSERT_TRUE(call(s1, "Runtime.evaluate", json::object{{"expression", "1"}}, "S-1").ok());
  // The first call on the second session, made after two on the first: it must get id 1, not 3.
  ASSERT_TRUE(call(s2, "Page.enable", json::object(), "S-2").ok());
  // Whole texts are compared, so the key order is checked too, and empty params must still be sent
  // as {}. Without a CDP session id the sessionId key is left out.
  EXPECT_EQ(*a.next_message(), R"({"id":1,"method":"Target.getTargets","params":{}})");
  EXPECT_EQ(*a.next_message(), R"({"id":2,"method":"Runtime.evaluate","params":{"expression":"1"},"sessionId":"S-1"})");
  EXPECT_EQ(*b.next_message(), R"({"id":1,"method":"Page.enable","params":{},"sessionId":"S-2"})");
}

struct ReplyCase {
  const char* name;
  std::string reply;  // $ID stands for the request's id
  bool ok;
  std::string want;  // the result as JSON, or the failure text
};

class CdpReplies : public CdpConnectionTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(CdpReplies, AnswerTheCallAsTheRulesSay) {
  CdpTestPeer peer;
  const std::string tmpl = GetParam().reply;
  // The template is captured by value, and the id comes from the request itself, so the reply fits
  // whichever number the call was given.
  peer.set_responder([tmpl](const json::object& req) -> std::optional<std::string> {
    std::string text = tmpl;
    // The 3 is the length of "$ID". Each template must contain the mark: without it find returns
    // npos and replace throws.
    text.replace(text.find("$ID"), 3, json::serialize(req.at("id")));
    return text;
  });
  auto s = connect_to(rt_, peer);
  auto r = call(s, "X.y");
  ASSERT_EQ(r.ok(), GetParam().ok) << (r ? core::to_json(*r) : r.error());
  EXPECT_EQ(r ? core::to_json(*r) : r.error(), GetParam().want);
}

// The rows fix the order of the rules. A matching id makes a message a reply even if it also has a
// method. An error key then decides, even when it is null or stands beside a result; its message
// is used only if it is a string, otherwise the general text is. With neither key the call
// succeeds with null.
INSTANTIATE_TEST_SUITE_P(
    Table, CdpReplies,
    ::testing::Values(
        ReplyCase{"Result", R"({"id":$ID,"result":{"v":[1,"a"]}})", true, R"({"v":[1,"a"]})"},
        ReplyCase{"NeitherResultNorError", R"({"id":$ID})", true, "null"},
        ReplyCase{"IdWithMethodIsAReply", R"({"id":$ID,"method":"Log.entryAdded","result":7})", true, "7"},
        ReplyCase{"ErrorMessageVerbatim", R"({"id":$ID,"error":{"code":-32000,"message":"No node"},"result":1})", false,
                  "No node"},
        ReplyCase{"ErrorNull", R"({"id":$ID,"error":null})", false, "CDP call failed"},
        ReplyCase{"ErrorString", R"({"id":$ID,"error":"bad"})", false, "CDP call failed"},
        ReplyCase{"ErrorWithoutMessage", R"({"id":$ID,"error":{"code":1}})", false, "CDP call failed"},
        ReplyCase{"ErrorMessageNotText", R"({"id":$ID,"error":{"message":5}})", false, "CDP call failed"}),
    [](const auto& info) { return std::string(info.param.name); });

// Messages that are not replies to a waiting call: events are dispatched
// (seen here as console lines), everything else leaves no trace.
TEST_F(CdpConnectionTest, NonRepliesAreEventsOrIgnored) {
  // No responder is set, so the call stays open while the other messages pass by.
  CdpTestPeer peer;
  auto s = connect_to(rt_, peer);
  auto pending = start_call(s, "Slow.call");
  auto request = peer.next_message();
  ASSERT_TRUE(request);
  // Only a whole, non-negative id marks a reply. With -1, 1.5 or "1" the message is still handled
  // as an event, while 999 counts as a reply nobody waits for, so its text must be missing from
  // the log below.
  for (const char* noise : {
           R"({"id":-1,"method":"Log.entryAdded","params":{"entry":{"text":"negative id"}}})",
           R"({"id":1.5,"method":"Log.entryAdded","params":{"entry":{"text":"fractional id"}}})",
           R"({"id":"1","method":"Log.entryAdded","params":{"entry":{"text":"string id"}}})",
           R"({"id":999,"method":"Log.entryAdded","params":{"entry":{"text":"unknown id"}}})",
           R"({"id":-1})", R"([1,2])", R"("text")", "not json", R"({"type":"hello"})", R"({"type":"ping"})",
           R"({"method":7})", R"({"method":"Log.entryAdded","params":{"entry":{"level":"warn","text":"plain"}},"sessionId":5})",
       }) {
    peer.send(noise);
  }
  // Sent last on purpose: messages are read in order, so once this call returns the noise has been
  // handled and the log can be read without polling.
  peer.send(R"({"id":1,"result":{"done":true}})");
  auto r = pending.get();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(core::to_json(*r), R"({"done":true})");
  EXPECT_EQ(s->console_log->read(EventsArgs{}),
            (std::vector<std::string>{"[info] negative id", "[info] fractional id", "[info] string id", "[warn] plain"}));
  EXPECT_EQ(s->console_total.get(), 4u);
}

TEST_F(CdpConnectionTest, RepliesSentTheInstantRequestsArriveAreMatched) {
  CdpTestPeer peer;
  peer.set_responder([](const json::object& req) -> std::optional<std::string> {
    return "{\"id\":" + json::serialize(req.at("id")) + ",\"result\":" + json::serialize(req.at("params")) + "}";
  });
  auto s = connect_to(rt_, peer);
  std::vector<testing::Started<CdpReply>> calls;
  // Many calls are open together and each carries its own number, so a reply given to the wrong
  // caller shows up as a wrong n.
  for (int i = 0; i < 200; ++i) calls.push_back(start_call(s, "Echo", json::object{{"n", i}}));
  for (int i = 0; i < 200; ++i) {
    auto r = calls[static_cast<std::size_t>(i)].get();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->at("n").as_int64(), i);
  }
}

TEST_F(CdpConnectionTest, DeadlineFailsTheCallAndALateReplyIsDropped) {
  BrowserTiming t;
  t.cdp_call = 300ms;
  set_browser_timing(t);
  CdpTestPeer peer;
  auto s = connect_to(rt_, peer);
  // Nobody answers, so the call ends by the 300 ms deadline, which the text gives as 0.3s.
  EXPECT_EQ(call(s, "Runtime.evaluate").error(),
            "TIMEOUT: Runtime.evaluate timed out (0.3s): the page did not answer — it may be busy running a long "
            "script, or hung.");
  // Call 1 has already been given up. Its reply must neither end the connection nor reach the next
  // call, which has id 2.
  peer.send(R"({"id":1,"result":"late"})");
  auto next = start_call(s, "Second.call");
  // The first request is still queued at the peer; both are taken out so that the reply to id 2 is
  // sent only after that request has gone out.
  ASSERT_TRUE(peer.next_message());  // the first request
  ASSERT_TRUE(peer.next_message());  // the second
  peer.send(R"({"id":2,"result":"second"})");
  auto r = next.get();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(core::to_json(*r), R"("second")");
  EXPECT_EQ(cdp_timeout_text("Page.navigate", 30s),
            "TIMEOUT: Page.navigate timed out (30s): the page did not answer — it may be busy running a long script, "
            "or hung.");
}

TEST_F(CdpConnectionTest, PeerCloseFailsWaitingCallsAndEmptiesOnlyItsOwnSlots) {
  CdpTestPeer a, b;
  auto older = connect_to(rt_, a);
  auto newer = connect_to(rt_, b);
  set_slot_session(Slot::Browser, older);
  set_slot_session(Slot::Connector, newer);
  std::vector<testing::Started<CdpReply>> waiting;
  for (int i = 0; i < 3; ++i) waiting.push_back(start_call(older, "Wait." + std::to_string(i)));
  // Closing before the requests have arrived could fail the calls with the text for an ended
  // connection instead of the one for a connection closed under a waiting call.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(a.next_message());
  a.close();
  for (auto& w : waiting) EXPECT_EQ(w.get().error(), "UNAVAILABLE: browser connection closed");
  // The slots are emptied right after the callers are failed.
  for (int i = 0; i < 5000 && browser_session(); ++i) std::this_thread::sleep_for(2ms);
  EXPECT_EQ(browser_session(), nullptr);
  EXPECT_EQ(require_browser().error(), "UNAVAILABLE: the browser is not running; run open first");
  EXPECT_EQ(slot_session(Slot::Connector), newer) << "a slot holding another session is left alone";
  // A call started after the end gets a different text from one that was already waiting.
  EXPECT_EQ(call(older, "After.end").error(), "UNAVAILABLE: browser connection lost; run open again and retry");

  // The newer session in both slots outlives the end of an older one.
  CdpTestPeer c;
  auto third = connect_to(rt_, c);
  set_slot_session(Slot::Browser, newer);
  c.reset();
  // No call is waiting and no slot holds this session, so the closed request channel is the sign
  // that its end was noticed.
  for (int i = 0; i < 5000 && !third->request_tx->closed(); ++i) std::this_thread::sleep_for(2ms);
  EXPECT_EQ(call(third, "After.reset").error(), "UNAVAILABLE: browser connection lost; run open again and retry");
  EXPECT_EQ(browser_session(), newer);
  EXPECT_EQ(slot_session(Slot::Connector), newer);
}

TEST_F(CdpConnectionTest, FailedWriteFailsOnlyThatRequest) {
  CdpTestPeer peer(/*read=*/false);
  auto s = connect_to(rt_, peer);
  auto small = start_call(s, "Small.call");
  // A request far larger than the socket buffers: its write blocks on the
  // peer that reads nothing, until the peer resets the connection.
  auto big = start_call(s, "Big.call", json::object{{"blob", std::string(16u << 20, 'x')}});
  // The small request cannot fill 32 KiB, so this many unread bytes show that the 16 MiB write has
  // begun. The small one was written before it and is waiting for a reply, which is why the two
  // fail with different texts.
  ASSERT_TRUE(peer.wait_unread_bytes(32 << 10));
  peer.reset();
  EXPECT_EQ(big.get().error(), "failed to write to the debugging connection");
  EXPECT_EQ(small.get().error(), "UNAVAILABLE: browser connection closed");
}

TEST_F(CdpConnectionTest, CloseSignalSendsACloseFrameWithoutCode) {
  CdpTestPeer peer;
  auto s = connect_to(rt_, peer);
  set_slot_session(Slot::Browser, s);
  auto waiting = start_call(s, "Never.answered");
  // Makes sure the request is out, so the close meets a call that waits for its reply.
  ASSERT_TRUE(peer.next_message());
  fire_close_signal(*s);
  fire_close_signal(*s);  // fires once only
  ASSERT_TRUE(peer.wait_close_frame());
  EXPECT_EQ(peer.close_code(), 0) << "no status code";
  EXPECT_EQ(waiting.get().error(), "UNAVAILABLE: browser connection closed");
  for (int i = 0; i < 5000 && browser_session(); ++i) std::this_thread::sleep_for(2ms);
  EXPECT_EQ(browser_session(), nullptr);
}

TEST_F(CdpConnectionTest, MessageOverTheLimitEndsTheConnection) {
  CdpTestPeer peer;
  auto s = connect_to(rt_, peer);
  auto waiting = start_call(s, "Waits");
  ASSERT_TRUE(peer.next_message());
  std::string huge = R"({"method":"Log.entryAdded","params":{"entry":{"text":")";
  // The filler alone is as long as the limit, so the JSON around it takes the message over.
  huge += std::string(kMaxCdpMessage, 'a');
  huge += "\"}}}";
  peer.send(std::move(huge));
  EXPECT_EQ(waiting.get().error(), "UNAVAILABLE: browser connection closed");
  // The message is a well-formed log event; a count of zero shows it was refused before it was
  // dispatched.
  EXPECT_EQ(s->console_total.get(), 0u);
}

}  // namespace
}  // namespace qv::browser
