#include "core/runtime.h"

#include <cxxabi.h>

#include <atomic>
#include <chrono>

#include "core/cancel_registry.h"
#include "core/command_call.h"
#include "core/panic_report.h"
#include "core/thread_name.h"

namespace qv::core {

namespace {
std::atomic<Runtime*> g_current{nullptr};
constexpr auto kIdleExit = std::chrono::seconds(10);
}  // namespace

std::string background_failure_text(std::exception_ptr e) {
  try {
    if (e) std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return std::string("background task failed: ") + ex.what();
  } catch (...) {
  }
  return "background task failed: <non-string payload>";
}

void run_task_guarded(Task& t) {
  ReplyFailureScope scope;
  try {
    t();
  } catch (abi::__forced_unwind&) {
    throw;  // thread cancellation must finish unwinding
  } catch (...) {
    std::exception_ptr e = std::current_exception();
    record_escaped_exception(e);
    scope.fail(background_failure_text(e));
  }
  t = Task();  // what the task still holds goes while the scope decides its answer
}

SerialLane::SerialLane(std::string thread_name) : name_(std::move(thread_name)) {
  thread_ = spawn_named_thread(name_, [this] { loop(); });
}

SerialLane::~SerialLane() { stop(); }

void SerialLane::post(Task t) {
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(t));
  }
  cv_.notify_one();
}

void SerialLane::stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void SerialLane::loop() {
  for (;;) {
    Task t;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      t = std::move(queue_.front());
      queue_.pop_front();
    }
    run_task_guarded(t);
  }
}

BlockingPool::BlockingPool(std::size_t max_threads) : max_threads_(max_threads) {}

BlockingPool::~BlockingPool() { stop(); }

void BlockingPool::spawn(Task t) {
  bool start_thread = false;
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(t));
    if (queue_.size() > idle_ && threads_ < max_threads_ && !stopping_) {
      ++threads_;
      start_thread = true;
    }
  }
  cv_.notify_one();
  if (start_thread) spawn_named_thread("qv-blocking", [this] { worker(); }).detach();
}

void BlockingPool::worker() {
  std::unique_lock lock(mu_);
  for (;;) {
    if (!queue_.empty()) {
      Task t = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      run_task_guarded(t);
      clear_cancel_slot();  // a token never leaks into the next job
      lock.lock();
      continue;
    }
    if (stopping_) break;
    ++idle_;
    bool woke = cv_.wait_for(lock, kIdleExit, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (!woke) break;  // idle too long
  }
  --threads_;
  done_cv_.notify_all();
}

void BlockingPool::stop() {
  std::unique_lock lock(mu_);
  stopping_ = true;
  cv_.notify_all();
  done_cv_.wait_for(lock, std::chrono::seconds(5), [this] { return threads_ == 0; });
}

void KeyedSerialQueue::post(std::string_view key, Task t) {
  std::string k(key);
  bool start = false;
  {
    std::lock_guard lock(mu_);
    Queue& q = queues_[k];
    q.tasks.push_back(std::move(t));
    if (!q.running) {
      q.running = true;
      start = true;
    }
  }
  if (start) pool_.spawn([this, k] { run_next(k); });
}

void KeyedSerialQueue::run_next(std::string key) {
  for (;;) {
    Task t;
    {
      std::lock_guard lock(mu_);
      auto it = queues_.find(key);
      if (it->second.tasks.empty()) {
        queues_.erase(it);
        return;
      }
      t = std::move(it->second.tasks.front());
      it->second.tasks.pop_front();
    }
    run_task_guarded(t);
    clear_cancel_slot();
  }
}

Runtime::Runtime(std::size_t async_threads) : lane_("qv-sync-lane") {
  work_ = std::make_unique<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>(
      io_.get_executor());
  std::size_t n = async_threads == 0 ? kDefaultAsyncThreads : async_threads;
  for (std::size_t i = 0; i < n; ++i) {
    threads_.push_back(spawn_named_thread("qv-async", [this] { serve_async(); }));
  }
}

Runtime::~Runtime() { stop(); }

void Runtime::serve_async() {
  // One handler at a time, each under its own scope: a handler that throws
  // (a coroutine's own exceptions stay inside co_spawn) ends only itself.
  for (;;) {
    ReplyFailureScope scope;
    try {
      if (io_.run_one() == 0) return;
    } catch (abi::__forced_unwind&) {
      throw;
    } catch (...) {
      std::exception_ptr e = std::current_exception();
      record_escaped_exception(e);
      scope.fail(background_failure_text(e));
    }
  }
}

void Runtime::post_async(Task t) {
  auto shared = std::make_shared<Task>(std::move(t));
  boost::asio::post(io_, [shared] { run_task_guarded(*shared); });
}

void Runtime::post_lane(Task t) { lane_.post(std::move(t)); }

void Runtime::spawn_blocking(Task t) { blocking_.spawn(std::move(t)); }

void Runtime::post_ordered(std::string_view key, Task t) { ordered_.post(key, std::move(t)); }

void Runtime::stop() {
  if (stopped_) return;
  stopped_ = true;
  lane_.stop();
  work_.reset();
  io_.stop();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  blocking_.stop();
  Runtime* self = this;
  g_current.compare_exchange_strong(self, nullptr);
}

Runtime* Runtime::current() { return g_current.load(); }
void Runtime::set_current(Runtime* rt) { g_current.store(rt); }

}  // namespace qv::core
