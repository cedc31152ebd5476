// The quit clean-up: bounded steps run once, after the page acknowledged the
// quit (native/host) or at the end of the test host's input, just before the
// process exits. Subsystems with state of their own (language servers asked
// to exit, MCP sessions closed) register steps; then every process tree
// spawned through core/process that was not detached is ended, SIGTERM first
// and SIGKILL after a short grace, so that no child, grandchild or escapee
// outlives the application.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qv::core {

inline constexpr std::chrono::milliseconds kQuitStepBudget{1500};
inline constexpr std::chrono::milliseconds kQuitTermGrace{500};

class ShutdownSteps {
 public:
  // Registers a step; answers a handle for `remove`. A step runs on a thread
  // of its own, beside the other steps; one still running after `budget` is
  // left behind (the process exits underneath it), so a hung peer cannot
  // hold up the quit.
  std::uint64_t add(std::string name, std::function<void()> step,
                    std::chrono::milliseconds budget = kQuitStepBudget);
  void remove(std::uint64_t handle);

  // Runs the steps and waits for them (each within its budget), then ends
  // the process trees with `grace` between SIGTERM and SIGKILL. Only the
  // first call does anything; it answers the names of steps that overran.
  std::vector<std::string> run(std::chrono::milliseconds grace = kQuitTermGrace);

  // The steps of this process.
  static ShutdownSteps& global();

 private:
  struct Step {
    std::string name;
    std::function<void()> fn;
    std::chrono::milliseconds budget;
  };
  std::mutex mu_;
  std::map<std::uint64_t, Step> steps_;
  std::uint64_t next_ = 1;
  bool ran_ = false;
};

// ShutdownSteps::global().run(), with overrunning steps noted on stderr.
void run_shutdown();

}  // namespace qv::core
