// Drives the real test host over its JSON-lines protocol.
#include "testing/cmd_host_client.h"

#include <thread>

namespace {

using Host = qv::testing::CmdHost;
namespace json = boost::json;

TEST(CmdHost, UnknownNamesAreNotFoundExactly) {
  Host h;
  for (std::string name : {"hooks_Read", "hooks_readx", "hooks_read "}) {
    int id = h.call(name);
    EXPECT_EQ(h.error_of(id), "Command " + name + " not found");
  }
}

TEST(CmdHost, ArgumentTextsHoldBeforeBodiesExist) {
  Host h;
  EXPECT_EQ(h.error_of(h.call("hooks_read", R"({"workspaceRoot":"/w"})")),
            "invalid args `source` for command `hooks_read`: command hooks_read missing required key source");
  EXPECT_EQ(h.error_of(h.call("hooks_read", R"({"source":"user","source":"project"})")),
            "invalid args `source` for command `hooks_read`: duplicate field `source`");
  EXPECT_EQ(h.error_of(h.call("baseline_capture", R"({"conversationId":"c","path":"/p","budgetBytes":1.5})")),
            "invalid args `budgetBytes` for command `baseline_capture`: invalid type: floating point `1.5`, "
            "expected u64");
}

// A command without a body answers NOT_SUPPORTED, whatever its kind; with its
// body the same call reaches the argument check.
TEST(CmdHost, CommandsWithoutBodiesAnswerNotSupported) {
  Host h({"--without-body", "git_exec", "--without-body", "editor_apps"});
  EXPECT_EQ(h.error_of(h.call("git_exec", "{}")),
            "NOT_SUPPORTED: this build does not provide the command yet: git_exec");
  EXPECT_EQ(h.error_of(h.call("editor_apps", "{}")),
            "NOT_SUPPORTED: this build does not provide the command yet: editor_apps");
  Host full;
  EXPECT_EQ(full.error_of(full.call("git_exec", "{}")),
            "invalid args `root` for command `git_exec`: command git_exec missing required key root");
}

TEST(CmdHost, BytesPayloadAndHeadersReachTheCall) {
  Host h;
  h.send(R"({"id":7,"cmd":"hooks_read","payload":"AAEC","headers":{"X-Qv-Fetch":"{}"}})");
  EXPECT_EQ(h.error_of(7),
            "invalid args `source` for command `hooks_read`: command hooks_read expected a value for key source but "
            "the IPC call used a bytes payload");
}

TEST(CmdHost, SlowAsyncCallDoesNotDelayALaterFastOne) {
  Host h;
  int slow = h.call("__test_sleep", R"({"ms":1500})");
  int fast = h.call("__test_sleep", R"({"ms":1})");
  auto first = h.next();
  ASSERT_TRUE(first.is_object());
  EXPECT_EQ(first.at("id").as_int64(), fast);
  EXPECT_TRUE(h.answer(slow).at("ok").as_bool());
}

TEST(CmdHost, CancelBeforeStartEndsTheCallCancelledAndLeavesNoEntry) {
  Host h;
  int cancel = h.call("native_cancel", R"({"id":"nc-test-1"})");
  EXPECT_TRUE(h.answer(cancel).at("ok").as_bool());
  int sleep = h.call("__test_sleep", R"({"ms":30000,"cancelId":"nc-test-1"})");
  EXPECT_EQ(h.error_of(sleep), "cancelled");
  int size = h.call("__test_cancel_registry_size");
  EXPECT_EQ(h.answer(size).at("result").as_int64(), 0);
}

TEST(CmdHost, CancelDuringSleepEndsItAndLeavesNoEntry) {
  Host h;
  int sleep = h.call("__test_sleep", R"({"ms":30000,"cancelId":"nc-test-2"})");
  int blocked = h.call("__test_block", R"({"ms":200})");  // holds the lane; the cancel must not queue behind it
  int cancel = h.call("native_cancel", R"({"id":"nc-test-2"})");
  EXPECT_EQ(h.error_of(sleep), "cancelled");
  EXPECT_TRUE(h.answer(cancel).at("ok").as_bool());
  EXPECT_TRUE(h.answer(blocked).at("ok").as_bool());
  EXPECT_EQ(h.answer(h.call("__test_cancel_registry_size")).at("result").as_int64(), 0);
}

TEST(CmdHost, SynchronousAndRouterCallsAnswerInSendOrder) {
  Host h;
  std::vector<int> ids;
  ids.push_back(h.call("__test_block", R"({"ms":150})"));
  ids.push_back(h.call("get_app_urls"));
  ids.push_back(h.call("__test_block", R"({"ms":50})"));
  ids.push_back(h.call("hooks_read", "{}"));
  ids.push_back(h.call("secret_get", R"({"key":"k"})"));
  ids.push_back(h.call("__test_block", R"({"ms":1})"));
  ids.push_back(h.call("diag_platform"));
  for (int id : ids) {
    auto v = h.next();
    ASSERT_TRUE(v.is_object());
    EXPECT_EQ(v.at("id").as_int64(), id);
  }
}

TEST(CmdHost, AppUrlsFollowTheServiceOrigin) {
  Host h({"--service-origin", "http://127.0.0.1:45678"});
  auto a = h.answer(h.call("get_app_urls"));
  EXPECT_EQ(qv::core::to_json(a.at("result")),
            R"({"envs":[{"id":"prod","label":"Production","base":"http://127.0.0.1:45678/api","site":"http://127.0.0.1:45678"},)"
            R"({"id":"dev","label":"Development","base":"http://127.0.0.1:45678/api","site":"http://127.0.0.1:45678"},)"
            R"({"id":"local","label":"Local Go","base":"http://127.0.0.1:45678","site":"http://127.0.0.1:45678"}],)"
            R"("defaultEnv":"prod","appVersion":"1.5.1"})");
}

TEST(CmdHost, RefusesABadServiceOrigin) {
  for (const char* bad : {"ftp://127.0.0.1", "http://127.0.0.1/path", "not a url", "http://u:p@127.0.0.1"}) {
    Host h({"--service-origin", bad});
    h.close_input();
    EXPECT_EQ(h.wait_exit(), 2) << bad;
  }
}

TEST(CmdHost, EventsAreLinesOfTheirOwn) {
  Host h;
  int id = h.call("__test_emit", R"({"event":"shell://output","payload":{"a":1}})");
  auto ev = h.next();
  ASSERT_TRUE(ev.is_object());
  EXPECT_EQ(qv::core::to_json(ev), R"({"event":"shell://output","payload":{"a":1}})");
  EXPECT_TRUE(h.answer(id).at("ok").as_bool());
  int bad = h.call("__test_emit", R"({"event":"bad name","payload":1})");
  auto next = h.next();
  EXPECT_EQ(next.at("id").as_int64(), bad);  // no event line for an invalid name
}

TEST(CmdHost, ExitsAfterRunningCallsFinishWhenInputEnds) {
  Host h;
  int id = h.call("__test_sleep", R"({"ms":300})");
  h.close_input();
  EXPECT_TRUE(h.answer(id).at("ok").as_bool());
  EXPECT_EQ(h.wait_exit(), 0);
}

}  // namespace

namespace {

TEST(CmdHost, SqlBatchStatementFieldGivenTwiceIsRefused) {
  qv::testing::CmdHost h;
  EXPECT_EQ(h.error_of(h.call("sql_batch", R"({"db":"sqlite:quorvik.db","statements":[{"query":"select 1","query":"select 2"}]})")),
            "invalid args `statements` for command `sql_batch`: duplicate field `query`");
}

}  // namespace

namespace {

// A task that throws ends only itself: its call is rejected with the
// background-failure text and every executor goes on serving.
class ThrowingTask : public ::testing::TestWithParam<const char*> {};

TEST_P(ThrowingTask, IsRejectedAndEveryExecutorGoesOn) {
  qv::testing::CmdHost h;
  const std::string on = GetParam();
  // More throws than the asio pool has threads, and on the key the later
  // ordered calls use too.
  const int rounds = 2 * static_cast<int>(std::thread::hardware_concurrency()) + 2;
  for (int round = 0; round < rounds; ++round) {
    int id = h.call("__test_throw", R"({"on":")" + on + R"(","message":"boom )" + std::to_string(round) +
                                         R"(","key":"baseline"})");
    EXPECT_EQ(h.error_of(id), "background task failed: boom " + std::to_string(round));
  }
  std::vector<int> ids;
  for (int i = 0; i < 4; ++i) {
    ids.push_back(h.call("__test_block", R"({"ms":1})"));                     // the ordered lane
    ids.push_back(h.call("get_app_urls"));                                     // router-answered, on the lane
    ids.push_back(h.call("__test_sleep", R"({"ms":1})"));                     // the asio threads
    ids.push_back(h.call("workspace_file_size", R"({"path":"/nonexistent"})"));  // the blocking pool
    ids.push_back(h.call("baseline_capture", R"({"conversationId":"c","path":"/nonexistent","budgetBytes":0})"));  // keyed queue
  }
  for (std::size_t i = 0; i < ids.size(); ++i) {
    auto a = h.answer(ids[i]);
    ASSERT_TRUE(a.contains("ok")) << "call " << i << " got no answer";
    const bool should_fail = i % 5 == 3;  // a missing file is an error answer, but an answer
    EXPECT_EQ(a.at("ok").as_bool(), !should_fail) << qv::core::to_json(a);
  }
}

INSTANTIATE_TEST_SUITE_P(Executors, ThrowingTask, ::testing::Values("lane", "async", "blocking", "ordered"));

}  // namespace
