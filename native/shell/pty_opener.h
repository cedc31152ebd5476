// Opening a pseudo-terminal pair, behind a narrow interface so that tests can
// make it fail and watch a run fall back to pipes.
#pragma once

#include "core/process_fd.h"
#include "core/result.h"

namespace qv::shell {

struct PtyPair {
  qv::core::UniqueFd master;  // close-on-exec, not a controlling terminal of ours
  qv::core::UniqueFd slave;
};

class PtyOpener {
 public:
  virtual ~PtyOpener() = default;
  // A pair whose window is `cols` × `rows`, or the error text.
  virtual qv::core::Result<PtyPair> open(int cols, int rows) = 0;
};

// posix_openpt, grantpt, unlockpt and the slave opened by its name.
PtyOpener& system_pty_opener();

}  // namespace qv::shell
