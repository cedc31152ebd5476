// Start-up PATH warm-up.
#pragma once

namespace qv::core {

// Does nothing on Linux. Where the PATH of child processes is merged from
// slow sources (a registry), start-up pre-reads them once on a background
// thread; here the PATH is decided by core/process from the process
// environment alone, so there is nothing to pre-read. Kept so start-up runs
// the same steps on every platform.
void warm_path_env();

}  // namespace qv::core
