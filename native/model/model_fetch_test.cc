#include "model/model_fetch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/service_config.h"
#include "http-server/http_test_server.h"
#include "model/model_test_support.h"

namespace qv::model {
namespace {

using fakes::Gate;
using fakes::HttpConn;
using fakes::HttpTestServer;
using fakes::LoggedRequest;
using testing::Harness;
using testing::header_pairs;
using testing::meta;
using testing::Outcome;
namespace json = qv::core::json;

std::string data_frame(std::string_view chunk) { return std::string(chunk) + std::string(1, '\0'); }
const std::string kEndFrame(1, '\x01');

class ModelFetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.listening());
    ASSERT_TRUE(qv::core::override_service_origin(server.origin()).ok());
  }
  std::string url(const std::string& path) { return server.origin() + path; }

  Gate gate;  // outlives the server's handler threads
  HttpTestServer server;
  Harness h;
};

TEST_F(ModelFetchTest, LockStepFramesArriveByteExactAndTheEndFrameLast) {
  const std::vector<std::string> frames = {"data: {\"n\":1}\n\n", "data: \xC3\xA9\x00\xFF\n\n", "data: [DONE]\n\n"};
  server.on("/sse", [&](const LoggedRequest&, HttpConn& c) {
    c.head(200, "OK", {{"Content-Type", "text/event-stream"}, {"Transfer-Encoding", "chunked"}});
    for (std::size_t k = 0; k < frames.size(); ++k) {
      // Frame k+1 only after the test has seen frame k.
      if (k > 0 && !gate.wait_for(static_cast<int>(k), server.stopping())) return;
      c.chunk(frames[k]);
    }
    if (gate.wait_for(static_cast<int>(frames.size()), server.stopping())) c.end_chunks();
  });
  auto f = h.start(meta("s1", url("/sse")));
  Outcome head = Harness::wait(f);
  ASSERT_EQ(head.kind, Outcome::Kind::Json) << head.bytes;
  EXPECT_EQ(head.value.at("status"), 200);
  EXPECT_EQ(head.value.at("statusText"), "OK");
  for (const auto& frame : frames) {
    Outcome r = h.read("s1");
    ASSERT_EQ(r.kind, Outcome::Kind::Bytes) << r.bytes;
    EXPECT_EQ(r.bytes, data_frame(frame));
    gate.open();
  }
  EXPECT_EQ(h.read("s1").bytes, kEndFrame);
  EXPECT_EQ(h.read("s1").bytes, "Request cancelled");
  EXPECT_EQ(h.fetches.size(), 0u);
}

TEST_F(ModelFetchTest, ABodyReadAsItArrivesComesWholeAndInOrder) {
  // Larger than the read-ahead, sent in uneven blocks, with a pattern that
  // shows a lost, doubled or reordered piece.
  std::string body(9u << 20, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 7919u) >> 5);
  server.on("/pattern", [&](const LoggedRequest&, HttpConn& c) {
    c.head(200, "OK", {{"Content-Length", std::to_string(body.size())}});
    std::size_t sent = 0;
    for (std::size_t k = 1; sent < body.size() && !server.stopping(); ++k) {
      const std::size_t n = std::min(body.size() - sent, (k % 13) * 9973 + 1);
      if (!c.write(body.substr(sent, n))) return;
      sent += n;
    }
  });
  auto f = h.start(meta("pat", url("/pattern")));
  ASSERT_EQ(Harness::wait(f).kind, Outcome::Kind::Json);
  std::string got;
  for (int reads = 0;; ++reads) {
    ASSERT_LT(reads, 100000);
    Outcome r = h.read("pat");
    ASSERT_EQ(r.kind, Outcome::Kind::Bytes) << r.bytes;
    if (r.bytes == kEndFrame) break;
    ASSERT_GT(r.bytes.size(), 1u);
    ASSERT_EQ(r.bytes.back(), '\0') << "every data frame ends with its marker";
    got.append(r.bytes, 0, r.bytes.size() - 1);
  }
  ASSERT_EQ(got.size(), body.size());
  EXPECT_TRUE(got == body);
}

