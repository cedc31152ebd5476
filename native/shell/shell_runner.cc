/*
 * Runs a shell command and returns its result or a coded refusal. run_shell_command checks the
 * text, roots, risk and working folder in that order, then tries a terminal session if an app is
 * given, with pipes as the fallback. Both paths poll for the exit inside a clamped window, and a
 * run that outlives it keeps going under its run id in the global ShellTaskRegistry. On the pipe
 * path a detached thread then owns the child and its readers and fills the task once the process
 * has ended.
 */
#include "shell/shell_runner.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "core/command_error.h"
#include "core/data_dirs.h"
#include "core/process.h"
#include "core/process_reader.h"
#include "core/process_registry.h"
#include "core/thread_name.h"
#include "shell/pty_session.h"
#include "shell/run_output.h"
#include "shell/shell_env.h"
#include "shell/task_registry.h"

namespace qv::shell {

namespace fs = std::filesystem;
namespace json = qv::core::json;
using qv::core::CommandErrorCode;
using qv::core::coded_error;
using qv::core::err;

// An absent request takes the default, not the minimum: nullopt gives 30000, 0 gives 100 and
// 10000000 gives 300000.
std::uint64_t clamp_wait_window(std::optional<std::uint64_t> requested) {
  if (!requested) return kDefaultWaitMs;
  return std::clamp(*requested, kMinWaitMs, kMaxWaitMs);
}

// Callers see the keys in insertion order, which the tests compare. An absent optional leaves its
// key out instead of writing null.
json::object shell_run_result_json(const ShellRunResult& r) {
  json::object o;
  o["stdout"] = r.out;
  o["stderr"] = r.err;
  o["exitCode"] = r.exit_code;
  if (r.background_run_id) o["backgroundRunId"] = *r.background_run_id;
  o["durationMs"] = r.duration_ms;
  o["truncated"] = r.truncated;
  if (r.output_path) o["outputPath"] = *r.output_path;
  o["stdoutBytes"] = r.out_bytes;
  o["stderrBytes"] = r.err_bytes;
  o["stdoutClipped"] = r.out_clipped;
  o["stderrClipped"] = r.err_clipped;
  o["timedOut"] = r.timed_out;
  o["shell"] = r.shell;
  o["cwd"] = r.cwd;
  o["risk"] = std::string(risk_level_name(r.risk));
  o["sandboxed"] = false;
  o["pty"] = r.pty;
  return o;
}

// Picks a candidate, canonicalizes it, then tests containment. That order matters: symlinks and
// ".." are resolved first, so "../.." is judged by where it lands and not by its spelling.
qv::core::Result<std::string> check_shell_cwd(const WorkspaceRoots& roots, const std::optional<std::string>& cwd,
                                              bool allow_outside) {
  // An absent cwd and a blank one both end up empty and mean the workspace itself.
  std::string trimmed = cwd ? std::string(trim_ws(*cwd)) : "";
  fs::path candidate;
  if (trimmed.empty()) {
    candidate = roots.workspace;
  } else if (trimmed[0] == '/') {
    candidate = trimmed;
  } else {
    candidate = fs::path(roots.workspace) / trimmed;
  }
  std::error_code ec;
  // With a workspace folder called proj, the cwd "proj" would point to proj/proj. The workspace is
  // used instead only when that path does not exist, so a real subfolder of the same name wins.
  if (!fs::exists(candidate, ec) && !trimmed.empty() && cwd_names_workspace(roots.workspace, trimmed)) {
    candidate = roots.workspace;
  }
  // canonical fails on a path that does not exist. It sets ec anew, so an error left by exists()
  // has no effect here.
  auto canonical = fs::canonical(candidate, ec);
  if (ec) {
    std::string shown = cwd ? trimmed : ".";
    return err(coded_error(CommandErrorCode::NOT_FOUND,
                           "cwd \"" + shown +
                               "\" does not exist in the workspace. cwd is a path relative to the workspace root; for "
                               "the root itself write \".\" (current workspace: " +
                               qv::core::display_path(roots.workspace) + ")"));
  }
  if (!allow_outside) {
    bool inside = false;
    // One matching root is enough; with an empty list the folder is refused.
    for (const auto& r : roots.roots) inside = inside || path_within(canonical.string(), r);
    if (!inside) return err(coded_error(CommandErrorCode::OUTSIDE_WORKSPACE, "cwd must be inside the authorized workspace"));
  }
  auto shown = qv::core::canonical_display_path(canonical);
  if (!shown) return err(coded_error(CommandErrorCode::INTERNAL, "failed to normalize cwd: " + shown.error()));
  return *shown;
}

// Starts from the hook's pairs and overwrites in place. Hook pairs HOOKED=yes and FOO=hook with
// the command's FOO=bar give HOOKED=yes, FOO=bar; a name repeated in env keeps its last value.
EnvPairs merged_command_env(const ShellRunRequest& req) {
  EnvPairs out = req.hook_env;
  for (const auto& [k, v] : req.env) {
    auto it = std::find_if(out.begin(), out.end(), [&](const auto& p) { return p.first == k; });
    if (it != out.end()) {
      it->second = v;
    } else {
      out.emplace_back(k, v);
    }
  }
  return out;
}

namespace {

// A negative difference becomes 0, since the unsigned cast would turn it into a huge number and
// end the wait at once.
std::uint64_t elapsed_ms(core::Clock& clock, std::chrono::steady_clock::time_point start) {
  auto d = std::chrono::duration_cast<std::chrono::milliseconds>(clock.steady_now() - start).count();
  return d < 0 ? 0 : static_cast<std::uint64_t>(d);
}

// Takes over a child handed to the background: waits for it, drains its
// readers and records their lines in the task.
void task_output_reader(qv::core::ChildProcess child, std::unique_ptr<OutputReader> out,
                        std::unique_ptr<OutputReader> errr, std::string run_id) {
  // Blocks until the child ends. If the wait fails, code stays empty and the task is still marked
  // finished, without an exit code.
  auto status = child.wait();
  std::optional<std::int32_t> code;
  if (status) code = status->shell_code();
  auto out_cap = out->join();
  auto err_cap = errr->join();
  // Comes before the task lookup, so the process is unregistered even when the task is gone from
  // the registry.
  qv::core::RunningProcesses::global().unregister(run_id, child.ref().get());
  auto task = ShellTaskRegistry::global().find(run_id);
  if (!task) return;
  // Held to the end of the function, so whoever takes task->mu sees either no lines yet or all of
  // them together with finished and the exit code.
  std::lock_guard<std::mutex> lock(task->mu);
  std::uint64_t now = core::system_clock().now_ms();
  // Stdout lines are added before stderr lines, whatever order the command wrote them in, and they
  // share the one timestamp taken above.
  for (auto [stream, cap] : {std::pair<const char*, std::optional<qv::core::PipeCapture>*>{"stdout", &out_cap},
                             {"stderr", &err_cap}}) {
    if (!*cap) continue;
    // A new splitter per stream keeps an unfinished stdout line from running into stderr. Pieces
    // may end in mid-line; finish() hands over a last line that has no newline.
    qv::core::LineSplitter lines;
    auto add = [&](std::string line) { append_task_line(*task, stream, std::move(line), now); };
    (void)qv::core::for_each_capture_piece(**cap, [&](std::string_view piece) { lines.feed(piece, add); });
    lines.finish(add);
    qv::core::recycle_capture_text(std::move((*cap)->text));
  }
  task->finished = true;
  task->exit_code = code;
}

// Takes task->mu first and mode_mu inside it; code that needs both must keep this order or risk a
// deadlock. An unknown run id is ignored.
void mark_task_background(const std::string& run_id) {
  auto task = ShellTaskRegistry::global().find(run_id);
  if (!task) return;
  std::lock_guard<std::mutex> lock(task->mu);
  task->kind = "background";
  if (task->pty) {
    std::lock_guard<std::mutex> mode_lock(task->pty->mode_mu);
    task->pty->mode = PtySessionMode::Background;
  }
}

// Waits for a terminal run within the window; a prompt that waits for the
// keyboard hands it back early.
ShellRunResult foreground_wait(const ShellRunRequest& req, const std::shared_ptr<PtySession>& s, ShellRunResult base,
                               std::uint64_t window, core::Clock& clock) {
  auto start = clock.steady_now();
  auto task = std::make_shared<ShellTask>();
  task->command = s->command;
  task->kind = "foreground";
  task->session_id = req.session_id;
  task->started_at = s->started_at;
  task->burst_start = clock.now_ms();
  task->pty = s;
  // Inserted before the wait starts, because mark_task_background later finds the task by its id.
  ShellTaskRegistry::global().insert(req.run_id, task);
  std::shared_ptr<qv::core::ProcessRef> killer;
  {
    // The pointer is copied out so that killer_mu is not held during the registration.
    std::lock_guard<std::mutex> lock(s->killer_mu);
    killer = s->killer;
  }
  if (killer) qv::core::RunningProcesses::global().register_process(req.run_id, killer);
  auto last_prompt_test = start;
  bool waiting = false;
  for (;;) {
    // Tested before the window, so a command that ended during the last sleep counts as finished
    // even if the window has passed too.
    if (pty_exit_state(*s).first != PtyStatus::Running) break;
    auto now = clock.steady_now();
    if (now - start >= std::chrono::milliseconds(window)) {
      mark_task_background(req.run_id);
      waiting = pty_waiting_input(*s);
      base.timed_out = true;
      break;
    }
    // The exit is polled about every 20 ms but the prompt only every 250 ms, first 250 ms after
    // the start.
    if (now - last_prompt_test >= std::chrono::milliseconds(250)) {
      last_prompt_test = now;
      if (pty_waiting_input(*s)) {
        waiting = true;
        mark_task_background(req.run_id);
        // Set for a prompt as well, although the window is still open: the code after the loop
        // tells a hand-off from an exit by this flag alone.
        base.timed_out = true;
        break;
      }
    }
    clock.sleep_for(std::chrono::milliseconds(20));
  }
  // The lines that scrolled out of the session's transcript during the wait
  // are part of the run's output too.
  auto output = pty_take_run_output(*s, clock.now_ms());
  std::string transcript = std::move(output.text);
  base.pty = true;
  // Counted before the text is moved and clipped. A terminal merges both streams, so err_bytes
  // stays 0 and err carries nothing but the background note.
  base.out_bytes = transcript.size();
  base.duration_ms = elapsed_ms(clock, start);
  if (base.timed_out) {
    std::tie(base.out, base.out_clipped) = clip_output(std::move(transcript));
    base.err = background_note(req.run_id, base.duration_ms / 1000, output.total, waiting);
    base.exit_code = -1;
    base.background_run_id = req.run_id;
    return base;
  }
  // Reached only after an exit; a run handed to the background returns above and stays registered.
  qv::core::RunningProcesses::global().unregister(req.run_id, killer.get());
  auto [status, code] = pty_exit_state(*s);
  base.exit_code = code.value_or(-1);
  // Past the transcript's bound the file is where the output is whole.
  if ((transcript.size() >= kOutputFileThreshold || output.dropped) && req.output_folder) {
    // The transcript is lent to a capture and moved back afterwards, which spares a copy of a
    // large text. The empty capture stands in for stderr.
    qv::core::PipeCapture out, none;
    out.text = std::move(transcript);
    base.output_path = write_output_file(*req.output_folder, req.run_id, req.command, out, out.text.size(), none, 0);
    transcript = std::move(out.text);
  }
  // Must precede the clipping, which moves the transcript away.
  if (base.exit_code != 0 && is_sandbox_denial(transcript)) {
    record_sandbox_event(req.run_id, req.command, transcript, false, clock.now_ms());
  }
  {
    std::lock_guard<std::mutex> lock(s->terminal_mu);
    base.truncated = s->terminal.bytes_fed > 67108864 || output.lost;
  }
  std::tie(base.out, base.out_clipped) = clip_output(std::move(transcript));
  return base;
}

}  // namespace

// Every refusal happens before a process exists. A result with background_run_id set has exit_code
// -1 and means the command is still running, not that it failed.
qv::core::Result<ShellRunResult> run_shell_command(const ShellRunRequest& req, core::Clock& clock) {
  auto& running = qv::core::RunningProcesses::global();
  // Releases the id's reservation on each early return until a session or child exists. It keeps a
  // reference to req.run_id, so it must not outlive the request. A local class cannot use the
  // enclosing function's `running`, hence the separate global() call.
  struct ReservationGuard {
    const std::string& id;
    bool armed = true;
    ~ReservationGuard() {
      if (armed) qv::core::RunningProcesses::global().release_reservation(id);
    }
  } reservation{req.run_id};

  if (trim_ws(req.command).empty()) return err(coded_error(CommandErrorCode::INVALID_ARGUMENT, "command is empty"));
  auto roots = canonical_workspace_roots(req.workspace, req.roots);
  if (!roots) return err(std::move(roots).error());
  int level = sandbox_level(req.sandbox);
  auto assessment = assess_shell_command(req.command, &*roots, req.cwd, level, req.env);
  // No approval counts as Read, so anything assessed higher is refused. The comparison relies on
  // the RiskLevel values being in ascending order.
  RiskLevel approved = req.approved_risk.value_or(RiskLevel::Read);
  if (assessment.risk > approved) return err(policy_refusal(assessment));
  // An escalated risk has already been matched by the approval above, so it may also leave the
  // workspace.
  bool allow_outside = assessment.risk >= RiskLevel::Escalated || sandbox_mode_is_full(req.sandbox);
  auto cwd = check_shell_cwd(*roots, req.cwd, allow_outside);
  if (!cwd) return err(std::move(cwd).error());

  ShellSpec shell = pick_shell();
  std::uint64_t window = clamp_wait_window(req.wait_ms);
  std::string prefixed = utf8_shell_prelude(shell.program, req.command);

  if (req.app && pty_allowed()) {
    PtySpawnRequest p;
    p.run_id = req.run_id;
    p.command = req.command;
    p.program = shell.program;
    p.args = shell.args;
    // The whole command is one argument after the shell's own, so the shell does the parsing.
    p.args.push_back(prefixed);
    p.cwd = *cwd;
    p.env = child_environment(merged_command_env(req), true);
    p.session_id = req.session_id;
    p.mode = PtySessionMode::Foreground;
    auto session = spawn_in_pty(req.app, std::move(p), clock, req.pty_opener ? *req.pty_opener : system_pty_opener());
    if (session) {
      reservation.armed = false;
      ShellRunResult base;
      base.shell = shell.program;
      base.cwd = *cwd;
      base.risk = assessment.risk;
      return foreground_wait(req, *session, std::move(base), window, clock);
    }
    // A failed terminal does not fail the run. The reservation is still armed here and covers the
    // pipe attempt below.
    std::fprintf(stderr, "[quorvik] pty unavailable for %s, falling back to pipes: %s\n", req.run_id.c_str(),
                 session.error().c_str());
  }

  qv::core::SpawnOptions opts;
  opts.program = shell.program;
  opts.args = shell.args;
  opts.args.push_back(prefixed);
  opts.cwd = fs::path(*cwd);
  opts.env = child_environment(merged_command_env(req), false);
  // A command that reads stdin gets end of file at once instead of waiting for input that cannot
  // come.
  opts.in = qv::core::Stdio::Null;
  opts.die_with_app = true;

  auto start = clock.steady_now();
  auto spawned = qv::core::spawn_process(opts);
  if (!spawned) {
    return err(coded_error(CommandErrorCode::INTERNAL, "failed to start " + shell.program + ": " + spawned.error()));
  }
  qv::core::ChildProcess child = std::move(spawned).value();
  reservation.armed = false;
  // Kept separately because child may be moved to the background thread, while the loop and the
  // unregister call need the ref.
  auto ref = child.ref();
  running.register_process(req.run_id, ref);

  // Both streams have a reader before the wait begins: a child blocks when a pipe that nobody
  // drains is full, and would then not exit.
  auto out = std::make_unique<OutputReader>("stdout", child.take_stdout(), req.sink);
  auto errr = std::make_unique<OutputReader>("stderr", child.take_stderr(), req.sink);

  ShellRunResult result;
  result.shell = shell.program;
  result.cwd = *cwd;
  result.risk = assessment.risk;
  for (;;) {
    auto polled = child.try_wait();
    if (!polled) return err(std::move(polled).error());
    if (*polled) {
      result.exit_code = (*polled)->shell_code();
      break;
    }
    std::uint64_t elapsed = elapsed_ms(clock, start);
    if (elapsed >= window) {
      std::uint64_t now = clock.now_ms();
      auto task = std::make_shared<ShellTask>();
      task->command = req.command;
      task->description = "Moved to the background after the foreground wait window elapsed";
      task->kind = "background";
      // Start time on the wall clock: now 5000 and elapsed 100 give 4900. The check keeps the
      // unsigned subtraction from wrapping.
      task->started_at = now >= elapsed ? now - elapsed : 0;
      task->burst_start = now;
      // Must come before the thread starts, because task_output_reader drops the output when it
      // finds no task under the id.
      ShellTaskRegistry::global().insert(req.run_id, task);
      // The child and both readers change owner here and must not be touched by this function
      // afterwards.
      auto pid_child = std::make_shared<qv::core::ChildProcess>(std::move(child));
      qv::core::spawn_named_thread(
          "shell-background", [c = std::move(pid_child), o = std::move(out), e = std::move(errr), id = req.run_id]() mutable {
            task_output_reader(std::move(*c), std::move(o), std::move(e), id);
          })
          .detach();
      // No output is returned with the hand-off, not even what was already printed; it goes to the
      // task when the process ends.
      result.err = background_note(req.run_id, elapsed / 1000, 0, false);
      result.exit_code = -1;
      result.background_run_id = req.run_id;
      result.duration_ms = elapsed;
      result.timed_out = true;
      return result;
    }
    // A pidfd becomes readable when its process exits, so a quick command does not have to sit out
    // the full 20 ms.
    clock.sleep_unless_readable(ref->pidfd(), std::chrono::milliseconds(20));
  }

  auto out_cap = out->join();
  auto err_cap = errr->join();
  if (!out_cap || !err_cap) {
    return err(coded_error(CommandErrorCode::INTERNAL, "failed to read the child process output"));
  }
  result.out_bytes = qv::core::capture_text_size(*out_cap);
  result.err_bytes = qv::core::capture_text_size(*err_cap);
  // The two sizes count together. The file is written before the clipping below, which moves the
  // texts out of the captures.
  if (result.out_bytes + result.err_bytes >= kOutputFileThreshold && req.output_folder) {
    result.output_path = write_output_file(*req.output_folder, req.run_id, req.command, *out_cap, result.out_bytes,
                                           *err_cap, result.err_bytes);
  }
  std::tie(result.out, result.out_clipped) = clip_output(std::move(out_cap->text));
  std::tie(result.err, result.err_clipped) = clip_output(std::move(err_cap->text));
  running.unregister(req.run_id, ref.get());
  // Looks at the clipped stderr only, while the terminal path searches its whole transcript.
  if (result.exit_code != 0 && is_sandbox_denial(result.err)) {
    record_sandbox_event(req.run_id, req.command, result.err, false, clock.now_ms());
  }
  result.truncated = out_cap->truncated || err_cap->truncated;
  result.duration_ms = elapsed_ms(clock, start);
  return result;
}

}  // namespace qv::shell
