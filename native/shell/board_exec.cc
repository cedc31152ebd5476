/*
 * Runs one shell command for a board data source, from the checks through spawning and polling to
 * the captured output. Empty and critical commands are refused before anything starts. While the
 * loop polls the child against a clamped limit, two reader threads empty its pipes, so a full pipe
 * cannot stall it. A nonzero exit code or a timeout still counts as a successful Result; errors
 * are for refused requests and for failures to start, poll or read the child.
 */
#include "shell/board_exec.h"

#include <algorithm>

#include "core/command_error.h"
#include "core/process.h"
#include "core/process_reader.h"
#include "core/process_registry.h"
#include "shell/output_reader.h"
#include "shell/shell_env.h"
#include "shell/shell_runner.h"

namespace qv::shell {

using qv::core::CommandErrorCode;
using qv::core::coded_error;
using qv::core::err;

std::uint64_t board_time_limit(std::optional<std::uint64_t> requested) {
  if (!requested) return kBoardDefaultMs;
  // A request of 0 becomes 1000 ms and one of 90000 becomes 60000; the 20000 default applies only
  // when no value was given.
  return std::clamp(*requested, kBoardMinMs, kBoardMaxMs);
}

std::string utf8_tail(std::string text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // Bytes of the form 10xxxxxx continue a UTF-8 character, so the start moves forward past them
  // and the result may be shorter than max_bytes. For "a€b" (5 bytes) and a maximum of 3, start
  // goes from 2 to 4 and only "b" remains.
  std::size_t start = text.size() - max_bytes;
  while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
  return text.substr(start);
}

qv::core::json::object board_exec_result_json(const BoardExecResult& r) {
  qv::core::json::object o;
  o["stdout"] = r.out;
  o["stderr"] = r.err;
  o["exitCode"] = r.exit_code;
  o["timedOut"] = r.timed_out;
  o["durationMs"] = r.duration_ms;
  o["stdoutTruncated"] = r.out_truncated;
  o["sandboxed"] = false;
  return o;
}

qv::core::Result<BoardExecResult> board_exec(const BoardExecRequest& req, core::Clock& clock) {
  // The destructor runs on each return below, so a refused command gives its reservation back as
  // well.
  struct ReservationGuard {
    const std::string& id;
    ~ReservationGuard() { qv::core::RunningProcesses::global().release_reservation(id); }
  } reservation{req.run_id};
  if (trim_ws(req.command).empty()) return err(coded_error(CommandErrorCode::INVALID_ARGUMENT, "command is empty"));
  auto roots = canonical_workspace_roots(req.workspace, req.roots);
  if (!roots) return err(std::move(roots).error());
  SandboxOptions read_only;
  read_only.mode = "readOnly";
  // The read-only mode feeds only this assessment. It is not handed to the spawn options, and the
  // JSON result reports sandboxed as false.
  auto assessment = assess_shell_command(req.command, &*roots, req.cwd, sandbox_level(read_only), req.env);
  if (assessment.risk == RiskLevel::Critical) {
    return err(coded_error(CommandErrorCode::INVALID_ARGUMENT,
                           "refused: a board data source cannot run a command classified as critical (" +
                               assessment.reason + ")"));
  }
  auto cwd = check_shell_cwd(*roots, req.cwd, false);
  if (!cwd) return err(std::move(cwd).error());
  ShellSpec shell = pick_shell();
  qv::core::SpawnOptions opts;
  opts.program = shell.program;
  opts.args = shell.args;
  opts.args.push_back(utf8_shell_prelude(shell.program, req.command));
  opts.cwd = std::filesystem::path(*cwd);
  opts.env = child_environment(req.env, false);
  opts.die_with_app = true;
  std::uint64_t limit = board_time_limit(req.timeout_ms);

  auto start = clock.steady_now();
  auto spawned = qv::core::spawn_process(opts);
  if (!spawned) {
    return err(coded_error(CommandErrorCode::INTERNAL, "failed to start " + shell.program + ": " + spawned.error()));
  }
  qv::core::ChildProcess child = std::move(spawned).value();
  auto ref = child.ref();
  auto& running = qv::core::RunningProcesses::global();
  running.register_process(req.run_id, ref);
  OutputReader out("stdout", child.take_stdout(), nullptr);
  OutputReader errr("stderr", child.take_stderr(), nullptr);
  BoardExecResult result;
  for (;;) {
    auto polled = child.try_wait();
    if (!polled) {
      running.unregister(req.run_id, ref.get());
      return err(std::move(polled).error());
    }
    if (*polled) {
      result.exit_code = (*polled)->shell_code();
      break;
    }
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock.steady_now() - start).count();
    if (elapsed >= static_cast<std::int64_t>(limit)) {
      (void)qv::core::kill_process_tree(*ref);
      // Waiting after the kill reaps the child and yields its status; if that fails, the exit code
      // is -1.
      auto st = child.wait();
      result.exit_code = st ? st->shell_code() : -1;
      result.timed_out = true;
      break;
    }
    clock.sleep_unless_readable(ref->pidfd(), std::chrono::milliseconds(20));
  }
  running.unregister(req.run_id, ref.get());
  auto out_cap = out.join();
  auto err_cap = errr.join();
  if (!out_cap || !err_cap) return err(coded_error(CommandErrorCode::INTERNAL, "failed to read the child process output"));
  // Stdout is delivered whole or not at all: a spilled capture or one above 262144 bytes leaves
  // out empty and sets the flag. Stderr keeps its last bytes instead.
  if (!out_cap->spill && out_cap->text.size() <= kBoardStdoutCap) {
    result.out = std::move(out_cap->text);
  } else {
    result.out_truncated = true;
    qv::core::recycle_capture_text(std::move(out_cap->text));
  }
  result.err = utf8_tail(qv::core::capture_tail_text(*err_cap, kBoardStderrTail), kBoardStderrTail);
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock.steady_now() - start).count();
  // Measured after both joins, so the duration includes the time spent draining the pipes.
  result.duration_ms = elapsed < 0 ? 0 : static_cast<std::uint64_t>(elapsed);
  return result;
}

}  // namespace qv::shell
