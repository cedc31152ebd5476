#include "shell/task_spawn.h"

#include <algorithm>
#include <cstdio>

#include "core/command_error.h"
#include "core/process.h"
#include "core/process_reader.h"
#include "core/process_registry.h"
#include "core/thread_name.h"
#include "shell/output_reader.h"
#include "shell/pty_session.h"
#include "shell/shell_env.h"
#include "shell/shell_runner.h"
#include "shell/task_registry.h"

namespace qv::shell {

namespace {

struct TaskLaunch {
  std::string run_id;
  qv::core::SpawnOptions opts;
  std::shared_ptr<qv::core::AppHost> app;
  std::shared_ptr<ShellTask> task;
};

// Cuts one stream into lines and records them; a burst stop ends the tree
// once and ignores the rest of the stream, which then closes.
struct StreamLines {
  std::string stream;
  qv::core::LineSplitter splitter;
  bool stopped = false;
};

void shell_task_thread(TaskLaunch launch, core::Clock* clock) {
  auto spawned = qv::core::spawn_process(launch.opts);
  if (!spawned) {
    finish_shell_task(launch.app.get(), launch.run_id, *launch.task, std::nullopt, "failed to start: " + spawned.error());
    return;
  }
  qv::core::ChildProcess child = std::move(spawned).value();
  auto& running = qv::core::RunningProcesses::global();
  running.register_process(launch.run_id, child.ref());

  auto make_sink = [&](std::shared_ptr<StreamLines> lines) {
    return [lines, &launch, clock](const std::string&, std::string chunk) {
      lines->splitter.feed(chunk, [&](std::string line) {
        if (lines->stopped) return;
        if (record_task_line(launch.app.get(), launch.run_id, *launch.task, lines->stream, std::move(line), *clock) ==
            LineVerdict::Stop) {
          lines->stopped = true;
          (void)qv::core::RunningProcesses::global().kill(launch.run_id);
        }
      });
    };
  };
  auto out_lines = std::make_shared<StreamLines>(StreamLines{"stdout", {}, false});
  auto err_lines = std::make_shared<StreamLines>(StreamLines{"stderr", {}, false});
  // Nothing is kept by the readers: the lines live in the task.
  OutputReader out("stdout", child.take_stdout(), make_sink(out_lines), 0);
  OutputReader err("stderr", child.take_stderr(), make_sink(err_lines), 0);
  auto status = child.wait();
  std::optional<std::int32_t> code;
  if (status) code = status->shell_code();
  (void)out.join();
  (void)err.join();
  for (auto* lines : {out_lines.get(), err_lines.get()}) {
    lines->splitter.finish([&](std::string line) {
      if (!lines->stopped) (void)record_task_line(launch.app.get(), launch.run_id, *launch.task, lines->stream, std::move(line), *clock);
    });
  }
  running.unregister(launch.run_id, child.ref().get());
  finish_shell_task(launch.app.get(), launch.run_id, *launch.task, code, std::nullopt);
}

}  // namespace

qv::core::Result<std::string> shell_task_spawn(const TaskSpawnRequest& req, core::Clock& clock) {
  using qv::core::CommandErrorCode;
  if (trim_ws(req.command).empty()) {
    return qv::core::err(qv::core::coded_error(CommandErrorCode::INVALID_ARGUMENT, "command is empty"));
  }
  auto roots = canonical_workspace_roots(req.workspace, req.roots);
  if (!roots) return qv::core::err(std::move(roots).error());
  auto assessment = assess_shell_command(req.command, &*roots, req.cwd, sandbox_level(req.sandbox), req.env);
  if (assessment.risk > req.approved_risk.value_or(RiskLevel::Read)) return qv::core::err(policy_refusal(assessment));
  bool allow_outside = assessment.risk >= RiskLevel::Escalated || sandbox_mode_is_full(req.sandbox);
  auto cwd = check_shell_cwd(*roots, req.cwd, allow_outside);
  if (!cwd) return qv::core::err(std::move(cwd).error());
  ShellSpec shell = pick_shell();

  EnvPairs env = req.hook_env;
  for (const auto& [k, v] : req.env) qv::core::env_set(env, k, v);
  std::string prefixed = utf8_shell_prelude(shell.program, req.command);
  std::uint64_t started_at = clock.now_ms();

  if (!req.emit_lines && pty_allowed()) {
    PtySpawnRequest p;
    p.run_id = req.run_id;
    p.command = req.command;
    p.title = req.description;
    p.program = shell.program;
    p.args = shell.args;
    p.args.push_back(prefixed);
    p.cwd = *cwd;
    p.env = child_environment(env, true);
    p.session_id = req.session_id;
    p.mode = PtySessionMode::Background;
    auto session = spawn_in_pty(req.app, std::move(p), clock, req.pty_opener ? *req.pty_opener : system_pty_opener());
    if (session) {
      std::shared_ptr<qv::core::ProcessRef> killer;
      {
        std::lock_guard<std::mutex> lock((*session)->killer_mu);
        killer = (*session)->killer;
      }
      if (killer) qv::core::RunningProcesses::global().register_process(req.run_id, killer);
      auto task = std::make_shared<ShellTask>();
      task->command = req.command;
      task->description = req.description;
      task->kind = "background";
      task->session_id = req.session_id;
      task->started_at = started_at;
      task->burst_start = started_at;
      task->pty = *session;
      ShellTaskRegistry::global().insert(req.run_id, task);
      return req.run_id;
    }
    std::fprintf(stderr, "[quorvik] pty unavailable for %s, falling back to pipes: %s\n", req.run_id.c_str(),
                 session.error().c_str());
  }

  auto task = std::make_shared<ShellTask>();
  task->command = req.command;
  task->description = req.description;
  task->kind = req.emit_lines ? "monitor" : "background";
  task->session_id = req.session_id;
  task->started_at = started_at;
  task->burst_start = task->started_at;
  task->emit_lines = req.emit_lines;
  ShellTaskRegistry::global().insert(req.run_id, task);

  TaskLaunch launch;
  launch.run_id = req.run_id;
  launch.opts.program = shell.program;
  launch.opts.args = shell.args;
  launch.opts.args.push_back(prefixed);
  launch.opts.cwd = std::filesystem::path(*cwd);
  launch.opts.env = child_environment(env, false);
  launch.opts.die_with_app = true;
  launch.app = req.app;
  launch.task = task;
  qv::core::spawn_named_thread("shell-task", [launch = std::move(launch), c = &clock]() mutable {
    shell_task_thread(std::move(launch), c);
  }).detach();
  return req.run_id;
}

}  // namespace qv::shell
