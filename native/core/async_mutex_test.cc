#include "core/async_mutex.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace qv::core {
namespace {

namespace asio = boost::asio;

// Runs every handler that is ready (a waiting coroutine counts as work, so
// run() would block).
void drain(asio::io_context& io) {
  io.restart();
  io.poll();
}

// Each waiter records when it got the lock (or that it was cancelled), then
// holds the lock until `release` is set and the context runs again.
struct Waiters {
  asio::io_context io;
  AsyncMutex mutex;
  std::vector<std::string> order;
  std::vector<AsyncMutex::Guard> held;

  asio::awaitable<void> wait(std::string name) {
    auto g = co_await mutex.lock();
    if (!g) {
      order.push_back(name + ":" + g.error());
      co_return;
    }
    order.push_back(name);
    held.push_back(std::move(*g));
  }
  void start(const std::string& name, asio::cancellation_signal* signal = nullptr) {
    if (signal) {
      asio::co_spawn(io, wait(name), asio::bind_cancellation_slot(signal->slot(), asio::detached));
    } else {
      asio::co_spawn(io, wait(name), asio::detached);
    }
    drain(io);
  }
  // Releases the oldest holder and lets the next waiter run.
  void release_first() {
    ASSERT_FALSE(held.empty());
    held.erase(held.begin());
    drain(io);
  }
};

TEST(AsyncMutex, WaitersGetTheLockInOrderAndACancelledOneLeavesTheQueue) {
  Waiters w;
  asio::cancellation_signal cancel_c;
  w.start("a");
  w.start("b");
  w.start("c", &cancel_c);
  w.start("d");
  EXPECT_EQ(w.order, std::vector<std::string>({"a"}));
  EXPECT_EQ(w.mutex.waiting(), 3u);

  cancel_c.emit(asio::cancellation_type::terminal);
  drain(w.io);
  EXPECT_EQ(w.order, std::vector<std::string>({"a", "c:cancelled"}));
  EXPECT_EQ(w.mutex.waiting(), 2u);
  EXPECT_TRUE(w.mutex.locked()) << "a still holds it";

  // A newcomer queues behind the earlier waiters even though the lock is
  // between holders for a moment.
  w.release_first();
  w.start("e");
  w.release_first();
  w.release_first();
  w.release_first();
  EXPECT_EQ(w.order, std::vector<std::string>({"a", "c:cancelled", "b", "d", "e"}));
  EXPECT_FALSE(w.mutex.locked());
  EXPECT_EQ(w.mutex.waiting(), 0u);
}

TEST(AsyncMutex, TryLockFailsWhileHeldAndAGuardUnlocksOnce) {
  AsyncMutex m;
  auto first = m.try_lock();
  ASSERT_TRUE(first.owns_lock());
  EXPECT_FALSE(m.try_lock().owns_lock());
  AsyncMutex::Guard moved = std::move(first);
  EXPECT_FALSE(first.owns_lock());
  moved.unlock();
  moved.unlock();
  EXPECT_FALSE(m.locked());
  EXPECT_TRUE(m.try_lock().owns_lock());
}

// A cancellation that arrives after the lock was handed over changes nothing:
// the waiter owns the lock and releases it normally.
TEST(AsyncMutex, LateCancellationKeepsTheHandedOverLock) {
  Waiters w;
  asio::cancellation_signal cancel_b;
  w.start("a");
  w.start("b", &cancel_b);
  w.held.erase(w.held.begin());  // a releases; b is woken but has not run yet
  cancel_b.emit(asio::cancellation_type::terminal);
  drain(w.io);
  EXPECT_EQ(w.order, std::vector<std::string>({"a", "b"}));
  EXPECT_TRUE(w.mutex.locked());
  w.release_first();
  EXPECT_FALSE(w.mutex.locked());
}

}  // namespace
}  // namespace qv::core
