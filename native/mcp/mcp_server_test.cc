// Servers as real children: start, listing, calls, failures, restarts,
// logs and the end of every process tree.
#include <gtest/gtest.h>

#include "core/cancel_registry.h"
#include "mcp/mcp_test_support.h"

namespace qv::mcp {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::McpHarness;
using testing::policy;

std::string text_of(const json::value& result) {
  return std::string(result.at("content").at(0).at("text").as_string());
}

// With an empty trusted list the catalog shows the server but does not run it. The row still
// carries the fingerprint, and handing it back in the policy is what approves the server.
TEST(McpServer, ApprovalThenStartListsEveryPageInOrder) {
  McpHarness h;
  h.configure(h.global_file(), R"({"s":)" + McpHarness::scripted({"pages"}) + "}");
  auto untrusted = h.row(policy({}), "s");
  EXPECT_EQ(untrusted.at("state"), "needs_approval");
  EXPECT_EQ(untrusted.at("detail"), "this configuration has not been approved to run yet");
  EXPECT_TRUE(h.logs("s").empty());  // nothing started

  const std::string fp = std::string(untrusted.at("fingerprint").as_string());
  auto first = h.row(policy({fp}), "s");
  EXPECT_EQ(first.at("state"), "starting");
  auto ready = h.wait_state(policy({fp}), "s", "ready");
  ASSERT_EQ(ready.at("state"), "ready") << core::to_json(ready);
  std::vector<std::string> names;
  for (const auto& t : ready.at("tools").as_array()) names.emplace_back(t.at("name").as_string());
  EXPECT_EQ(names, (std::vector<std::string>{"cwd", "echo", "second", "third"}));
  // Only the three kept keys, in order.
  EXPECT_EQ(core::to_json(ready.at("tools").at(3)),
            R"({"name":"third","description":"tool third","inputSchema":{"type":"object"}})");
  EXPECT_EQ(ready.at("detail"), nullptr);

  auto echo = h.call("mcp_call", {{"policy", policy({fp})}, {"server", "s"}, {"tool", "echo"},
                                  {"args", json::object{{"text", "hi there"}}}});
  ASSERT_TRUE(echo.ok) << echo.error;
  EXPECT_EQ(text_of(echo.value), "hi there");
}

// One way for a start to fail. `args` drive the scripted server; `detail_prefix` is compared from
// the first character, so the text after it may vary.
struct FailureCase {
  const char* name;
  std::vector<std::string> args;
  const char* detail_prefix;
  std::chrono::seconds advance;  // manual time moved once the start is under way
};

class StartFailures : public ::testing::TestWithParam<FailureCase> {};

// The fingerprint is read with nothing approved, so the next catalog call is the one that starts
// the server. The start then fails by itself (advance 0s) or is pushed to its limit by the manual
// clock, which saves waiting a real minute.
TEST_P(StartFailures, EndAsTheConnectionsDetail) {
  const auto& c = GetParam();
  McpHarness h;
  h.configure(h.global_file(), R"({"s":)" + McpHarness::scripted(c.args) + "}");
  const auto fp = h.fingerprint(policy({}), "s");
  EXPECT_EQ(h.row(policy({fp}), "s").at("state"), "starting");
  if (c.advance.count()) {
    // The server has spoken (it is past its start and waits on our limit)
    // before the clock moves past the limit.
    ASSERT_TRUE(eventually([&] { return !h.logs("s").empty(); }));
    h.clock().advance(c.advance);
  }
  auto row = h.wait_state(policy({fp}), "s", "error");
  ASSERT_EQ(row.at("state"), "error") << core::to_json(row);
  EXPECT_EQ(std::string(row.at("detail").as_string()).rfind(c.detail_prefix, 0), 0u) << core::to_json(row);
  EXPECT_TRUE(row.at("tools").as_array().empty());
  // A failed start is not retried.
  EXPECT_EQ(h.row(policy({fp}), "s").at("state"), "error");
}

// EF BC 88 and EF BC 89 are the fullwidth parentheses U+FF08 and U+FF09 in UTF-8. The literal is
// split after \x88 because a hex escape takes in all hex digits that follow, and the E of "Error"
// would count as one.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartFailures,
    ::testing::Values(
        FailureCase{"page2", {"pages", "page2-error"}, "failed to list tools: MCP error -32603: ", 0s},
        FailureCase{"silent",
                    {"silent"},
                    "TIMEOUT: handshake did not complete within 60 seconds\xEF\xBC\x88"
                    "Error: missing API key\xEF\xBC\x89",
                    60s},
        FailureCase{"never", {"never-list"}, "failed to list tools: no complete listing within 60 seconds", 61s}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(McpServer, AProgramThatCannotStartSaysSo) {
  McpHarness h;
  h.configure(h.global_file(), R"({"s":{"command":"/no/such/program"}})");
  const auto fp = h.fingerprint(policy({}), "s");
  auto row = h.wait_state(policy({fp}), "s", "error");
  EXPECT_EQ(std::string(row.at("detail").as_string()).rfind("failed to start: ", 0), 0u) << core::to_json(row);
  EXPECT_TRUE(h.logs("s").empty());
}

// "g" comes from the global file and must run in the home folder, "p" from the project file and
// must run in the workspace root. "c" sits in the same project file but names /tmp, which wins
// over the root.
TEST(McpServer, StartsInTheRootOfItsFileOrTheHomeFolder) {
  McpHarness h;
  const auto ws = h.home() / "ws";
  h.configure(h.global_file(), R"({"g":)" + McpHarness::scripted({}) + "}");
  h.configure(h.project_file(ws), R"({"p":)" + McpHarness::scripted({"x"}) + R"(,"c":)" +
                                      McpHarness::scripted({"y"}, R"(,"cwd":"/tmp")") + "}");
  auto p0 = policy({}, true, ws.string());
  std::vector<std::string> fps;
  for (const char* n : {"g", "p", "c"}) fps.push_back(h.fingerprint(p0, n));
  auto p = policy(fps, true, ws.string());
  const std::pair<const char*, std::string> cases[] = {
      {"g", h.home().string()}, {"p", ws.string()}, {"c", "/tmp"}};
  for (const auto& [name, want] : cases) {
    ASSERT_EQ(h.wait_state(p, name, "ready").at("state"), "ready") << name;
    auto r = h.call("mcp_call", {{"policy", p}, {"server", name}, {"tool", "cwd"}, {"args", nullptr}});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(text_of(r.value), want) << name;
  }
}

// The first catalog call gives one launch and the restarts after rounds 1 to 3 give three more,
// hence four lines in the `starts` file. In round 4 the allowance is used up, and the row stays
// "error" even with connect on.
TEST(McpServer, ExitAfterReadyIsRestartedThreeTimesThenWaitsForTheUser) {
  McpHarness h;
  const auto starts = h.home() / "starts";
  h.configure(h.global_file(), R"({"s":)" + McpHarness::scripted({"exit-after-ready", "starts=" + starts.string()}) + "}");
  const auto fp = h.fingerprint(policy({}), "s");
  const std::string lost = "connection lost (the server process exited). Click Restart to try again";
  // Polls with connect off, because a poll with connect on would itself restart the lost server
  // and use up the allowance being counted.
  auto lost_row = [&] {
    json::value last;
    eventually([&] {
      last = h.row(policy({fp}, false), "s");
      return last.at("state") == "error";
    });
    return last;
  };
  h.row(policy({fp}), "s");
  for (int round = 1; round <= 4; ++round) {
    auto row = lost_row();
    ASSERT_EQ(row.at("detail"), lost.c_str()) << "round " << round << core::to_json(row);
    // With connect: the first three losses start the server again.
    auto next = h.row(policy({fp}), "s");
    EXPECT_EQ(next.at("state"), round <= 3 ? "starting" : "error") << "round " << round;
  }
  EXPECT_EQ(testing::read_file(starts), "start\nstart\nstart\nstart\n");
  ASSERT_TRUE(h.call("mcp_restart", {{"server", "s"}}).ok);
  // With connect off, "starting" can also stand for a server that has no process yet. The next
  // call, with connect on, makes sure the fifth launch happens.
  EXPECT_EQ(h.row(policy({fp}, false), "s").at("state"), "starting");
  h.row(policy({fp}), "s");
  EXPECT_TRUE(eventually([&] { return testing::read_file(starts) == "start\nstart\nstart\nstart\nstart\n"; }));
}

TEST(McpServer, LogsKeepTheLast200LinesAndSurviveInvalidUtf8) {
  McpHarness h;
  h.configure(h.global_file(), R"({"s":)" + McpHarness::scripted({"stderr=250", "bad-utf8"}) + "}");
  const auto fp = h.fingerprint(policy({}), "s");
  ASSERT_EQ(h.wait_state(policy({fp}), "s", "ready").at("state"), "ready");
  std::vector<std::string> lines;
  // Being ready says nothing about standard error, which is drained on a thread of its own, so the
  // test waits for the final line before it counts.
  ASSERT_TRUE(eventually([&] {
    lines = h.logs("s");
    return !lines.empty() && lines.back() == "after bad line";
  }));
  ASSERT_EQ(lines.size(), 200u);
  EXPECT_EQ(lines.front(), "stderr line 53");
  EXPECT_EQ(lines[197], "stderr line 250");
  EXPECT_EQ(lines[198], "bad \xEF\xBF\xBD\xEF\xBF\xBD");
  // After a restart the ring starts empty.
  ASSERT_TRUE(h.call("mcp_restart", {{"server", "s"}}).ok);
  EXPECT_TRUE(h.logs("s").empty());
  EXPECT_TRUE(h.logs("never configured").empty());
  EXPECT_EQ(h.call("mcp_restart", {{"server", "unknown"}}).value, nullptr);
}

// Every way a connection ends takes the whole tree, a setsid grandchild too.
TEST(McpServer, NoProcessOfTheTreeOutlivesAStop) {
  McpHarness h;
  const auto pids = h.home() / "pids";
  auto server = [&](const std::string& tag) {
    return R"({"s":)" + McpHarness::scripted({"pids=" + pids.string(), tag}) + "}";
  };
  // Checks that both processes are alive before a stop is tried; without that, `gone` would also
  // pass for a tree that never ran.
  auto started = [&](const json::object& p) {
    EXPECT_EQ(h.wait_state(p, "s", "ready").at("state"), "ready");
    int a = 0, b = 0;
    std::istringstream(testing::read_file(pids)) >> a >> b;
    EXPECT_TRUE(testing::pid_alive(a) && testing::pid_alive(b));
    return std::pair<int, int>{a, b};
  };
  // Polls instead of checking once, since the transport kills the tree on a detached thread and
  // the command that caused it may return first.
  auto gone = [](std::pair<int, int> tree) {
    return eventually([&] { return !testing::pid_alive(tree.first) && !testing::pid_alive(tree.second); });
  };

  h.configure(h.global_file(), server("one"));
  auto fp1 = h.fingerprint(policy({}), "s");
  auto tree = started(policy({fp1}));
  ASSERT_TRUE(h.call("mcp_restart", {{"server", "s"}}).ok);
  EXPECT_TRUE(gone(tree)) << "restart";

  tree = started(policy({fp1}));
  // A changed configuration makes the connection stale, even with connect false.
  h.configure(h.global_file(), server("two"));
  // This call does two jobs: it returns the fingerprint of the edited file and ends the process
  // that was started under the old one.
  auto fp2 = h.fingerprint(policy({fp1}, false), "s");
  EXPECT_NE(fp1, fp2);
  EXPECT_TRUE(gone(tree)) << "changed fingerprint";
  EXPECT_EQ(h.row(policy({fp1}), "s").at("state"), "needs_approval");

  tree = started(policy({fp2}));
  // fp2 is still approved here; the name in the disabled list takes precedence and ends the
  // running server.
  EXPECT_EQ(h.row(policy({fp2}, false, std::nullopt, {"s"}), "s").at("state"), "disabled");
  EXPECT_TRUE(gone(tree)) << "turned off";
}

TEST(McpServer, ConnectFalseStartsNothingAndConcurrentCatalogsStartOnce) {
  McpHarness h;
  const auto starts = h.home() / "starts";
  h.configure(h.global_file(), R"({"s":)" + McpHarness::scripted({"starts=" + starts.string()}) + "}");
  const auto fp = h.fingerprint(policy({}), "s");
  // With connect off, an approved server without a process reads "starting", and a call to it is
  // refused instead of launching it.
  EXPECT_EQ(h.row(policy({fp}, false), "s").at("state"), "starting");
  auto not_running = h.call("mcp_call", {{"policy", policy({fp}, false)}, {"server", "s"}, {"tool", "echo"}, {"args", nullptr}});
  EXPECT_EQ(not_running.error, "UNAVAILABLE: MCP server \"s\" is not running");
  // Gives a wrongly launched server time to write its `starts` file; a check made at once could
  // miss it.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(std::filesystem::exists(starts));

  // Four catalog calls race over a server that is not yet running. A single line in the file shows
  // that they shared one launch.
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { h.row(policy({fp}), "s"); });
  for (auto& t : threads) t.join();
  ASSERT_EQ(h.wait_state(policy({fp}), "s", "ready").at("state"), "ready");
  EXPECT_EQ(testing::read_file(starts), "start\n");
}

// Both policies approve both fingerprints, but each names one workspace. Alternating the catalog
// calls shows that listing one workspace does not stop the other's server: after three rounds each
// file still holds a single start.
TEST(McpServer, TwoWorkspacesKeepTheirServersUntilOneGoesUnlisted) {
  McpHarness h;
  const auto a = h.home() / "A", b = h.home() / "B";
  const auto sa = h.home() / "starts-a", sb = h.home() / "starts-b";
  h.configure(h.project_file(a), R"({"pa":)" + McpHarness::scripted({"starts=" + sa.string()}) + "}");
  h.configure(h.project_file(b), R"({"pb":)" + McpHarness::scripted({"starts=" + sb.string()}) + "}");
  const auto fa = h.fingerprint(policy({}, false, a.string()), "pa");
  const auto fb = h.fingerprint(policy({}, false, b.string()), "pb");
  auto pa = policy({fa, fb}, true, a.string());
  auto pb = policy({fa, fb}, true, b.string());
  for (int i = 0; i < 3; ++i) {
    h.row(pa, "pa");
    h.row(pb, "pb");
  }
  ASSERT_EQ(h.wait_state(pa, "pa", "ready").at("state"), "ready");
  ASSERT_EQ(h.wait_state(pb, "pb", "ready").at("state"), "ready");
  EXPECT_EQ(testing::read_file(sa), "start\n");
  EXPECT_EQ(testing::read_file(sb), "start\n");
  EXPECT_NE(h.registry().find("pa"), nullptr);

  // Only B is listed from now on; after ten minutes A's server goes.
  h.clock().advance(9min);
  // Nine minutes after A was last listed it is still under the limit of ten. Two more make eleven,
  // and the next catalog call for B drops it. B is listed at both points, so its own gaps are nine
  // and two minutes.
  h.row(pb, "pb");
  EXPECT_NE(h.registry().find("pa"), nullptr);
  h.clock().advance(2min);
  h.row(pb, "pb");
  EXPECT_NE(h.registry().find("pb"), nullptr);
  auto gone = h.registry().find("pa");
  EXPECT_EQ(gone, nullptr);
}

// The servers stand for different outcomes: "s" runs, "off" is disabled, "new" is left out of the
// trusted list, and "bad" is approved but cannot start.
TEST(McpCall, FailureTexts) {
  McpHarness h;
  h.configure(h.global_file(), R"({"s":)" + McpHarness::scripted({}) + R"(,"off":)" + McpHarness::scripted({"x"}) +
                                    R"(,"new":)" + McpHarness::scripted({"y"}) + R"(,"bad":{"command":"/no/such"}})");
  const auto fs_ = h.fingerprint(policy({}), "s");
  const auto fbad = h.fingerprint(policy({}), "bad");
  auto p = policy({fs_, fbad}, true, std::nullopt, {"off"});
  ASSERT_EQ(h.wait_state(p, "s", "ready").at("state"), "ready");
  ASSERT_EQ(h.wait_state(p, "bad", "error").at("state"), "error");
  // The system's own error text is part of this detail, so it is read from the catalog instead of
  // being written into the table below.
  auto bad_detail = std::string(h.row(p, "bad").at("detail").as_string());

  struct Case {
    const char* server;
    const char* tool;
    json::value args;
    std::string error;
  };
  // "S" against the configured "s" shows that names are matched with case. C2 B7 is the middle dot
  // U+00B7 in UTF-8; the literal is split after it because the f of "fail" would count as another
  // hex digit.
  const Case cases[] = {
      {"S", "echo", nullptr, "NOT_FOUND: no MCP server named \"S\""},
      {"off", "echo", nullptr, "UNAVAILABLE: MCP server \"off\" is disabled"},
      {"new", "echo", nullptr, "UNAVAILABLE: the configuration of MCP server \"new\" has not been approved to run yet"},
      {"bad", "echo", nullptr, "UNAVAILABLE: MCP server \"bad\" is unavailable: " + bad_detail},
      {"s", "echo", json::array{1}, "INVALID_ARGUMENT: arguments must be an object, got an array"},
      {"s", "echo", "x", "INVALID_ARGUMENT: arguments must be an object, got a string"},
      {"s", "echo", 5, "INVALID_ARGUMENT: arguments must be an object, got a number"},
      {"s", "fail", nullptr, "calling s\xC2\xB7" "fail failed: MCP error -32000: the tool broke"},
  };
  for (const auto& c : cases) {
    auto r = h.call("mcp_call", {{"policy", p}, {"server", c.server}, {"tool", c.tool}, {"args", c.args}});
    EXPECT_FALSE(r.ok) << c.server << " " << c.tool;
    EXPECT_EQ(r.error, c.error);
  }
  // isError is a result, not a failure.
  auto is_error = h.call("mcp_call", {{"policy", p}, {"server", "s"}, {"tool", "nope"}, {"args", json::object{}}});
  ASSERT_TRUE(is_error.ok) << is_error.error;
  EXPECT_EQ(is_error.value.at("isError"), true);
  // A policy of the wrong shape is refused before anything is read.
  auto shape = h.call("mcp_call", {{"policy", json::object{{"trusted", json::array{1}}}}, {"server", "s"}, {"tool", "echo"}, {"args", nullptr}});
  EXPECT_EQ(shape.error.rfind("invalid args `policy` for command `mcp_call`: ", 0), 0u) << shape.error;
}

TEST(McpCall, ALongCallEndsByCancelOrAfter120Seconds) {
  McpHarness h;
  h.configure(h.global_file(), R"({"s":)" + McpHarness::scripted({}) + "}");
  const auto fp = h.fingerprint(policy({}), "s");
  auto p = policy({fp});
  ASSERT_EQ(h.wait_state(p, "s", "ready").at("state"), "ready");

  // h.call blocks until the reply, so the cancel has to come from a second thread. The 300 ms let
  // the call get under way first, and the id matches the `cancelId` passed below.
  std::thread canceller([] {
    std::this_thread::sleep_for(300ms);
    core::CancelRegistry::global().native_cancel("mcp-call-1");
  });
  auto cancelled = h.call("mcp_call", {{"policy", p}, {"server", "s"}, {"tool", "sleep"}, {"args", nullptr},
                                       {"cancelId", "mcp-call-1"}});
  canceller.join();
  EXPECT_EQ(cancelled.error, "cancelled");

  // The clock must move after the call has begun, as time that passed before it would not count
  // towards its 120 seconds.
  std::thread timer([&] {
    std::this_thread::sleep_for(300ms);
    h.clock().advance(120s);
  });
  auto timed_out = h.call("mcp_call", {{"policy", p}, {"server", "s"}, {"tool", "sleep"}, {"args", nullptr}});
  timer.join();
  EXPECT_EQ(timed_out.error, "TIMEOUT: calling s\xC2\xB7sleep exceeded 120 seconds");
  // The session is still usable afterwards.
  auto echo = h.call("mcp_call", {{"policy", p}, {"server", "s"}, {"tool", "echo"}, {"args", json::object{{"text", "ok"}}}});
  ASSERT_TRUE(echo.ok) << echo.error;
}

}  // namespace
}  // namespace qv::mcp