TEST_F(ModelFetchTest, NothingIsReadAheadOfTheCaller) {
  constexpr std::size_t kBody = 256u << 20;
  std::atomic<HttpConn*> conn{nullptr};
  std::atomic<bool> finished{false};
  server.on("/big", [&](const LoggedRequest&, HttpConn& c) {
    conn = &c;
    c.head(200, "OK", {{"Content-Length", std::to_string(kBody)}});
    const std::string block(1 << 16, 'x');
    for (std::size_t sent = 0; sent < kBody && !server.stopping(); sent += block.size()) {
      if (!c.write(block)) break;
    }
    finished = true;
    server.stall();
  });
  auto f = h.start(meta("big", url("/big")));
  ASSERT_EQ(Harness::wait(f).kind, Outcome::Kind::Json);
  Outcome first = h.read("big");
  ASSERT_EQ(first.kind, Outcome::Kind::Bytes);
  EXPECT_GT(first.bytes.size(), 1u);
  // With the reader idle, the server must come to wait on the socket.
  ASSERT_TRUE(testing::eventually([&] { return finished || (conn && conn.load()->blocked()); }));
  EXPECT_FALSE(finished.load());
  EXPECT_LT(conn.load()->written(), kBody / 4);
  EXPECT_TRUE(h.call("model_fetch_cancel", R"({"id":"big"})").value.is_null());
}

TEST_F(ModelFetchTest, PiecesReceivedBeforeAReadAreAnsweredOneByOneNotJoined) {
  std::atomic<bool> sent{false};
  server.on("/two", [&](const LoggedRequest&, HttpConn& c) {
    c.head(200, "OK", {{"Transfer-Encoding", "chunked"}});
    c.chunk("first");
    // Apart on the wire, so each is a receive of its own.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    c.chunk("second");
    sent = true;
    if (gate.wait_for(1, server.stopping())) c.end_chunks();
  });
  auto f = h.start(meta("two", url("/two")));
  ASSERT_EQ(Harness::wait(f).kind, Outcome::Kind::Json);
  // Both pieces are on their way before the page reads at all.
  ASSERT_TRUE(testing::eventually([&] { return sent.load(); }));
  EXPECT_EQ(h.read("two").bytes, data_frame("first"));
  EXPECT_EQ(h.read("two").bytes, data_frame("second"));
  gate.open();
  EXPECT_EQ(h.read("two").bytes, kEndFrame);
}

TEST_F(ModelFetchTest, NoContentEndsOnTheFirstRead) {
  server.on("/204", [](const LoggedRequest&, HttpConn& c) { c.respond(204, "No Content", ""); });
  auto f = h.start(meta("n", url("/204")));
  Outcome head = Harness::wait(f);
  ASSERT_EQ(head.kind, Outcome::Kind::Json) << head.bytes;
  EXPECT_EQ(head.value.at("status"), 204);
  EXPECT_EQ(head.value.at("statusText"), "No Content");
  EXPECT_EQ(h.read("n").bytes, kEndFrame);
}

