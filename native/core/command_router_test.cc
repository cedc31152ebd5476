/*
 * Tests the command table, routing and registration, the one-shot reply, and the ordering and
 * blocking work of Runtime. Routing tests build a call with make_call, whose reply fulfils the
 * promise in an Answer, and read the outcome from its future. The runtime tests pass signals
 * through promises too, so one that does not come hangs the test instead of failing it.
 */
#include "core/command_router.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <set>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "core/command_error.h"

namespace qv::core {
namespace {

TEST(CommandTable, HoldsThe165NamesWithTheirKinds) {
  auto table = command_table();
  ASSERT_EQ(table.size(), 165u);
  std::set<std::string_view> names;
  int sync = 0, async = 0, router = 0;
  for (const auto& c : table) {
    names.insert(c.name);
    EXPECT_GE(c.name.size(), 7u) << c.name;
    EXPECT_LE(c.name.size(), 33u) << c.name;
    // Compares addresses, so the lookup has to return the table's own entry, not an equal one
    // elsewhere.
    EXPECT_EQ(find_command(c.name), &c);
    switch (c.kind) {
      case CommandKind::Synchronous: ++sync; break;
      case CommandKind::Asynchronous: ++async; break;
      case CommandKind::Router: ++router; break;
    }
  }
  // A set drops repeats, so a duplicated name would leave fewer than 165. The kinds below add up
  // to the same total: 62 + 89 + 14 = 165.
  EXPECT_EQ(names.size(), 165u);
  EXPECT_EQ(sync, 62);
  EXPECT_EQ(async, 89);
  EXPECT_EQ(router, 14);
  EXPECT_EQ(find_command("hook_exec")->kind, CommandKind::Asynchronous);
  EXPECT_EQ(find_command("native_cancel")->kind, CommandKind::Synchronous);
  EXPECT_EQ(find_command("hooks_read")->kind, CommandKind::Router);
}

TEST(CommandTable, MatchIsExact) {
  for (const char* n : {"hooks_Read", "hooks_readx", "hooks_read ", " hooks_read", "HOOKS_READ", "hooks_rea", "",
                        "plugin:sql|load", "a_name_that_is_far_too_long_to_be_any_command"}) {
    EXPECT_EQ(find_command(n), nullptr) << n;
  }
}

// The sink holds a pointer to this object, so an Answer must stay in place and outlive the reply
// made from it. set_value throws on a second call, which would expose a call answered twice.
struct Answer {
  std::promise<ReplyOutcome> p;
  Reply reply() {
    return Reply([this](ReplyOutcome o) { p.set_value(std::move(o)); });
  }
};

CommandCall make_call(std::string name, json::object args, Answer& a) {
  CommandCall c;
  c.name = std::move(name);
  c.args = CommandArgs::from_object(std::move(args));
  c.reply = a.reply();
  return c;
}

TEST(CommandRouter, RouterArmsReadArgumentsInOrderBeforeAnyBody) {
  Runtime rt(2);
  CommandBodies bodies;
  bool ran = false;
  bodies.add("hooks_write", [&](CommandCall c) {
    ran = true;
    c.reply.resolve(nullptr);
  });
  Answer a;
  // `source` is absent while `content` is present; the error names `source`, and the registered
  // body does not run.
  auto call = make_call("hooks_write", json::object{{"content", 1}}, a);
  EXPECT_TRUE(command_router(call, bodies, rt));
  auto o = a.p.get_future().get();
  EXPECT_EQ(o.kind, ReplyOutcome::Kind::Error);
  EXPECT_EQ(o.bytes, "invalid args `source` for command `hooks_write`: command hooks_write missing required key source");
  EXPECT_FALSE(ran);

  Answer b;
  // No body is registered for this command, yet the answer is the argument error and not the
  // not-built text: arguments are read first.
  auto call2 = make_call("baseline_capture", json::object{{"conversationId", "c"}, {"path", "/p"}, {"budgetBytes", -1}}, b);
  command_router(call2, bodies, rt);
  EXPECT_EQ(b.p.get_future().get().bytes,
            "invalid args `budgetBytes` for command `baseline_capture`: invalid value: integer `-1`, expected u64");
}

TEST(CommandRouter, UnknownNameIsNotTakenAndUnbuiltBodyIsCoded) {
  Runtime rt(2);
  CommandBodies bodies;
  Answer a;
  auto call = make_call("hooks_Read", {}, a);
  EXPECT_FALSE(command_router(call, bodies, rt));
  EXPECT_FALSE(call.reply.answered());
  call.reply.reject(not_found_text(call.name));
  EXPECT_EQ(a.p.get_future().get().bytes, "Command hooks_Read not found");

  for (const char* name : {"secret_get", "workspace_grep"}) {
    Answer b;
    auto c = make_call(name, {}, b);
    EXPECT_TRUE(command_router(c, bodies, rt));
    EXPECT_EQ(b.p.get_future().get().bytes,
              std::string("NOT_SUPPORTED: this build does not provide the command yet: ") + name);
  }
}

TEST(CommandRouter, RegistrationOnlyForKnownNames) {
  CommandBodies bodies;
  EXPECT_TRUE(bodies.add("secret_get", [](CommandCall) {}));
  EXPECT_FALSE(bodies.add("secret_get", [](CommandCall) {}));
  EXPECT_FALSE(bodies.add("no_such_command", [](CommandCall) {}));
  EXPECT_TRUE(bodies.add_extra("__test_x", CommandKind::Asynchronous, [](CommandCall) {}));
  EXPECT_FALSE(bodies.add_extra("secret_get", CommandKind::Asynchronous, [](CommandCall) {}));
}

TEST(Reply, AnswersOnceAndRejectsWhenDroppedUnanswered) {
  int count = 0;
  std::string last;
  {
    Reply r([&](ReplyOutcome o) {
      ++count;
      last = o.bytes;
    });
    r.reject("first");
    // This second rejection and the destructor at the closing brace both find the reply answered,
    // so count stays at 1.
    r.reject("second");
  }
  EXPECT_EQ(count, 1);
  EXPECT_EQ(last, "first");
  {
    Reply r([&](ReplyOutcome o) {
      ++count;
      last = o.bytes;
    });
  }
  EXPECT_EQ(count, 2);
  EXPECT_EQ(last, "INTERNAL: the command ended without an answer");
}

TEST(Runtime, BlockingFailureTextAndLaneOrder) {
  Runtime rt(2);
  std::vector<int> order;
  std::mutex mu;
  std::promise<void> done;
  for (int i = 0; i < 50; ++i) {
    rt.post_lane([&, i] {
      std::lock_guard lock(mu);
      order.push_back(i);
      if (i == 49) done.set_value();
    });
  }
  done.get_future().get();
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);

