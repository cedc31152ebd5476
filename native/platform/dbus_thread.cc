/*
 * Runs a GLib main loop on a thread of its own, with a private bus connection. start() blocks
 * until that thread has connected or failed; afterwards post() hands work to the loop, and run()
 * adds a promise to wait for the outcome. The destructor goes in reverse: close, quit, join, then
 * release.
 */
#include "platform/dbus_thread.h"

#include <future>

#include "core/thread_name.h"
#include "platform/glib_handles.h"

namespace qv::platform {
namespace {

struct Posted {
  std::function<void()> fn;
};

gboolean run_posted(gpointer data) {
  // Takes back ownership of the Posted that post() allocated; G_SOURCE_REMOVE keeps it from
  // running again.
  std::unique_ptr<Posted> p(static_cast<Posted*>(data));
  p->fn();
  return G_SOURCE_REMOVE;
}

}  // namespace

core::Result<std::unique_ptr<DbusThread>> DbusThread::start(const std::string& address, const std::string& name) {
  std::unique_ptr<DbusThread> t(new DbusThread());
  t->context_ = g_main_context_new();
  t->loop_ = g_main_loop_new(t->context_, FALSE);
  std::promise<std::string> ready;
  auto connected = ready.get_future();
  DbusThread* self = t.get();
  t->thread_ = std::thread([self, address, name, &ready] {
    core::set_thread_name(name);
    g_main_context_push_thread_default(self->context_);
    // Signal subscriptions and exported objects dispatch to the context that
    // is the thread default when they are made, so the connection is made
    // here and everything on it is set up from this thread.
    GErrorSlot error;
    self->connection_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, error.out());
    // With exit-on-close set, GLib would end the whole process when the bus goes away.
    if (self->connection_) g_dbus_connection_set_exit_on_close(self->connection_, FALSE);
    // An empty string means connected. This releases start(), which reads the outcome only after
    // connection_ is set.
    ready.set_value(self->connection_ ? std::string() : error.message_or("cannot connect to the session bus"));
    if (self->connection_) g_main_loop_run(self->loop_);
    g_main_context_pop_thread_default(self->context_);
  });
  const std::string failure = connected.get();
  // The loop never ran in this case, so destroying `t` only has to join the thread.
  if (!failure.empty()) return core::err(failure);
  return t;
}

DbusThread::~DbusThread() {
  if (loop_) {
    if (connection_) {
      // Closing on the thread lets pending replies and signals settle there.
      run([this] {
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        return core::ok_status();
      });
      post([this] { g_main_loop_quit(loop_); });
    }
  }
  // The thread uses the loop and context until it ends, so the join comes before the unrefs.
  if (thread_.joinable()) thread_.join();
  if (connection_) g_object_unref(connection_);
  if (loop_) g_main_loop_unref(loop_);
  if (context_) g_main_context_unref(context_);
}

void DbusThread::post(std::function<void()> fn) {
  // Called on the loop's own thread, GLib runs the function at once instead of queueing it.
  g_main_context_invoke_full(context_, G_PRIORITY_DEFAULT, run_posted, new Posted{std::move(fn)}, nullptr);
}

core::Status DbusThread::run(std::function<core::Status()> fn, std::chrono::milliseconds limit) {
  // Waiting here would block the very loop that has to run `fn`.
  if (on_thread()) return fn();
  // Shared because `fn` is not cancelled at the limit: it may still run later and needs a promise
  // to set.
  auto done = std::make_shared<std::promise<core::Status>>();
  auto outcome = done->get_future();
  post([fn = std::move(fn), done] { done->set_value(fn()); });
  if (outcome.wait_for(limit) != std::future_status::ready) return core::err("failed to receive message");
  return outcome.get();
}

}  // namespace qv::platform