// Streams end only when they end, fail or are cancelled: a start that waits
// long for its head and a stream its reader leaves alone stay registered and
// deliver all of it. (The registry keeps no clock at all, so there is no time
// to advance; these pauses stand for the slow gateway and the paused reader.)
TEST_F(ModelFetchTest, ASlowHeadAndAPausedReaderAreNotCancelled) {
  server.on("/slow", [&](const LoggedRequest&, HttpConn& c) {
    if (!gate.wait_for(1, server.stopping())) return;
    c.head(200, "OK", {{"Transfer-Encoding", "chunked"}});
    c.chunk("late");
    if (gate.wait_for(2, server.stopping())) c.end_chunks();
  });
  auto f = h.start(meta("slow", url("/slow")));
  ASSERT_TRUE(server.wait_requests("/slow", 1));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(f.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  EXPECT_EQ(h.fetches.size(), 1u);
  gate.open();
  Outcome head = Harness::wait(f);
  ASSERT_EQ(head.kind, Outcome::Kind::Json) << head.bytes;
  EXPECT_EQ(head.value.at("status"), 200);
  // The piece waits unread.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_TRUE(h.fetches.readable("slow"));
  EXPECT_EQ(h.read("slow").bytes, data_frame("late"));
  gate.open();
  EXPECT_EQ(h.read("slow").bytes, kEndFrame);
}

TEST_F(ModelFetchTest, CancelBeforeTheHeadEndsTheStartAndLeavesNothing) {
  server.on("/stall", [&](const LoggedRequest&, HttpConn&) { server.stall(); });
  auto f = h.start(meta("st", url("/stall")));
  ASSERT_TRUE(server.wait_requests("/stall", 1));
  EXPECT_EQ(h.read("st").bytes, "response is not ready or is already being read");
  EXPECT_TRUE(h.call("model_fetch_cancel", R"({"id":"st"})").value.is_null());
  Outcome o = Harness::wait(f);
  EXPECT_EQ(o.kind, Outcome::Kind::Error);
  EXPECT_EQ(o.bytes, "Request cancelled");
  EXPECT_EQ(h.fetches.size(), 0u);
  EXPECT_TRUE(testing::eventually([] { return qv::core::active_http_transfers() == 0; }));
}

TEST_F(ModelFetchTest, CancelDuringAReadEndsItAndEveryLaterRead) {
  server.on("/sse", [&](const LoggedRequest&, HttpConn& c) {
    c.head(200, "OK", {{"Transfer-Encoding", "chunked"}});
    c.chunk("one");
    gate.wait_for(1, server.stopping());
  });
  auto f = h.start(meta("r", url("/sse")));
  ASSERT_EQ(Harness::wait(f).kind, Outcome::Kind::Json);
  EXPECT_EQ(h.read("r").bytes, data_frame("one"));
  auto pending = h.submit("model_fetch_read", R"({"id":"r"})");
  // The second read is in flight: a third finds the response taken.
  ASSERT_TRUE(testing::eventually([&] { return !h.fetches.readable("r"); }));
  EXPECT_EQ(h.read("r").bytes, "response is not ready or is already being read");
  // A cancel from another web view is obeyed.
  auto c = h.submit("model_fetch_cancel", R"({"id":"r"})", {}, "other");
  EXPECT_TRUE(Harness::wait(c).value.is_null());
  Outcome o = Harness::wait(pending);
  EXPECT_EQ(o.bytes, "Request cancelled");
  EXPECT_EQ(h.read("r").bytes, "Request cancelled");
}

TEST_F(ModelFetchTest, UnknownIdsAndOtherWindows) {
  EXPECT_TRUE(h.call("model_fetch_cancel", R"({"id":"never"})").value.is_null());
  EXPECT_EQ(h.read("never").bytes, "Request cancelled");
  auto f = h.submit("model_fetch_read", R"({"id":"x"})", {}, "preview");
  EXPECT_EQ(Harness::wait(f).bytes, "model_fetch is only available to the main window");
  auto s = h.start(meta("x", url("/204")), "", "preview");
  EXPECT_EQ(Harness::wait(s).bytes, "model_fetch is only available to the main window");
  EXPECT_EQ(h.error_of("model_fetch_cancel", "{}"),
            "invalid args `id` for command `model_fetch_cancel`: command model_fetch_cancel missing required key id");
}

TEST_F(ModelFetchTest, PageLoadCancelEndsOnlyThatViewsStreams) {
  server.on("/stall", [&](const LoggedRequest&, HttpConn&) { server.stall(); });
  auto a = h.start(meta("a", url("/stall")));
  ASSERT_TRUE(server.wait_requests("/stall", 1));
  h.fetches.cancel_owner("preview");
  EXPECT_EQ(h.fetches.size(), 1u);
  h.fetches.cancel_owner("main");
  EXPECT_EQ(Harness::wait(a).bytes, "Request cancelled");
  EXPECT_EQ(h.fetches.size(), 0u);
}

TEST_F(ModelFetchTest, ASecondStartUnderALiveIdReplacesTheFirst) {
  server.on("/stall", [&](const LoggedRequest&, HttpConn&) { server.stall(); });
  server.on("/204", [](const LoggedRequest&, HttpConn& c) { c.respond(204, "No Content", ""); });
  auto first = h.start(meta("same", url("/stall")));
  ASSERT_TRUE(server.wait_requests("/stall", 1));
  auto second = h.start(meta("same", url("/204")));
  EXPECT_EQ(Harness::wait(first).bytes, "Request cancelled");
  EXPECT_EQ(Harness::wait(second).kind, Outcome::Kind::Json);
  EXPECT_EQ(h.read("same").bytes, kEndFrame);
}

TEST_F(ModelFetchTest, HeadStatusTextAndHeaderFiltering) {
  server.on("/h", [](const LoggedRequest&, HttpConn& c) {
    c.write("HTTP/1.1 404 Nope\r\nX-Rep: one\r\nX-Other: a\r\nX-Rep: two\r\nX-Bad: caf\xC3\xA9\r\n"
            "Content-Length: 0\r\nConnection: close\r\n\r\n");
  });
  server.on("/299", [](const LoggedRequest&, HttpConn& c) { c.respond(299, "Whatever", ""); });
  auto f = h.start(meta("h", url("/h")));
  Outcome o = Harness::wait(f);
  ASSERT_EQ(o.kind, Outcome::Kind::Json) << o.bytes;
  EXPECT_EQ(o.value.at("statusText"), "Not Found");
  EXPECT_EQ(qv::core::to_json(o.value.at("headers")),
            R"([["x-rep","one"],["x-rep","two"],["x-other","a"],["content-length","0"],["connection","close"]])");
  auto g = h.start(meta("g", url("/299")));
  Outcome p = Harness::wait(g);
  EXPECT_EQ(p.value.at("status"), 299);
  EXPECT_EQ(p.value.at("statusText"), "");
}

TEST_F(ModelFetchTest, RequestLineHeadersAndBodyAsSent) {
  server.on("/echo", [](const LoggedRequest&, HttpConn& c) { c.respond(200, "OK", "ok"); });
  json::array headers = header_pairs({{"content-type", "application/json"},
                                      {"x-twice", "1"},
                                      {"x-twice", "2"},
                                      {"Host", "evil.example"},
                                      {"Content-Length", "1"},
                                      {"Transfer-Encoding", "chunked"},
                                      {"Connection", "keep-alive"},
                                      {"user-agent", "mine"}});
  auto f = h.start(meta("e", url("/echo?q=1"), "POST", headers), "{\"x\":1}");
  ASSERT_EQ(Harness::wait(f).kind, Outcome::Kind::Json);
  auto reqs = server.requests_to("/echo");
  ASSERT_EQ(reqs.size(), 1u);
  const LoggedRequest& r = reqs[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/echo?q=1");
  EXPECT_EQ(r.body, "{\"x\":1}");
  EXPECT_EQ(r.header("content-length"), "7");
  EXPECT_EQ(r.header("host"), server.origin().substr(7));
  EXPECT_FALSE(r.has_header("transfer-encoding"));
  EXPECT_EQ(r.header("user-agent"), "mine");
  EXPECT_EQ(r.header("accept"), "*/*");
  int twice = 0;
  for (const auto& [k, v] : r.headers) twice += k == "x-twice";
  EXPECT_EQ(twice, 2);
}

struct Refusal {
  const char* name;
  std::string header;  // raw x-qv-fetch value; {URL} is replaced
  std::optional<std::string> bytes;
  const char* args;    // JSON payload when no bytes
  std::string expected;
};

class ModelFetchRefusals : public ModelFetchTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(ModelFetchRefusals, RefusedBeforeAnythingIsRegistered) {
  const Refusal& c = GetParam();
  std::string header = c.header;
  for (auto p = header.find("{URL}"); p != std::string::npos; p = header.find("{URL}")) {
    header.replace(p, 5, server.origin() + "/x");
  }
  for (auto p = header.find("{ORIGIN}"); p != std::string::npos; p = header.find("{ORIGIN}")) {
    header.replace(p, 8, server.origin());
  }
  const std::string host_port = server.origin().substr(7);
  for (auto p = header.find("{ORIGIN_HOST}"); p != std::string::npos; p = header.find("{ORIGIN_HOST}")) {
    header.replace(p, 13, host_port);
  }
  auto f = h.submit("model_fetch_start", c.args, {{"x-qv-fetch", header}}, "main", c.bytes);
  std::string expected = c.expected;
  if (auto p = expected.find("{ORIGIN}"); p != std::string::npos) expected.replace(p, 8, server.origin());
  if (auto p = expected.find("{ORIGIN_HOST}"); p != std::string::npos) expected.replace(p, 13, host_port);
  EXPECT_EQ(Harness::wait(f).bytes, expected);
  EXPECT_EQ(h.fetches.size(), 0u);
  EXPECT_TRUE(server.requests().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ModelFetchRefusals,
    ::testing::Values(
        Refusal{"NonAsciiHeader", "{\"id\":\"\xC3\xA9\"}", "", "", "missing x-qv-fetch header"},
        Refusal{"NotJson", "{", "", "", "malformed x-qv-fetch header"},
        Refusal{"MissingMethod", R"({"id":"a","url":"{URL}"})", "", "", "malformed x-qv-fetch header"},
        Refusal{"KeyTwice", R"({"id":"a","id":"b","url":"{URL}","method":"GET"})", "", "",
                "malformed x-qv-fetch header"},
        Refusal{"ThreeStringPair", R"({"id":"a","url":"{URL}","method":"GET","headers":[["a","b","c"]]})", "", "",
                "malformed x-qv-fetch header"},
        Refusal{"NoSlashAfterHost", R"({"id":"a","url":"{ORIGIN}","method":"GET"})", "", "",
                "url is not allowed: {ORIGIN}"},
        Refusal{"UpperCaseScheme", R"({"id":"a","url":"HTTP://{ORIGIN_HOST}/x","method":"GET"})", "", "",
                "url is not allowed: HTTP://{ORIGIN_HOST}/x"},
        Refusal{"OtherHost", R"({"id":"a","url":"https://example.com/","method":"GET"})", "", "",
                "url is not allowed: https://example.com/"},
        Refusal{"ObjectBody", R"({"id":"a","url":"{URL}","method":"GET"})", std::nullopt, R"({"a":1})",
                "model_fetch_start expects a byte body"},
        Refusal{"ByteOutOfRange", R"({"id":"a","url":"{URL}","method":"GET"})", std::nullopt, "[1,256]",
                "model_fetch_start expects a byte body"},
        Refusal{"EmptyMethod", R"({"id":"a","url":"{URL}","method":""})", "", "", "invalid method"},
        Refusal{"MethodWithSpace", R"({"id":"a","url":"{URL}","method":"GE T"})", "", "", "invalid method"},
        Refusal{"HeaderNameSpace", R"({"id":"a","url":"{URL}","method":"GET","headers":[["x y","1"]]})", "", "",
                "invalid header: x y"},
        Refusal{"EscapedCr", R"({"id":"a","url":"{URL}","method":"GET","headers":[["x-a","1\r\nx-b: 2"]]})", "", "",
                "invalid header: x-a"},
        Refusal{"EscapedLf", R"({"id":"a","url":"{URL}","method":"GET","headers":[["x-a","1\n"]]})", "", "",
                "invalid header: x-a"},
        Refusal{"EscapedNul", R"({"id":"a","url":"{URL}","method":"GET","headers":[["x-a","1\u0000"]]})", "", "",
                "invalid header: x-a"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModelFetchTest, NullAndByteArrayPayloads) {
  server.on("/echo", [](const LoggedRequest&, HttpConn& c) { c.respond(200, "OK", ""); });
  auto a = h.submit("model_fetch_start", "null", {{"x-qv-fetch", qv::core::to_json(meta("a", url("/echo"), "POST"))}});
  ASSERT_EQ(Harness::wait(a).kind, Outcome::Kind::Json);
  auto b = h.submit("model_fetch_start", "[104,105]", {{"x-qv-fetch", qv::core::to_json(meta("b", url("/echo"), "PUT"))}});
  ASSERT_EQ(Harness::wait(b).kind, Outcome::Kind::Json);
  auto reqs = server.requests_to("/echo");
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].body, "");
  EXPECT_EQ(reqs[1].method, "PUT");
  EXPECT_EQ(reqs[1].body, "hi");
}

TEST_F(ModelFetchTest, RedirectsFollowedByOurOwnLoop) {
  server.on("/see-other", [&](const LoggedRequest&, HttpConn& c) {
    c.respond(303, "See Other", "", {{"Location", "/final"}});
  });
  server.on("/temporary", [&](const LoggedRequest&, HttpConn& c) {
    c.respond(307, "Temporary Redirect", "", {{"Location", "/final"}});
  });
  server.on("/loop", [&](const LoggedRequest&, HttpConn& c) { c.respond(302, "Found", "", {{"Location", "/loop"}}); });
  server.on("/final", [](const LoggedRequest&, HttpConn& c) { c.respond(200, "OK", "done"); });

  auto a = h.start(meta("a", url("/see-other"), "POST"), "body");
  ASSERT_EQ(Harness::wait(a).kind, Outcome::Kind::Json);
  auto b = h.start(meta("b", url("/temporary"), "POST"), "body");
  ASSERT_EQ(Harness::wait(b).kind, Outcome::Kind::Json);
  auto finals = server.requests_to("/final");
  ASSERT_EQ(finals.size(), 2u);
  EXPECT_EQ(finals[0].method, "GET");
  EXPECT_EQ(finals[0].body, "");
  EXPECT_EQ(finals[1].method, "POST");
  EXPECT_EQ(finals[1].body, "body");

  auto c = h.start(meta("c", url("/loop")));
  Outcome o = Harness::wait(c);
  EXPECT_EQ(o.kind, Outcome::Kind::Error);
  EXPECT_NE(o.bytes.find("too many redirects"), std::string::npos) << o.bytes;
  EXPECT_EQ(server.requests_to("/loop").size(), 11u);
  EXPECT_EQ(h.fetches.size(), 2u);  // a and b, still readable
}

}  // namespace
}  // namespace qv::model
