// Thread names for the panic record and thread entry wrappers that turn an
// escaping exception into a panic record instead of ending the process.
#pragma once

#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

#include "core/panic_report.h"

namespace qv::core {

// Names the calling thread: the full name (up to 127 bytes) for the panic
// record, the first 15 bytes (cut on a character boundary) for the system.
void set_thread_name(std::string_view name);

// The name set on this thread; else "main" on the main thread, else
// "<unnamed>". Async-signal-safe. The view stays valid until the thread
// ends or renames itself.
std::string_view current_thread_name();

inline constexpr int kPanicExitCode = 101;

namespace detail {

// Runs `body(ctx)`. An exception escaping it is written as a panic record,
// reported on standard error and swallowed; the result is then false.
bool run_guarded(void (*body)(void*), void* ctx);

}  // namespace detail

// Starts a thread named `name` that runs `fn`. An exception escaping `fn`
// is recorded and ends this thread only.
template <class F>
std::thread spawn_named_thread(std::string name, F fn) {
  return std::thread([name = std::move(name), fn = std::move(fn)]() mutable {
    set_thread_name(name);
    AltSignalStack signal_stack;
    detail::run_guarded(+[](void* ctx) { (*static_cast<F*>(ctx))(); }, &fn);
  });
}

// For main: runs `fn` and answers its exit code (0 for a void `fn`); an
// escaping exception is recorded and answers 101.
template <class F>
int run_main_guarded(F fn) {
  int code = 0;
  auto body = [&fn, &code] {
    if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
      fn();
    } else {
      code = static_cast<int>(fn());
    }
  };
  using Body = decltype(body);
  if (!detail::run_guarded(+[](void* ctx) { (*static_cast<Body*>(ctx))(); }, &body)) {
    return kPanicExitCode;
  }
  return code;
}

}  // namespace qv::core
