// Shared internals of core/process: the set of children that a ChildProcess
// waits for (the orphan reaper leaves them alone) and /proc reading.
#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/process.h"

namespace qv::core::detail {

struct OwnedChildren {
  std::mutex mu;
  std::unordered_set<pid_t> pids;
  // The same children by reference, for the quit clean-up.
  std::unordered_map<pid_t, std::weak_ptr<ProcessRef>> refs;
  // Tree tokens of detached children: their trees are left alone at quit.
  std::unordered_set<std::string> detached_tokens;
  void remove(pid_t pid) {
    std::lock_guard<std::mutex> lock(mu);
    pids.erase(pid);
    refs.erase(pid);
  }
  bool contains(pid_t pid) {
    std::lock_guard<std::mutex> lock(mu);
    return pids.count(pid) != 0;
  }
  std::vector<std::shared_ptr<ProcessRef>> live_refs() {
    std::lock_guard<std::mutex> lock(mu);
    std::vector<std::shared_ptr<ProcessRef>> out;
    for (const auto& [pid, weak] : refs) {
      if (auto ref = weak.lock()) out.push_back(std::move(ref));
    }
    return out;
  }
  bool token_detached(const std::string& token) {
    std::lock_guard<std::mutex> lock(mu);
    return detached_tokens.count(token) != 0;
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
// The tree token in the process's environment, if any.
std::optional<std::string> tree_token_of(pid_t pid);
// Marks a process of one of our trees, re-parented here, for the reaper.
void note_adopted(pid_t pid, unsigned long long start_time);
// Marks a member of one of our trees that was just killed while another member
// was still its parent: once that parent is gone it is re-parented here, as a
// zombie whose environment can no longer be read, and the reaper collects it
// at once instead of treating it as someone else's.
void note_killed_member(pid_t pid, unsigned long long start_time);
// Marks a tree as ended: a member of it that turns up re-parented here later
// (one that no snapshot of the ending caught) is killed by the reaper.
void note_ended_tree(const std::string& token);

}  // namespace qv::core::detail
