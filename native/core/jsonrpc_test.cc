#include "core/jsonrpc.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace qv::core::jsonrpc {
namespace {

namespace asio = boost::asio;

json::value parse(const std::string& text) {
  auto p = parse_json(text);
  EXPECT_TRUE(p.ok()) << text;
  return p.ok() ? p->value : json::value();
}

// An endpoint whose transport keeps what it sends; the cancel hook speaks the
// language-server form.
struct Wire {
  std::vector<std::string> sent;
  std::shared_ptr<Endpoint> endpoint;
  explicit Wire(std::size_t max_pending = 1024) {
    Endpoint::Options o;
    o.send = [this](const json::object& m) {
      sent.push_back(to_json(m));
      return ok_status();
    };
    o.cancel_hook = [](Endpoint& e, const json::value& id) { (void)e.notify("$/cancelRequest", json::object{{"id", id}}); };
    o.max_pending = max_pending;
    endpoint = Endpoint::create(std::move(o));
  }
  // Starts a call whose outcome lands in `out`; answers its id.
  std::int64_t call(const std::string& method, std::optional<CallOutcome>& out) {
    auto id = endpoint->call(method, json::object{{"n", 1}}, [&out](CallOutcome o) { out = std::move(o); });
    EXPECT_TRUE(id.ok()) << (id.ok() ? "" : id.error());
    return id.ok() ? id->as_int64() : -1;
  }
  void receive(const std::string& text) { endpoint->receive(parse(text)); }
};

TEST(JsonRpc, RepliesOutOfOrderReachTheirOwnCalls) {
  Wire w;
  std::optional<CallOutcome> a, b, c;
  const auto ida = w.call("a", a), idb = w.call("b", b), idc = w.call("c", c);
  EXPECT_EQ(w.sent[0], R"({"jsonrpc":"2.0","id":1,"method":"a","params":{"n":1}})");
  EXPECT_EQ(w.endpoint->pending(), 3u);
  w.receive(R"({"jsonrpc":"2.0","id":)" + std::to_string(idc) + R"(,"result":"for c"})");
  w.receive(R"({"jsonrpc":"2.0","id":)" + std::to_string(ida) + R"(.0,"result":{"x":[1]}})");
  w.receive(R"({"jsonrpc":"2.0","id":)" + std::to_string(idb) +
            R"(,"error":{"code":-32602,"message":"bad params","data":{"why":"n"}}})");
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(to_json(a->result), R"({"x":[1]})");
  EXPECT_EQ(c->result, json::value("for c"));
  ASSERT_FALSE(b->ok());
  EXPECT_EQ(b->error->code, kInvalidParams);
  EXPECT_EQ(b->error->message, "bad params");
  EXPECT_EQ(to_json(*b->error->data), R"({"why":"n"})");
  EXPECT_EQ(w.endpoint->pending(), 0u);
  // A second answer to the same id is dropped.
  w.receive(R"({"jsonrpc":"2.0","id":)" + std::to_string(ida) + R"(,"result":"again"})");
  EXPECT_EQ(to_json(a->result), R"({"x":[1]})");
}

TEST(JsonRpc, PeerRequestsAndNotificationsReachTheirHandlers) {
  Wire w;
  std::vector<std::string> notes;
  std::optional<Responder> later;
  w.endpoint->on_request("workspace/configuration", [](const json::value& params, Responder r) {
    r.result(json::array{params.at("items").as_array().size()});
  });
  w.endpoint->on_request("slow", [&later](const json::value&, Responder r) { later.emplace(std::move(r)); });
  w.endpoint->on_request("forgotten", [](const json::value&, Responder) {});
  w.endpoint->on_notification("$/progress", [&notes](const json::value& p) { notes.push_back(to_json(p)); });

  w.receive(R"({"jsonrpc":"2.0","id":"s-1","method":"workspace/configuration","params":{"items":[{},{}]}})");
  EXPECT_EQ(w.sent.back(), R"({"jsonrpc":"2.0","id":"s-1","result":[2]})");
  w.receive(R"({"jsonrpc":"2.0","method":"$/progress","params":{"token":7}})");
  EXPECT_EQ(notes, std::vector<std::string>({R"({"token":7})"}));

  // Answered later, after the peer withdrew it: the handler sees the token.
  w.receive(R"({"jsonrpc":"2.0","id":9,"method":"slow"})");
  ASSERT_TRUE(later);
  EXPECT_FALSE(later->token()->cancelled());
  w.endpoint->cancel_incoming(json::value(9));
  EXPECT_TRUE(later->token()->cancelled());
  later->error(RpcError{kRequestCancelled, "cancelled", std::nullopt});
  EXPECT_EQ(w.sent.back(), R"({"jsonrpc":"2.0","id":9,"error":{"code":-32800,"message":"cancelled"}})");

  w.receive(R"({"jsonrpc":"2.0","id":10,"method":"forgotten"})");
  EXPECT_EQ(w.sent.back(), R"({"jsonrpc":"2.0","id":10,"error":{"code":-32603,"message":"the request was not answered"}})");
}

// What the endpoint answers to each kind of message it cannot route.
struct Unroutable {
  const char* name;
  const char* message;
  const char* answer;  // "" when nothing is sent
};
void PrintTo(const Unroutable& r, std::ostream* os) { *os << r.name; }

class UnroutableMessages : public ::testing::TestWithParam<Unroutable> {};

TEST_P(UnroutableMessages, AreAnsweredAsTheProtocolSays) {
  Wire w;
  w.receive(GetParam().message);
  EXPECT_EQ(w.sent.empty() ? std::string() : w.sent.back(), GetParam().answer);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, UnroutableMessages,
    ::testing::Values(
        Unroutable{"unknown_method", R"({"jsonrpc":"2.0","id":3,"method":"nope"})",
                   R"({"jsonrpc":"2.0","id":3,"error":{"code":-32601,"message":"Method not found: nope"}})"},
        Unroutable{"unknown_notification", R"({"jsonrpc":"2.0","method":"nope"})", ""},
        Unroutable{"not_an_object", R"(42)",
                   R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"a message must be an object"}})"},
        Unroutable{"method_not_text", R"({"jsonrpc":"2.0","id":4,"method":5})",
                   R"({"jsonrpc":"2.0","id":4,"error":{"code":-32600,"message":"invalid request"}})"},
        Unroutable{"id_an_object", R"({"jsonrpc":"2.0","id":{},"method":"x"})",
                   R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"invalid request"}})"},
        Unroutable{"empty_batch", R"([])",
                   R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"empty batch"}})"},
        Unroutable{"answer_to_no_call", R"({"jsonrpc":"2.0","id":77,"result":1})", ""},
        Unroutable{"answer_without_result", R"({"jsonrpc":"2.0","id":1})", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JsonRpc, AFullTableRefusesFurtherCalls) {
  Wire w(2);
  std::optional<CallOutcome> a, b, c;
  const auto ida = w.call("a", a);
  w.call("b", b);
  auto refused = w.endpoint->call("c", nullptr, [&c](CallOutcome o) { c = std::move(o); });
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "too many requests waiting for an answer (2)");
  EXPECT_EQ(w.sent.size(), 2u) << "nothing sent for the refused call";
  w.receive(R"({"jsonrpc":"2.0","id":)" + std::to_string(ida) + R"(,"result":null})");
  EXPECT_TRUE(w.endpoint->call("c", nullptr, [&c](CallOutcome o) { c = std::move(o); }).ok());
  EXPECT_FALSE(c) << "the refused call never completes";
}

