/*
 * Keeps background shell tasks in one process-wide map keyed by run id, with each task's recent
 * output and end state. A line is clipped, counted against the burst window and stored under the
 * task's mutex, then emitted once that mutex is released; finishing a task follows the same
 * pattern. Pruning takes a task's mutex while holding the registry's, so code that holds a task's
 * mutex must not call into the registry.
 */
#include "shell/task_registry.h"

#include <algorithm>

#include "core/url_idna.h"
#include "shell/pty_session.h"

namespace qv::shell {

namespace json = qv::core::json;

json::object task_line_json(const TaskLine& line) {
  json::object o;
  o["index"] = line.index;
  o["stream"] = line.stream;
  o["text"] = line.text;
  o["at"] = line.at;
  return o;
}

// Call with task.mu held. A terminal task can have ended without its flag being set, so the
// session's state is asked too.
bool task_finished_locked(const ShellTask& task) {
  if (task.finished) return true;
  if (!task.pty) return false;
  return pty_exit_state(*task.pty).first != PtyStatus::Running;
}

ShellTaskRegistry& ShellTaskRegistry::global() {
  static ShellTaskRegistry* r = new ShellTaskRegistry();
  return *r;
}

// The shared pointer keeps a task usable after it is pruned or forgotten.
std::shared_ptr<ShellTask> ShellTaskRegistry::find(const std::string& run_id) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = tasks_.find(run_id);
  return it == tasks_.end() ? nullptr : it->second;
}

void ShellTaskRegistry::prune_locked() {
  std::vector<std::pair<std::uint64_t, std::string>> finished;
  for (auto& [id, task] : tasks_) {
    std::lock_guard<std::mutex> lock(task->mu);
    if (task_finished_locked(*task)) finished.emplace_back(task->started_at, id);
  }
  if (finished.size() <= kFinishedTasksKept) return;
  std::sort(finished.begin(), finished.end());
  for (const auto& [at, id] : finished) {
    // Running tasks count towards this size but are never erased: with 200 kept, 201 finished and
    // 10 running lose the 11 oldest finished.
    if (tasks_.size() <= kFinishedTasksKept) break;
    tasks_.erase(id);
  }
}

void ShellTaskRegistry::insert(const std::string& run_id, std::shared_ptr<ShellTask> task) {
  std::lock_guard<std::mutex> lock(mu_);
  // Pruning first means the new task cannot be its own victim, so the map may end up one above the
  // limit.
  prune_locked();
  tasks_[run_id] = std::move(task);
}

bool ShellTaskRegistry::forget(const std::string& run_id) {
  std::lock_guard<std::mutex> lock(mu_);
  return tasks_.erase(run_id) != 0;
}

std::string clip_task_line(std::string text) {
  // Count scalar values; cut after the 2,000th.
  std::size_t chars = 0, i = 0;
  while (i < text.size()) {
    // Tested before the next character is taken, so text of exactly the cap gets no ellipsis.
    if (chars == kLineCharCap) {
      text.resize(i);
      text += "\xE2\x80\xA6";
      return text;
    }
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    ++chars;
  }
  return text;
}

void append_task_line(ShellTask& task, std::string stream, std::string text, std::uint64_t at) {
  if (task.lines.size() >= kTaskLineCap) {
    task.lines.pop_front();
    ++task.dropped;
  }
  task.lines.push_back(TaskLine{clip_task_line(std::move(text)), std::move(stream), task.next_index++, at});
}

LineVerdict record_task_line(qv::core::AppHost* app, const std::string& run_id, ShellTask& task,
                             const std::string& stream, std::string text, core::Clock& clock) {
  text = clip_task_line(std::move(text));
  LineVerdict verdict = LineVerdict::Continue;
  TaskLine recorded;
  bool emit;
  {
    std::lock_guard<std::mutex> lock(task.mu);
    std::uint64_t now = clock.now_ms();
    // A clock that steps back gives 0 instead of an unsigned wrap, which would look like a
    // long-expired window.
    std::uint64_t elapsed = now >= task.burst_start ? now - task.burst_start : 0;
    if (elapsed <= kBurstWindowMs) {
      ++task.burst_count;
      // The line that trips the limit is still stored and emitted; ending the process is left to
      // the caller, through the verdict.
      if (task.burst_count > kBurstLines && task.emit_lines) {
        task.stopped_reason = kBurstMessage;
        verdict = LineVerdict::Stop;
      }
    } else {
      task.burst_start = now;
      task.burst_count = 1;
    }
    task.lines.push_back(TaskLine{std::move(text), stream, task.next_index++, now});
    while (task.lines.size() > kTaskLineCap) {
      task.lines.pop_front();
      ++task.dropped;
    }
    recorded = task.lines.back();
    emit = task.emit_lines;
  }
  if (emit && app) {
    json::object payload;
    payload["runId"] = run_id;
    payload["line"] = task_line_json(recorded);
    app->emit("shell-task-line", std::move(payload));
  }
  return verdict;
}

void finish_shell_task(qv::core::AppHost* app, const std::string& run_id, ShellTask& task,
                       std::optional<std::int32_t> exit_code, std::optional<std::string> message) {
  std::optional<std::string> reason;
  {
    std::lock_guard<std::mutex> lock(task.mu);
    task.finished = true;
    task.exit_code = exit_code;
    // Without a message, a reason set earlier, such as the burst one, survives into the exit
    // event.
    if (message) task.stopped_reason = std::move(message);
    reason = task.stopped_reason;
  }
  if (!app) return;
  json::object payload;
  payload["runId"] = run_id;
  payload["exitCode"] = exit_code ? json::value(*exit_code) : json::value(nullptr);
  payload["stoppedReason"] = reason ? json::value(*reason) : json::value(nullptr);
  app->emit("shell-task-exit", std::move(payload));
}

}  // namespace qv::shell
