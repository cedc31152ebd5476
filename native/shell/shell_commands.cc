#include "shell/shell_commands.h"

#include <cstdint>
#include <exception>

#include "core/args.h"
#include "core/command_error.h"
#include "core/data_dirs.h"
#include "core/process_registry.h"
#include "core/runtime.h"
#include "shell/board_exec.h"
#include "shell/machine_info.h"
#include "shell/pty_commands.h"
#include "shell/shell_runner.h"
#include "shell/task_registry.h"
#include "shell/task_spawn.h"

namespace qv::shell {

namespace json = qv::core::json;
using qv::core::CommandCall;
using qv::core::Result;
using qv::core::err;

namespace {

Result<EnvPairs> arg_env(const CommandCall& call, std::string_view key) {
  auto v = qv::core::arg_optional_value(call, key);
  if (!v) return err(std::move(v).error());
  EnvPairs out;
  if (!*v) return out;
  if (!(*v)->is_object()) return err(qv::core::invalid_args_text(key, call.name, qv::core::invalid_type(**v, "a map")));
  for (const auto& kv : (*v)->get_object()) {
    if (!kv.value().is_string()) {
      return err(qv::core::invalid_args_text(key, call.name, qv::core::invalid_type(kv.value(), "a string")));
    }
    out.emplace_back(std::string(kv.key()), std::string(kv.value().get_string()));
  }
  return out;
}

Result<std::optional<RiskLevel>> arg_risk(const CommandCall& call, std::string_view key) {
  auto v = qv::core::arg_optional_value(call, key);
  if (!v) return err(std::move(v).error());
  if (!*v) return std::optional<RiskLevel>();
  if (!(*v)->is_string()) {
    return err(qv::core::invalid_args_text(key, call.name, qv::core::invalid_type(**v, "a risk level")));
  }
  std::string name((*v)->get_string());
  auto level = parse_risk_level(name);
  if (!level) {
    return err(qv::core::invalid_args_text(
        key, call.name, "unknown variant `" + name + "`, expected one of `read`, `write`, `escalated`, `critical`"));
  }
  return std::optional<RiskLevel>(*level);
}

Result<std::optional<SandboxOptions>> arg_sandbox(const CommandCall& call) {
  auto v = qv::core::arg_optional_value(call, "sandbox");
  if (!v) return err(std::move(v).error());
  if (!*v) return std::optional<SandboxOptions>();
  const json::value& s = **v;
  auto bad = [&](const json::value& x, std::string_view expected) {
    return err(qv::core::invalid_args_text("sandbox", call.name, qv::core::invalid_type(x, expected)));
  };
  auto opt_text = [&](const json::value* x, std::optional<std::string>& out) -> bool {
    if (!x || x->is_null()) return true;
    if (!x->is_string()) return false;
    out = std::string(x->get_string());
    return true;
  };
  auto text_list = [&](const json::value* x, std::vector<std::string>& out) -> const json::value* {
    if (!x || x->is_null()) return nullptr;
    if (!x->is_array()) return x;
    for (const auto& e : x->get_array()) {
      if (!e.is_string()) return &e;
      out.emplace_back(e.get_string());
    }
    return nullptr;
  };
  SandboxOptions o;
  const json::value *mode = nullptr, *scope = nullptr, *writable = nullptr, *deny = nullptr;
  if (s.is_object()) {
    const auto& obj = s.get_object();
    mode = obj.if_contains("mode");
    scope = obj.if_contains("readScope");
    writable = obj.if_contains("extraWritable");
    deny = obj.if_contains("extraDeny");
  } else if (s.is_array()) {
    const auto& arr = s.get_array();
    if (arr.size() > 0) mode = &arr[0];
    if (arr.size() > 1) scope = &arr[1];
    if (arr.size() > 2) writable = &arr[2];
    if (arr.size() > 3) deny = &arr[3];
  } else {
    return bad(s, "struct SandboxOptions");
  }
  if (!opt_text(mode, o.mode)) return bad(*mode, "a string");
  if (!opt_text(scope, o.read_scope)) return bad(*scope, "a string");
  if (auto* x = text_list(writable, o.extra_writable)) return bad(*x, x == writable ? "a sequence" : "a string");
  if (auto* x = text_list(deny, o.extra_deny)) return bad(*x, x == deny ? "a sequence" : "a string");
  return std::optional<SandboxOptions>(std::move(o));
}

// Runs `work` on the blocking pool and answers its JSON or error text.
template <class Work>
void answer_blocking(CommandCall call, Work work) {
  auto job = [call = std::move(call), work = std::move(work)]() mutable {
    std::optional<Result<json::value>> answer;
    try {
      answer.emplace(work());
    } catch (...) {
      answer.emplace(err(qv::core::background_failure_text(std::current_exception())));
    }
    if (answer->ok()) {
      call.reply.resolve(std::move(answer->value()));
    } else {
      call.reply.reject(std::move(*answer).error());
    }
  };
  if (auto* rt = qv::core::Runtime::current()) {
    rt->spawn_blocking(std::move(job));
  } else {
    job();
  }
}

#define QV_TRY(var, expr)                                      \
  auto var##_r = (expr);                                      \
  if (!var##_r) return call.reply.reject(std::move(var##_r).error()); \
  auto var = std::move(var##_r).value()

}  // namespace

void register_shell_commands(qv::core::CommandBodies& bodies, ShellCommandOptions options) {
  core::Clock* clock = options.clock ? options.clock : &core::system_clock();
  PtyOpener* pty_opener = options.pty_opener ? options.pty_opener : &system_pty_opener();

  bodies.add("shell_policy", [](CommandCall call) {
    QV_TRY(command, qv::core::arg_string(call, "command"));
    QV_TRY(workspace, qv::core::arg_optional_string(call, "workspace"));
    QV_TRY(roots, qv::core::arg_optional_string_list(call, "roots"));
    QV_TRY(cwd, qv::core::arg_optional_string(call, "cwd"));
    QV_TRY(env, arg_env(call, "env"));
    QV_TRY(sandbox, arg_sandbox(call));
    std::optional<WorkspaceRoots> canonical;
    if (workspace) {
      auto r = canonical_workspace_roots(*workspace, roots);
      if (r) canonical = std::move(r).value();
    }
    auto a = assess_shell_command(command, canonical ? &*canonical : nullptr, cwd, sandbox_level(sandbox), env);
    call.reply.resolve(assessment_json(a));
  });

  bodies.add("run_shell", [clock, pty_opener](CommandCall call) {
    ShellRunRequest req;
    QV_TRY(run_id, qv::core::arg_string(call, "runId"));
    QV_TRY(command, qv::core::arg_string(call, "command"));
    QV_TRY(workspace, qv::core::arg_string(call, "workspace"));
    QV_TRY(roots, qv::core::arg_optional_string_list(call, "roots"));
    QV_TRY(cwd, qv::core::arg_optional_string(call, "cwd"));
    QV_TRY(timeout, qv::core::arg_optional_u64(call, "timeoutMs"));
    QV_TRY(env, arg_env(call, "env"));
    QV_TRY(hook_env, arg_env(call, "hookEnv"));
    QV_TRY(approved, arg_risk(call, "approvedRisk"));
    QV_TRY(sandbox, arg_sandbox(call));
    QV_TRY(session, qv::core::arg_optional_string(call, "sessionId"));
    req.run_id = run_id;
    req.command = command;
    req.workspace = workspace;
    req.roots = roots;
    req.cwd = cwd;
    req.wait_ms = timeout;
    req.env = env;
    req.hook_env = hook_env;
    req.approved_risk = approved;
    req.sandbox = sandbox;
    req.session_id = session;
    req.app = call.app;
    req.pty_opener = pty_opener;
    if (call.app) {
      if (auto home = call.app->app_home_dir()) req.output_folder = *home / "shell-output";
    } else if (auto home = qv::core::app_home_dir()) {
      req.output_folder = *home / "shell-output";
    }
    std::weak_ptr<qv::core::AppHost> weak = call.app;
    std::shared_ptr<qv::core::AppHost> app = call.app;
    req.sink = [app, id = run_id](const std::string& stream, std::string chunk) {
      if (!app) return;
      json::object payload;
      payload["runId"] = id;
      payload["stream"] = stream;
      payload["chunk"] = std::move(chunk);
      app->emit("shell://output", std::move(payload));
    };
    // A cancel that arrives before the child exists must still end it.
    qv::core::RunningProcesses::global().reserve(run_id);
    answer_blocking(std::move(call), [req = std::move(req), clock]() -> Result<json::value> {
      auto r = run_shell_command(req, *clock);
      if (!r) return err(std::move(r).error());
      return json::value(shell_run_result_json(*r));
    });
  });

  bodies.add("shell_cancel", [](CommandCall call) {
    QV_TRY(run_id, qv::core::arg_string(call, "runId"));
    auto killed = qv::core::RunningProcesses::global().kill(run_id);
    if (!killed) {
      return call.reply.reject(qv::core::coded_error(qv::core::CommandErrorCode::INTERNAL,
                                                     "failed to end the process tree: " + killed.error()));
    }
    call.reply.resolve(*killed);
  });

  bodies.add("shell_task_spawn", [clock, pty_opener](CommandCall call) {
    TaskSpawnRequest req;
    QV_TRY(run_id, qv::core::arg_string(call, "runId"));
    QV_TRY(command, qv::core::arg_string(call, "command"));
    QV_TRY(workspace, qv::core::arg_string(call, "workspace"));
    QV_TRY(roots, qv::core::arg_optional_string_list(call, "roots"));
    QV_TRY(cwd, qv::core::arg_optional_string(call, "cwd"));
    QV_TRY(env, arg_env(call, "env"));
    QV_TRY(hook_env, arg_env(call, "hookEnv"));
    QV_TRY(approved, arg_risk(call, "approvedRisk"));
    QV_TRY(sandbox, arg_sandbox(call));
    QV_TRY(emit_lines, qv::core::arg_optional_bool(call, "emitLines"));
    QV_TRY(description, qv::core::arg_optional_string(call, "description"));
    QV_TRY(session, qv::core::arg_optional_string(call, "sessionId"));
    req.run_id = run_id;
    req.command = command;
    req.workspace = workspace;
    req.roots = roots;
    req.cwd = cwd;
    req.env = env;
    req.hook_env = hook_env;
    req.approved_risk = approved;
    req.sandbox = sandbox;
    req.emit_lines = emit_lines.value_or(false);
    req.description = description.value_or("");
    req.session_id = session;
    req.app = call.app;
    req.pty_opener = pty_opener;
    auto r = shell_task_spawn(req, *clock);
    if (!r) return call.reply.reject(std::move(r).error());
    call.reply.resolve(json::value(*r));
  });

  bodies.add("shell_task_output", [](CommandCall call) {
    QV_TRY(run_id, qv::core::arg_string(call, "runId"));
    QV_TRY(since, qv::core::arg_optional_u64(call, "since"));
    auto task = ShellTaskRegistry::global().find(run_id);
    if (!task) {
      return call.reply.reject(qv::core::coded_error(qv::core::CommandErrorCode::NOT_FOUND, "no task " + run_id));
    }
    std::lock_guard<std::mutex> lock(task->mu);
    json::object o;
    o["runId"] = run_id;
    json::array lines;
    if (task->pty) {
      auto& s = *task->pty;
      auto got = pty_lines_since(s, since.value_or(0), core::system_clock().now_ms());
      for (const auto& l : got.lines) lines.emplace_back(task_line_json(l));
      auto [status, code] = pty_exit_state(s);
      std::optional<std::string> reason;
      std::string title;
      {
        std::lock_guard<std::mutex> t(s.terminal_mu);
        reason = s.terminal.stopped_reason;
        title = s.terminal.screen_title;
      }
      o["lines"] = std::move(lines);
      o["total"] = got.total;
      o["dropped"] = got.dropped;
      o["finished"] = status != PtyStatus::Running;
      o["exitCode"] = code ? json::value(*code) : json::value(nullptr);
      o["stoppedReason"] = reason ? json::value(*reason) : json::value(nullptr);
      o["startedAt"] = task->started_at;
      o["pty"] = true;
      o["live"] = got.live;
      o["waitingInput"] = pty_waiting_input(s);
      o["title"] = title;
      return call.reply.resolve(std::move(o));
    }
    for (const auto& l : task->lines) {
      if (l.index >= since.value_or(0)) lines.emplace_back(task_line_json(l));
    }
    o["lines"] = std::move(lines);
    o["total"] = task->next_index;
    o["dropped"] = task->dropped;
    o["finished"] = task->finished;
    o["exitCode"] = task->exit_code ? json::value(*task->exit_code) : json::value(nullptr);
    o["stoppedReason"] = task->stopped_reason ? json::value(*task->stopped_reason) : json::value(nullptr);
    o["startedAt"] = task->started_at;
    o["pty"] = false;
    o["live"] = 0;
    o["waitingInput"] = false;
    o["title"] = "";
    call.reply.resolve(std::move(o));
  });

  bodies.add("shell_task_list", [](CommandCall call) {
    json::array out;
    ShellTaskRegistry::global().for_each([&](const std::string& id, ShellTask& task) {
      std::lock_guard<std::mutex> lock(task.mu);
      json::object o;
      o["runId"] = id;
      o["command"] = task.command;
      o["description"] = task.description;
      if (task.pty) {
        auto& s = *task.pty;
        auto got = pty_lines_since(s, UINT64_MAX, 0);
        auto [status, code] = pty_exit_state(s);
        std::string title;
        {
          std::lock_guard<std::mutex> t(s.terminal_mu);
          title = s.terminal.screen_title;
        }
        o["total"] = got.total + got.live;
        o["finished"] = status != PtyStatus::Running;
        o["exitCode"] = code ? json::value(*code) : json::value(nullptr);
        o["startedAt"] = task.started_at;
        o["emitLines"] = false;
        o["pty"] = true;
        o["kind"] = task.kind;
        o["sessionId"] = task.session_id ? json::value(*task.session_id) : json::value(nullptr);
        o["title"] = title;
        o["waitingInput"] = pty_waiting_input(s);
        o["pid"] = s.pid ? json::value(*s.pid) : json::value(nullptr);
        o["cwd"] = s.cwd_display;
        out.emplace_back(std::move(o));
        return;
      }
      o["total"] = task.next_index;
      o["finished"] = task.finished;
      o["exitCode"] = task.exit_code ? json::value(*task.exit_code) : json::value(nullptr);
      o["startedAt"] = task.started_at;
      o["emitLines"] = task.emit_lines;
      o["pty"] = false;
      o["kind"] = task.kind;
      o["sessionId"] = task.session_id ? json::value(*task.session_id) : json::value(nullptr);
      o["title"] = "";
      o["waitingInput"] = false;
      o["pid"] = nullptr;
      o["cwd"] = "";
      out.emplace_back(std::move(o));
    });
    call.reply.resolve(std::move(out));
  });

  bodies.add("shell_task_kill", [](CommandCall call) {
    QV_TRY(run_id, qv::core::arg_string(call, "runId"));
    // The reason is set before the kill: the task thread reports it with the
    // exit, which the kill makes happen at once.
    auto task = ShellTaskRegistry::global().find(run_id);
    std::shared_ptr<PtySession> pty;
    if (task) {
      std::lock_guard<std::mutex> lock(task->mu);
      pty = task->pty;
    }
    if (pty) {
      qv::core::RunningProcesses::global().unregister(run_id, nullptr);
      {
        std::lock_guard<std::mutex> lock(pty->terminal_mu);
        if (pty->terminal.exited) return call.reply.resolve(false);
        if (!pty->terminal.stopped_reason) pty->terminal.stopped_reason = "stopped by request";
      }
      std::shared_ptr<qv::core::ProcessRef> killer;
      {
        std::lock_guard<std::mutex> lock(pty->killer_mu);
        killer = pty->killer;
      }
      if (killer) {
        auto killed = qv::core::kill_process_tree(*killer);
        if (!killed) {
          return call.reply.reject(qv::core::coded_error(qv::core::CommandErrorCode::INTERNAL,
                                                         "failed to end the process tree: " + killed.error()));
        }
      }
      return call.reply.resolve(true);
    }
    bool reason_set = false;
    if (task) {
      std::lock_guard<std::mutex> lock(task->mu);
      if (!task->finished && !task->stopped_reason) {
        task->stopped_reason = "stopped by request";
        reason_set = true;
      }
    }
    auto killed = qv::core::RunningProcesses::global().kill(run_id);
    if (reason_set && (!killed || !*killed)) {
      std::lock_guard<std::mutex> lock(task->mu);
      if (!task->finished) task->stopped_reason.reset();
    }
    if (!killed) {
      return call.reply.reject(qv::core::coded_error(qv::core::CommandErrorCode::INTERNAL,
                                                     "failed to end the process tree: " + killed.error()));
    }
    call.reply.resolve(*killed);
  });

  bodies.add("shell_task_forget", [](CommandCall call) {
    QV_TRY(run_id, qv::core::arg_string(call, "runId"));
    call.reply.resolve(ShellTaskRegistry::global().forget(run_id));
  });

  bodies.add("board_exec", [clock](CommandCall call) {
    BoardExecRequest req;
    QV_TRY(run_id, qv::core::arg_string(call, "runId"));
    QV_TRY(command, qv::core::arg_string(call, "command"));
    QV_TRY(workspace, qv::core::arg_string(call, "workspace"));
    QV_TRY(roots, qv::core::arg_optional_string_list(call, "roots"));
    QV_TRY(cwd, qv::core::arg_optional_string(call, "cwd"));
    QV_TRY(env, arg_env(call, "env"));
    QV_TRY(timeout, qv::core::arg_optional_u64(call, "timeoutMs"));
    req.run_id = run_id;
    req.command = command;
    req.workspace = workspace;
    req.roots = roots;
    req.cwd = cwd;
    req.env = env;
    req.timeout_ms = timeout;
    qv::core::RunningProcesses::global().reserve(run_id);
    answer_blocking(std::move(call), [req = std::move(req), clock]() -> Result<json::value> {
      auto r = board_exec(req, *clock);
      if (!r) return err(std::move(r).error());
      return json::value(board_exec_result_json(*r));
    });
  });

  bodies.add("machine_info", [](CommandCall call) {
    QV_TRY(workspace, qv::core::arg_optional_string(call, "workspace"));
    answer_blocking(std::move(call), [workspace]() -> Result<json::value> {
      auto r = machine_info(workspace);
      if (!r) return err(std::move(r).error());
      return json::value(std::move(r).value());
    });
  });

  register_pty_commands(bodies, clock);

  bodies.add("process_snapshot", [](CommandCall call) {
    QV_TRY(limit, qv::core::arg_optional_u64(call, "limit"));
    call.reply.resolve(process_snapshot(limit));
  });
}

}  // namespace qv::shell