TEST(JsonRpc, AClosedPeerFailsEveryWaitingCallAndRefusesNewOnes) {
  Wire w;
  std::optional<CallOutcome> a, b;
  w.call("a", a);
  w.call("b", b);
  w.endpoint->close("the server exited with code 1");
  for (auto* o : {&a, &b}) {
    ASSERT_TRUE(*o);
    ASSERT_FALSE((*o)->ok());
    EXPECT_EQ((*o)->error->code, kConnectionClosed);
    EXPECT_EQ((*o)->error->message, "connection closed: the server exited with code 1");
  }
  EXPECT_EQ(w.endpoint->pending(), 0u);
  auto late = w.endpoint->call("c", nullptr, [](CallOutcome) { ADD_FAILURE() << "refused calls never complete"; });
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error(), "connection closed: the server exited with code 1");
  EXPECT_FALSE(w.endpoint->notify("x", nullptr).ok());
}

TEST(JsonRpc, CancelEndsTheCallAndTellsThePeerThroughTheHook) {
  Wire w;
  std::optional<CallOutcome> a;
  const auto id = w.call("textDocument/hover", a);
  EXPECT_TRUE(w.endpoint->cancel(json::value(id)));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->error->code, kRequestCancelled);
  EXPECT_EQ(w.sent.back(), R"({"jsonrpc":"2.0","method":"$/cancelRequest","params":{"id":)" + std::to_string(id) + "}}");
  EXPECT_FALSE(w.endpoint->cancel(json::value(id))) << "only once";
  w.receive(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"result":"late"})");
  EXPECT_EQ(a->error->code, kRequestCancelled) << "a late answer is dropped";
}

TEST(JsonRpc, AwaitedCallsCompleteAndAreWithdrawnWhenTheirOperationIsCancelled) {
  Wire w;
  asio::io_context io;
  std::vector<std::string> got;
  auto run = [&](std::string method) -> asio::awaitable<void> {
    auto o = co_await w.endpoint->async_call(method, nullptr);
    got.push_back(method + "=" + (o.ok() ? to_json(o.result) : std::to_string(o.error->code)));
  };
  asio::cancellation_signal cancel_second;
  asio::co_spawn(io, run("first"), asio::detached);
  asio::co_spawn(io, run("second"), asio::bind_cancellation_slot(cancel_second.slot(), asio::detached));
  io.poll();  // a waiting coroutine counts as work: run() would block
  ASSERT_EQ(w.endpoint->pending(), 2u);
  w.receive(R"({"jsonrpc":"2.0","id":1,"result":true})");
  cancel_second.emit(asio::cancellation_type::terminal);
  io.restart();
  io.poll();
  EXPECT_EQ(got, std::vector<std::string>({"first=true", "second=-32800"}));
  EXPECT_EQ(w.sent.back(), R"({"jsonrpc":"2.0","method":"$/cancelRequest","params":{"id":2}})");
}

}  // namespace
}  // namespace qv::core::jsonrpc
