#include "core/shutdown.h"

#include <condition_variable>
#include <cstdio>
#include <vector>

#include "core/process.h"
#include "core/thread_name.h"

namespace qv::core {

std::uint64_t ShutdownSteps::add(std::string name, std::function<void()> step, std::chrono::milliseconds budget) {
  std::lock_guard lock(mu_);
  const auto handle = next_++;
  steps_.emplace(handle, Step{std::move(name), std::move(step), budget});
  return handle;
}

void ShutdownSteps::remove(std::uint64_t handle) {
  std::lock_guard lock(mu_);
  steps_.erase(handle);
}

std::vector<std::string> ShutdownSteps::run(std::chrono::milliseconds grace) {
  std::map<std::uint64_t, Step> steps;
  {
    std::lock_guard lock(mu_);
    if (ran_) return {};
    ran_ = true;
    steps.swap(steps_);
  }
  // Shared with the step threads, which may outlive this call.
  struct Progress {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<bool> done;
  };
  auto progress = std::make_shared<Progress>();
  progress->done.assign(steps.size(), false);
  const auto start = std::chrono::steady_clock::now();
  std::size_t index = 0;
  std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> deadlines;
  for (auto& [handle, step] : steps) {
    deadlines.emplace_back(step.name, start + step.budget);
    spawn_named_thread("quit-step", [progress, i = index, fn = std::move(step.fn)] {
      // A step's failure is its own; the quit goes on.
      try {
        fn();
      } catch (...) {
      }
      std::lock_guard lock(progress->mu);
      progress->done[i] = true;
      progress->cv.notify_all();
    }).detach();
    ++index;
  }
  std::vector<std::string> overran;
  {
    std::unique_lock lock(progress->mu);
    for (std::size_t i = 0; i < deadlines.size(); ++i) {
      if (!progress->cv.wait_until(lock, deadlines[i].second, [&] { return progress->done[i]; })) {
        overran.push_back(deadlines[i].first);
      }
    }
  }
  end_owned_process_trees(grace);
  return overran;
}

ShutdownSteps& ShutdownSteps::global() {
  static ShutdownSteps* steps = new ShutdownSteps();  // lives for the process
  return *steps;
}

void run_shutdown() {
  for (const auto& name : ShutdownSteps::global().run()) {
    std::fprintf(stderr, "[quorvik] quit step \"%s\" did not finish in time\n", name.c_str());
  }
}

}  // namespace qv::core
