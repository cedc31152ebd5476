#include "core/process_registry.h"

namespace qv::core {

RunningProcesses& RunningProcesses::global() {
  static RunningProcesses* r = new RunningProcesses();
  return *r;
}

void RunningProcesses::reserve(const std::string& run_id) {
  std::lock_guard<std::mutex> lock(mu_);
  entries_[run_id] = Entry{};
}

void RunningProcesses::release_reservation(const std::string& run_id) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = entries_.find(run_id);
  if (it != entries_.end() && !it->second.process) entries_.erase(it);
}

bool RunningProcesses::register_process(const std::string& run_id, std::shared_ptr<ProcessRef> process) {
  bool cancelled;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto& e = entries_[run_id];
    cancelled = !e.process && e.cancelled;
    if (cancelled) {
      entries_.erase(run_id);
    } else {
      e.process = process;
      e.cancelled = false;
    }
  }
  if (cancelled) (void)kill_process_tree(*process);
  return !cancelled;
}

void RunningProcesses::unregister(const std::string& run_id, const ProcessRef* process) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = entries_.find(run_id);
  if (it == entries_.end()) return;
  if (process && it->second.process.get() != process) return;
  entries_.erase(it);
}

std::shared_ptr<ProcessRef> RunningProcesses::take(const std::string& run_id) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = entries_.find(run_id);
  if (it == entries_.end()) return nullptr;
  auto p = std::move(it->second.process);
  entries_.erase(it);
  return p;
}

bool RunningProcesses::contains(const std::string& run_id) {
  std::lock_guard<std::mutex> lock(mu_);
  return entries_.count(run_id) != 0;
}

Result<bool> RunningProcesses::kill(const std::string& run_id) {
  std::shared_ptr<ProcessRef> process;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = entries_.find(run_id);
    if (it == entries_.end()) return false;
    if (!it->second.process) {
      it->second.cancelled = true;
      return true;
    }
    process = std::move(it->second.process);
    entries_.erase(it);
  }
  // The kill waits (bounded) outside the lock.
  return kill_process_tree(*process);
}

}  // namespace qv::core