  std::promise<std::string> text;
  boost::asio::co_spawn(
      rt.executor(),
      [&]() -> boost::asio::awaitable<void> {
        // The exception thrown by the blocking job comes back as an error result; co_await does
        // not rethrow it here.
        auto r = co_await rt.blocking([]() -> int { throw std::runtime_error("disk on fire"); });
        text.set_value(r.ok() ? "ok" : r.error());
      },
      boost::asio::detached);
  EXPECT_EQ(text.get_future().get(), "background task failed: disk on fire");
}

// An executor that counts its live copies, small enough to sit inside an
// any_io_executor: a copy destroyed twice shows as a count below zero.
struct CopyCounts {
  std::atomic<int> live{0};
  std::atomic<int> lowest{0};
};

struct CountingExecutor {
  boost::asio::io_context::executor_type inner;
  CopyCounts* counts;

  CountingExecutor(boost::asio::io_context::executor_type e, CopyCounts* c) noexcept : inner(e), counts(c) {
    ++counts->live;
  }
  CountingExecutor(const CountingExecutor& o) noexcept : inner(o.inner), counts(o.counts) { ++counts->live; }
  // Assignment neither creates nor ends an object, so the count is left alone.
  CountingExecutor& operator=(const CountingExecutor& o) noexcept {
    inner = o.inner;
    return *this;
  }
  ~CountingExecutor() {
    const int now = --counts->live;
    int low = counts->lowest.load();
    // Lowers the minimum without a lock: a failed exchange reloads low, and the loop ends once the
    // stored value is no greater than now. With lowest at 0 and a count dropping to -1, it stores
    // -1.
    while (now < low && !counts->lowest.compare_exchange_weak(low, now)) {
    }
  }
  // The members from here to the comparisons are what any_io_executor asks of a wrapped executor:
  // its context, its blocking property and a way to run work.
  boost::asio::execution_context& query(boost::asio::execution::context_t) const noexcept {
    return boost::asio::query(inner, boost::asio::execution::context);
  }
  static constexpr boost::asio::execution::blocking_t::never_t query(boost::asio::execution::blocking_t) noexcept {
    return {};
  }
  CountingExecutor require(boost::asio::execution::blocking_t::never_t) const noexcept { return *this; }
  template <class F>
  void execute(F&& f) const {
    // Requires never-blocking from the inner executor to match the property reported by query, so
    // the function does not run inside this call.
    boost::asio::require(inner, boost::asio::execution::blocking.never).execute(std::forward<F>(f));
  }
  friend bool operator==(const CountingExecutor& a, const CountingExecutor& b) noexcept { return a.inner == b.inner; }
  friend bool operator!=(const CountingExecutor& a, const CountingExecutor& b) noexcept { return !(a == b); }
};

// A coroutine on an executor of its own (a connection's strand, say) waits
// for blocking work and resumes there; every copy of that executor the
// runtime makes is released exactly once.
TEST(Runtime, BlockingResumesOnTheCallersExecutorAndReleasesItsCopiesOnce) {
  Runtime rt(2);
  CopyCounts counts;
  std::promise<std::string> out;
  {
    boost::asio::any_io_executor ex =
        CountingExecutor(*rt.executor().target<boost::asio::io_context::executor_type>(), &counts);
    boost::asio::co_spawn(
        ex,
        [&]() -> boost::asio::awaitable<void> {
          std::string seen;
          for (char c : std::string("abc")) {
            // Sixty-four characters are more than common string implementations store inline, so
            // the job owns heap memory that a double release would hit.
            auto job = [word = std::string(64, c)] { return word; };
            auto r = co_await rt.blocking(std::move(job));
            const auto here = co_await boost::asio::this_coro::executor;
            // The letter is kept only if the work succeeded and the coroutine is still on a
            // CountingExecutor; otherwise "!" spoils the expected "abc".
            seen += r.ok() && here.target<CountingExecutor>() ? r->substr(0, 1) : "!";
          }
          out.set_value(seen);
        },
        boost::asio::detached);
  }
  EXPECT_EQ(out.get_future().get(), "abc");
  // The value is set before the coroutine has finished, so its executor copies may still be going
  // away; waiting up to 5 seconds lets the count reach 0.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (counts.live.load() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(counts.live.load(), 0);
  EXPECT_GE(counts.lowest.load(), 0) << "a copy of the caller's executor was released twice";
}

TEST(Runtime, OrderedOffLaneQueueKeepsOrderPerKeyAndFreesTheLane) {
  Runtime rt(2);
  std::mutex mu;
  std::vector<std::string> seen;
  std::promise<void> slow_started, release, all_done;
  auto release_f = release.get_future().share();
  rt.post_ordered("slow_cmd", [&] {
    // Keeps its key busy until the test releases it, so a slow-2 that did not wait its turn would
    // be recorded first.
    slow_started.set_value();
    release_f.wait();
    std::lock_guard lock(mu);
    seen.push_back("slow-1");
  });
  rt.post_ordered("slow_cmd", [&] {
    std::lock_guard lock(mu);
    seen.push_back("slow-2");
    all_done.set_value();
  });
  slow_started.get_future().get();
  // Another key and the lane both run while the first key is busy.
  std::promise<void> other, lane;
  rt.post_ordered("other_cmd", [&] { other.set_value(); });
  rt.post_lane([&] { lane.set_value(); });
  other.get_future().get();
  lane.get_future().get();
  // Reached only once other_cmd and the lane have run while slow-1 was still waiting; were either
  // held up behind it, the get calls above would hang.
  release.set_value();
  all_done.get_future().get();
  std::lock_guard lock(mu);
  EXPECT_EQ(seen, (std::vector<std::string>{"slow-1", "slow-2"}));
}

}  // namespace
}  // namespace qv::core
