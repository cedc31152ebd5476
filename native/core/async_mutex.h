// A mutex for coroutines on the asio pool: waiting suspends the coroutine
// instead of blocking its thread, and waiters get the lock in the order they
// asked for it (first in, first out). A waiter whose operation is cancelled
// (a timeout raced against it, a cancelled command) leaves the queue without
// the lock and without disturbing the order of the others. Transports use it
// to keep one message's bytes together on a stream.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "core/result.h"

namespace qv::core {

class AsyncMutex {
 public:
  // Holds the lock until it goes away (or `unlock` is called).
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&& o) noexcept : mutex_(std::move(o.mutex_)) {}
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        unlock();
        mutex_ = std::move(o.mutex_);
      }
      return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { unlock(); }
    bool owns_lock() const { return mutex_ != nullptr; }
    void unlock();

   private:
    friend class AsyncMutex;
    struct State;
    explicit Guard(std::shared_ptr<State> mutex) : mutex_(std::move(mutex)) {}
    std::shared_ptr<State> mutex_;
  };

  AsyncMutex();
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // Waits for the lock. The error is "cancelled" when the awaiting operation
  // was cancelled before the lock was handed over.
  boost::asio::awaitable<Result<Guard>> lock();
  // The lock at once, or an empty guard when it is held.
  Guard try_lock();
  bool locked() const;
  std::size_t waiting() const;

 private:
  std::shared_ptr<Guard::State> state_;
};

struct AsyncMutex::Guard::State {
  struct Waiter {
    std::function<void(bool granted)> wake;
    bool done = false;
  };
  mutable std::mutex mu;
  bool locked = false;
  std::deque<std::shared_ptr<Waiter>> queue;
  void unlock();
};

}  // namespace qv::core
