#include "host/main_thread.h"

#include <glib.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace qv::host {
namespace {

std::thread::id g_main_id;

gboolean run_once(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void free_fn(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void mark_main_thread() { g_main_id = std::this_thread::get_id(); }
bool on_main_thread() { return std::this_thread::get_id() == g_main_id; }

void run_on_main(std::function<void()> fn) {
  // An idle source of default priority: sources of equal priority run in the
  // order they were added, which keeps one emitter's events in order.
  auto* heap = new std::function<void()>(std::move(fn));
  g_idle_add_full(G_PRIORITY_DEFAULT, run_once, heap, free_fn);
}

void run_on_main_and_wait(const std::function<void()>& fn) {
  if (on_main_thread()) {
    fn();
    return;
  }
  auto state = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
  auto done = std::make_shared<bool>(false);
  run_on_main([&fn, state, done] {
    fn();
    std::lock_guard lock(state->first);
    *done = true;
    state->second.notify_all();
  });
  std::unique_lock lock(state->first);
  state->second.wait(lock, [&] { return *done; });
}

}  // namespace qv::host
