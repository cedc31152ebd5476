// Running a short-lived program to its end with a time limit: version probes,
// process listings, small helpers.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/process.h"
#include "core/result.h"

namespace qv::core {

struct CapturedRun {
  std::string out;  // decoded with replacement
  std::string err;
  std::optional<ExitStatus> status;  // none when it had to be killed
  bool timed_out = false;
  bool truncated = false;  // either stream was longer than the cap
  // The system's text when asking whether the child had ended failed (the
  // tree is then ended and `status` is none).
  std::string wait_error;
};

// Lets a caller follow the run: `started` right after the start, `waited`
// once the wait has ended (exit, time limit or failure), before the output
// readers are joined. A run registers itself by process id this way.
struct CaptureWatch {
  std::function<void(const std::shared_ptr<ProcessRef>&)> started;
  std::function<void()> waited;
};

// Starts the program (stdin on /dev/null, both streams captured up to
// `cap` bytes each) and waits at most `limit`; past it the whole tree is
// killed. The error is the OS error text of a failed start.
Result<CapturedRun> run_captured(SpawnOptions opts, std::chrono::milliseconds limit,
                                 std::size_t cap = 4 * 1024 * 1024, const CaptureWatch& watch = {});

}  // namespace qv::core
