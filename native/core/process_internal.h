// Shared internals of core/process: the set of children that a ChildProcess
// waits for (the orphan reaper leaves them alone) and /proc reading.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace qv::core::detail {

struct OwnedChildren {
  std::mutex mu;
  std::unordered_set<pid_t> pids;
  void remove(pid_t pid) {
    std::lock_guard<std::mutex> lock(mu);
    pids.erase(pid);
  }
  bool contains(pid_t pid) {
    std::lock_guard<std::mutex> lock(mu);
    return pids.count(pid) != 0;
  }
};
OwnedChildren& owned_children();

struct ProcStat {
  pid_t pid = 0;
  pid_t ppid = 0;
  pid_t pgrp = 0;
  pid_t session = 0;
  char state = '?';
  unsigned long long start_time = 0;  // clock ticks after boot
};

std::optional<ProcStat> read_proc_stat(pid_t pid);
std::vector<ProcStat> list_processes();
// True when the process's environment holds NAME=value exactly.
bool environ_has(pid_t pid, std::string_view entry);
// Marks a process of one of our trees, re-parented here, for the reaper.
void note_adopted(pid_t pid, unsigned long long start_time);

}  // namespace qv::core::detail
