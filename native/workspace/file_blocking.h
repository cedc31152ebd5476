// How the workspace file commands run their bodies: one task on the blocking
// pool per call, the body's value or text becoming the answer.
#pragma once

#include <exception>
#include <string>
#include <utility>

#include "core/command_call.h"
#include "core/json.h"
#include "core/result.h"
#include "core/runtime.h"

namespace qv::workspace {

// The text of a body that ended by throwing.
inline std::string failed_task_text(std::exception_ptr e) {
  try {
    if (e) std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return std::string("task panicked with message \"") + ex.what() + "\"";
  } catch (...) {
  }
  return "task panicked";
}

// `work` answers core::Result<core::json::value> (a JSON answer) or
// core::Result<std::string> with `bytes` true (a binary answer).
template <class Work>
void run_fs_blocking(core::CommandCall call, Work work, bool bytes = false) {
  auto job = [call = std::move(call), work = std::move(work), bytes]() mutable {
    try {
      auto r = work();
      if (!r.ok()) return call.reply.reject(std::move(r).error());
      if constexpr (std::is_same_v<std::decay_t<decltype(r.value())>, std::string>) {
        if (bytes) return call.reply.resolve_bytes(std::move(r).value());
        return call.reply.resolve(core::json::value(std::move(r).value()));
      } else {
        call.reply.resolve(std::move(r).value());
      }
    } catch (...) {
      call.reply.reject(failed_task_text(std::current_exception()));
    }
  };
  if (core::Runtime* rt = core::Runtime::current()) rt->spawn_blocking(std::move(job));
  else job();
}

}  // namespace qv::workspace
