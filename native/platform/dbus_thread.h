// A session-bus connection with a thread and main context of its own, so
// that bus traffic (tray, notifications) never waits for the window's loop
// and the window's loop never waits for the bus.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "core/result.h"

namespace qv::platform {

class DbusThread {
 public:
  // Connects to the bus at `address` on a new thread named `name`.
  static core::Result<std::unique_ptr<DbusThread>> start(const std::string& address, const std::string& name);
  ~DbusThread();
  DbusThread(const DbusThread&) = delete;
  DbusThread& operator=(const DbusThread&) = delete;

  GDBusConnection* connection() const { return connection_; }
  GMainContext* context() const { return context_; }
  bool on_thread() const { return std::this_thread::get_id() == thread_.get_id(); }

  // Queues `fn` to the thread.
  void post(std::function<void()> fn);
  // Runs `fn` on the thread and waits for its outcome; inline when already
  // there. "failed to receive message" when it does not answer in `limit`.
  core::Status run(std::function<core::Status()> fn, std::chrono::milliseconds limit = std::chrono::seconds(5));

 private:
  DbusThread() = default;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  std::thread thread_;
};

}  // namespace qv::platform
