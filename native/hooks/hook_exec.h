// `hook_exec`: runs one command hook through the system shell with the event
// payload on its standard input, and answers its exit code, both output
// streams (each capped) and whether its deadline ended it.
//
// The child leads a new session, so the whole tree is found and ended on a
// deadline or a `shell_cancel` of its run id; nothing is killed after a
// normal exit. Once the shell itself has exited, its output readers get a
// short drain, so a background grandchild that keeps a pipe open cannot hold
// the answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/clock.h"
#include "core/command_router.h"
#include "core/json.h"
#include "core/process.h"
#include "core/result.h"

namespace qv::hooks {

inline constexpr std::uint64_t kHookMinMs = 100;
inline constexpr std::uint64_t kHookMaxMs = 3'600'000;
inline constexpr std::size_t kHookOutputCap = 524'288;
inline constexpr std::chrono::milliseconds kHookDrainAfterExit{500};

struct HookExecRequest {
  std::string run_id;
  std::string command;
  // Accepted for the wire format; this system has no separate command line.
  std::optional<std::string> command_windows;
  std::string payload;
  std::optional<std::string> cwd;
  std::uint64_t timeout_ms = 0;
  core::EnvList env;
};

struct HookExecResult {
  std::int32_t exit_code = -1;
  std::string out;
  std::string err;
  bool timed_out = false;
  std::uint64_t duration_ms = 0;
};

// The deadline, clamped to 100 ms … 1 hour.
std::uint64_t hook_time_limit(std::uint64_t requested);

// {exitCode, stdout, stderr, timedOut, durationMs}, in that order.
core::json::object hook_exec_result_json(const HookExecResult& r);

// Runs the hook to its end (blocking). `home` is the working directory when
// the request names none. The run id must have been reserved with
// RunningProcesses::reserve; the reservation is released here in every case.
core::Result<HookExecResult> run_hook_command(const HookExecRequest& req, const std::filesystem::path& home,
                                              core::Clock& clock = core::system_clock());

void register_hook_exec_command(core::CommandBodies& bodies, core::Clock* clock = nullptr);

}  // namespace qv::hooks
