#include "core/async_mutex.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace qv::core {

void AsyncMutex::Guard::State::unlock() {
  std::shared_ptr<Waiter> next;
  {
    std::lock_guard lock(mu);
    // The lock passes straight to the first waiter, so no newcomer can take
    // it in between and jump the queue.
    while (!queue.empty() && !next) {
      next = std::move(queue.front());
      queue.pop_front();
      if (next->done) next.reset();
    }
    if (!next) {
      locked = false;
      return;
    }
    next->done = true;
  }
  next->wake(true);
}

void AsyncMutex::Guard::unlock() {
  if (auto m = std::move(mutex_)) m->unlock();
}

AsyncMutex::AsyncMutex() : state_(std::make_shared<Guard::State>()) {}

AsyncMutex::Guard AsyncMutex::try_lock() {
  std::lock_guard lock(state_->mu);
  if (state_->locked) return Guard();
  state_->locked = true;
  return Guard(state_);
}

bool AsyncMutex::locked() const {
  std::lock_guard lock(state_->mu);
  return state_->locked;
}

std::size_t AsyncMutex::waiting() const {
  std::lock_guard lock(state_->mu);
  std::size_t n = 0;
  for (const auto& w : state_->queue) n += w->done ? 0 : 1;
  return n;
}

boost::asio::awaitable<Result<AsyncMutex::Guard>> AsyncMutex::lock() {
  if (auto g = try_lock(); g.owns_lock()) co_return g;
  auto ex = co_await boost::asio::this_coro::executor;
  using State = Guard::State;
  // The initiation captures nothing: GCC destroys a lambda with non-trivial
  // captures twice when it is a temporary in a co_await expression.
  const bool granted = co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(bool)>(
      [](auto handler, std::shared_ptr<State> state, boost::asio::any_io_executor ex) {
        auto slot = boost::asio::get_associated_cancellation_slot(handler);
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        auto waiter = std::make_shared<State::Waiter>();
        // Resumes the coroutine on its own executor, never inside unlock's
        // caller.
        waiter->wake = [shared, ex](bool granted) {
          boost::asio::post(ex, [shared, granted]() mutable { std::move(*shared)(granted); });
        };
        {
          std::lock_guard lock(state->mu);
          if (!state->locked) {
            state->locked = true;
            waiter->done = true;
          } else {
            state->queue.push_back(waiter);
          }
        }
        if (waiter->done) return waiter->wake(true);
        if (slot.is_connected()) {
          slot.assign([state, weak = std::weak_ptr<State::Waiter>(waiter)](boost::asio::cancellation_type) {
            auto w = weak.lock();
            if (!w) return;
            {
              std::lock_guard lock(state->mu);
              if (w->done) return;  // already handed the lock
              w->done = true;       // left in the queue; unlock skips it
            }
            w->wake(false);
          });
        }
      },
      boost::asio::use_awaitable, state_, ex);
  if (!granted) co_return err("cancelled");
  co_return Guard(state_);
}

}  // namespace qv::core
