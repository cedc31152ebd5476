// Pauses, and waiting for an operation at most so long, without cancelling it: the
// operation runs to its end on its own, and a result that comes after the
// waiter gave up is handed to a clean-up instead of being lost.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/runtime.h"

namespace qv::browser {

namespace detail {

template <class T>
struct BoundedWait {
  explicit BoundedWait(boost::asio::any_io_executor ex) : bell(std::move(ex), 1) {}
  std::mutex mu;
  std::optional<T> value;
  bool abandoned = false;
  std::function<void(T)> on_late;
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> bell;
};

template <class T>
boost::asio::awaitable<void> run_bounded(std::shared_ptr<BoundedWait<T>> state, boost::asio::awaitable<T> op) {
  T v = co_await std::move(op);
  std::unique_lock lock(state->mu);
  if (state->abandoned) {
    lock.unlock();
    if (state->on_late) state->on_late(std::move(v));
    co_return;
  }
  state->value.emplace(std::move(v));
  lock.unlock();
  state->bell.try_send(boost::system::error_code{});
}

}  // namespace detail

// A pause on the coroutine's executor; no thread is blocked.
inline boost::asio::awaitable<void> pause_for(std::chrono::milliseconds d) {
  boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, d);
  co_await t.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
}

// Runs blocking work (waiting on processes) on the runtime's blocking pool,
// or inline where no runtime runs.
// Callers hand a named lambda over with std::move: GCC 12 may destroy a
// temporary argument of a call inside co_await twice.
template <class F>
boost::asio::awaitable<void> off_thread(F f) {
  if (core::Runtime* rt = core::Runtime::current()) {
    auto job = [f = std::move(f)]() mutable {
      f();
      return 0;
    };
    (void)co_await rt->blocking(std::move(job));
  } else {
    f();
  }
}

// The operation's result, or none when `limit` passed first; `on_late` then
// gets the result whenever it comes (hand it over named, as for off_thread).
template <class T>
boost::asio::awaitable<std::optional<T>> wait_at_most(boost::asio::awaitable<T> op, std::chrono::milliseconds limit,
                                                      std::function<void(T)> on_late = {}) {
  using namespace boost::asio::experimental::awaitable_operators;
  constexpr auto kTuple = boost::asio::as_tuple(boost::asio::use_awaitable);
  auto ex = co_await boost::asio::this_coro::executor;
  auto state = std::make_shared<detail::BoundedWait<T>>(ex);
  state->on_late = std::move(on_late);
  boost::asio::co_spawn(ex, detail::run_bounded<T>(state, std::move(op)), boost::asio::detached);
  boost::asio::steady_timer timer(ex, limit);
  co_await (state->bell.async_receive(kTuple) || timer.async_wait(kTuple));
  std::lock_guard lock(state->mu);
  if (state->value) co_return std::move(state->value);
  state->abandoned = true;
  co_return std::nullopt;
}

}  // namespace qv::browser
