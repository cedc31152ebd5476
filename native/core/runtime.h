// The native half's threads: an asio pool for asynchronous commands, one
// ordered lane for synchronous and router-answered commands, and an elastic
// pool for blocking work.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "core/command_call.h"
#include "core/result.h"

namespace qv::core {

// A move-only task.
class Task {
 public:
  Task() = default;
  template <class F>
  Task(F f) : impl_(std::make_unique<Model<F>>(std::move(f))) {}  // NOLINT
  Task(Task&&) noexcept = default;
  Task& operator=(Task&&) noexcept = default;
  void operator()() { impl_->run(); }
  explicit operator bool() const { return static_cast<bool>(impl_); }

 private:
  struct Concept {
    virtual ~Concept() = default;
    virtual void run() = 0;
  };
  template <class F>
  struct Model : Concept {
    explicit Model(F f) : f(std::move(f)) {}
    void run() override { f(); }
    F f;
  };
  std::unique_ptr<Concept> impl_;
};

// Runs tasks one after another on one named thread, in the order posted.
class SerialLane {
 public:
  explicit SerialLane(std::string thread_name);
  ~SerialLane();
  void post(Task t);
  void stop();  // finishes queued tasks, then joins

 private:
  void loop();
  std::string name_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Task> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

// Threads made on demand for blocking work; idle threads leave after a while.
class BlockingPool {
 public:
  explicit BlockingPool(std::size_t max_threads = 512);
  ~BlockingPool();
  void spawn(Task t);
  void stop();

 private:
  void worker();
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Task> queue_;
  std::size_t max_threads_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
  std::condition_variable done_cv_;
};

// Tasks of one key run one after another on the blocking pool, in the order
// posted; different keys run side by side. Slow synchronous commands use it
// to leave the ordered lane while keeping their own order.
class KeyedSerialQueue {
 public:
  explicit KeyedSerialQueue(BlockingPool& pool) : pool_(pool) {}
  void post(std::string_view key, Task t);

 private:
  struct Queue {
    std::deque<Task> tasks;
    bool running = false;
  };
  void run_next(std::string key);
  BlockingPool& pool_;
  std::mutex mu_;
  std::unordered_map<std::string, Queue> queues_;
};

// The text a failed blocking task answers with.
std::string background_failure_text(std::exception_ptr e);

// Runs `t` and then drops it. Whatever it throws ends that task only: the
// exception is recorded, every call it held is rejected with
// `background_failure_text` and the calling thread goes on serving. Every
// executor below runs its tasks through this.
void run_task_guarded(Task& t);

class Runtime {
 public:
  // Handlers on the asio pool only read arguments, dispatch and resume on
  // I/O: whatever blocks or computes for long goes to the blocking pool. Two
  // threads keep them moving while one handler runs; a thread per core would
  // only hold idle stacks and allocator arenas (about 90 KB each).
  static constexpr std::size_t kDefaultAsyncThreads = 2;
  explicit Runtime(std::size_t async_threads = 0);  // 0: kDefaultAsyncThreads
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::any_io_executor executor() { return io_.get_executor(); }
  boost::asio::io_context& io() { return io_; }

  void post_async(Task t);
  void post_lane(Task t);
  void spawn_blocking(Task t);
  // For synchronous bodies that are known to be slow: runs `t` off the lane,
  // after every earlier task posted with the same key.
  void post_ordered(std::string_view key, Task t);

  // Runs `f` on the blocking pool and resumes the caller with its result; an
  // escaping exception becomes "background task failed: <what>".
  template <class F>
  auto blocking(F f) -> boost::asio::awaitable<Result<std::invoke_result_t<F>>>;

  void stop();

  // The runtime the process runs on (set by the app or the test host).
  static Runtime* current();
  static void set_current(Runtime* rt);

 private:
  void serve_async();
  boost::asio::io_context io_;
  std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
  SerialLane lane_;
  BlockingPool blocking_;
  KeyedSerialQueue ordered_{blocking_};
  bool stopped_ = false;
};

// For synchronous bodies that touch the disk: runs `work` (answering
// Result<json::value>) off the ordered lane, after every earlier task posted
// under `key`, and answers the call with its value or error text. Runs
// inline when no runtime is current (unit tests call bodies directly).
template <class Work>
void answer_off_lane(std::string_view key, CommandCall call, Work work) {
  auto job = [call = std::move(call), work = std::move(work)]() mutable {
    Result<json::value> r = work();
    if (!r) return call.reply.reject(std::move(r).error());
    call.reply.resolve(std::move(*r));
  };
  if (Runtime* rt = Runtime::current()) rt->post_ordered(key, std::move(job));
  else job();
}

// For asynchronous bodies whose work blocks (a child run to its end): runs
// `work` (answering Result<json::value>) on the blocking pool and answers the
// call; whatever it throws answers "background task failed: ...". Runs
// inline when no runtime is current.
template <class Work>
void answer_on_blocking_pool(CommandCall call, Work work) {
  auto job = [call = std::move(call), work = std::move(work)]() mutable {
    std::optional<Result<json::value>> answer;
    try {
      answer.emplace(work());
    } catch (...) {
      answer.emplace(err(background_failure_text(std::current_exception())));
    }
    if (answer->ok()) {
      call.reply.resolve(std::move(answer->value()));
    } else {
      call.reply.reject(std::move(*answer).error());
    }
  };
  if (Runtime* rt = Runtime::current()) {
    rt->spawn_blocking(std::move(job));
  } else {
    job();
  }
}

template <class F>
auto Runtime::blocking(F f) -> boost::asio::awaitable<Result<std::invoke_result_t<F>>> {
  using T = std::invoke_result_t<F>;
  co_return co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(Result<T>)>(
      [this](auto handler, F fn) {
        // The caller resumes on its own executor (a strand, say), taken from
        // the handler. This lambda captures nothing but `this`: GCC 12
        // destroys the captures of a lambda temporary inside a co_await
        // expression twice, which for a strand released a reference it did
        // not hold and freed the strand under a live connection.
        auto ex = boost::asio::get_associated_executor(handler);
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        spawn_blocking([fn = std::move(fn), shared, ex]() mutable {
          std::optional<Result<T>> r;
          try {
            r.emplace(fn());
          } catch (...) {
            r.emplace(err(background_failure_text(std::current_exception())));
          }
          boost::asio::post(ex, [shared, r = std::move(*r)]() mutable { std::move(*shared)(std::move(r)); });
        });
      },
      boost::asio::use_awaitable, std::move(f));
}

}  // namespace qv::core
