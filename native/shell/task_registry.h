// Background shell tasks: the process-wide registry, the task record and the
// line recorder shared by the task commands and the threads that fill them.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/app_host.h"
#include "core/json.h"
#include "core/clock.h"

namespace qv::shell {

inline constexpr std::size_t kTaskLineCap = 5000;
inline constexpr std::size_t kLineCharCap = 2000;
inline constexpr std::size_t kFinishedTasksKept = 200;
inline constexpr std::uint64_t kBurstWindowMs = 10000;
inline constexpr std::uint64_t kBurstLines = 200;

struct TaskLine {
  std::string text;
  std::string stream;  // "stdout", "stderr" or "pty"
  std::uint64_t index = 0;
  std::uint64_t at = 0;
};

qv::core::json::object task_line_json(const TaskLine& line);

struct PtySession;

struct ShellTask {
  std::mutex mu;
  std::string command;
  std::string description;
  std::string kind;  // "background", "monitor", "foreground", "user"
  std::optional<std::string> session_id;
  std::optional<std::string> stopped_reason;
  std::optional<std::int32_t> exit_code;
  std::deque<TaskLine> lines;
  std::uint64_t dropped = 0;
  std::uint64_t next_index = 0;
  std::uint64_t started_at = 0;
  std::uint64_t burst_start = 0;
  std::uint64_t burst_count = 0;
  bool finished = false;
  bool emit_lines = false;
  std::shared_ptr<PtySession> pty;  // a task that runs in a terminal
};

// Finished: the flag of a pipe task, or the exit of a terminal's child.
bool task_finished_locked(const ShellTask& task);

class ShellTaskRegistry {
 public:
  static ShellTaskRegistry& global();
  std::shared_ptr<ShellTask> find(const std::string& run_id);
  // Prunes the oldest finished tasks beyond 200, then inserts (replacing).
  void insert(const std::string& run_id, std::shared_ptr<ShellTask> task);
  bool forget(const std::string& run_id);
  // Every entry, in the map's order, with the registry locked while `visit`
  // runs for each.
  template <class F>
  void for_each(F visit) {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto& [id, task] : tasks_) visit(id, *task);
  }

 private:
  void prune_locked();
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<ShellTask>> tasks_;
};

// Cuts a line to 2,000 characters followed by "…".
std::string clip_task_line(std::string text);

// Appends under the task's lock (held by the caller), keeping 5,000 lines.
void append_task_line(ShellTask& task, std::string stream, std::string text, std::uint64_t at);

enum class LineVerdict { Continue, Stop };

inline constexpr const char* kBurstMessage =
    "output too dense (more than 200 lines within 10000ms); stopped automatically. Narrow the filter and start it "
    "again.";

// Records one output line of a pipe task; with line events on, sends
// "shell-task-line" and trips the burst breaker.
LineVerdict record_task_line(qv::core::AppHost* app, const std::string& run_id, ShellTask& task,
                             const std::string& stream, std::string text, core::Clock& clock);

// Marks the task finished and sends "shell-task-exit".
void finish_shell_task(qv::core::AppHost* app, const std::string& run_id, ShellTask& task,
                       std::optional<std::int32_t> exit_code, std::optional<std::string> message);

}  // namespace qv::shell
