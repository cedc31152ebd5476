// Running a short-lived program to its end with a time limit: version probes,
// process listings, small helpers.
#pragma once

#include <chrono>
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
};

// Starts the program (stdin on /dev/null, both streams captured up to
// `cap` bytes each) and waits at most `limit`; past it the whole tree is
// killed. The error is the OS error text of a failed start.
Result<CapturedRun> run_captured(SpawnOptions opts, std::chrono::milliseconds limit,
                                 std::size_t cap = 4 * 1024 * 1024);

}  // namespace qv::core
