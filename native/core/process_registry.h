// RunningProcesses: the process-wide table of running children by run id, so
// that a cancel by run id ends the right process tree. A caller may reserve a
// run id before its child exists; a cancel that arrives first is remembered
// and ends the child as soon as it is registered.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "core/process.h"
#include "core/result.h"

namespace qv::core {

class RunningProcesses {
 public:
  static RunningProcesses& global();

  // Marks the run id as about to start a child (replacing an earlier entry).
  void reserve(const std::string& run_id);
  // Drops a reservation that never got a child.
  void release_reservation(const std::string& run_id);
  // Records the child under the run id, replacing an earlier one. When the
  // run was cancelled while reserved the tree is ended at once and the
  // answer is false.
  bool register_process(const std::string& run_id, std::shared_ptr<ProcessRef> process);
  // Removes the entry when it still names this process.
  void unregister(const std::string& run_id, const ProcessRef* process);
  // Removes the entry and answers its process (none for a bare reservation).
  std::shared_ptr<ProcessRef> take(const std::string& run_id);
  bool contains(const std::string& run_id);
  // Removes the entry and ends its tree. True when a running process was
  // killed or a reservation was cancelled; false when nothing was
  // registered or the process had already ended; the error text when the
  // kill itself failed.
  Result<bool> kill(const std::string& run_id);

 private:
  struct Entry {
    std::shared_ptr<ProcessRef> process;  // none while reserved
    bool cancelled = false;
  };
  std::mutex mu_;
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace qv::core
