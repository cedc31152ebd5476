// Hops to the GTK main loop, which owns the window and the web view.
#pragma once

#include <functional>

namespace qv::host {

// Marks the calling thread as the main loop's thread (once, at start).
void mark_main_thread();
bool on_main_thread();
// Queues `fn` to the main loop; calls from one thread run in the order queued.
void run_on_main(std::function<void()> fn);
// Runs `fn` on the main loop and waits for it; inline when already there.
void run_on_main_and_wait(const std::function<void()>& fn);

}  // namespace qv::host
