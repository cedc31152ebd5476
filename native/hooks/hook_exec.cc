#include "hooks/hook_exec.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

#include "core/app_host.h"
#include "core/args.h"
#include "core/command_error.h"
#include "core/data_dirs.h"
#include "core/fs.h"
#include "core/process_path.h"
#include "core/process_registry.h"
#include "core/runtime.h"
#include "shell/output_reader.h"
#include "shell/shell_commands.h"
#include "shell/shell_env.h"

namespace qv::hooks {
namespace {

namespace fs = std::filesystem;
namespace json = core::json;
using core::CommandErrorCode;
using core::coded_error;
using core::err;

// Feeds the payload and closes the pipe so the command sees the end of its
// input. SIGPIPE stays blocked on this thread: a command that exits without
// reading gives EPIPE here rather than ending the application, and the
// pending signal goes with the thread. The pipe is non-blocking and `stop`
// is checked between waits, so a descendant that holds standard input open
// without reading cannot keep this thread.
void write_stdin_payload(core::UniqueFd in, std::string payload, const std::atomic<bool>* stop) {
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, nullptr);
  int flags = ::fcntl(in.get(), F_GETFL);
  if (flags >= 0) ::fcntl(in.get(), F_SETFL, flags | O_NONBLOCK);
  std::size_t off = 0;
  while (off < payload.size() && !stop->load()) {
    ssize_t n = ::write(in.get(), payload.data() + off, payload.size() - off);
    if (n > 0) {
      off += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p{in.get(), POLLOUT, 0};
      (void)::poll(&p, 1, 50);
    } else if (!(n < 0 && errno == EINTR)) {
      break;
    }
  }
}

std::uint64_t elapsed_ms(core::Clock& clock, std::chrono::steady_clock::time_point start) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.steady_now() - start).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// The inherited environment, PATH with the user's tool folders, then the
// hook's own entries (its PATH included) on top.
core::EnvList hook_environment(const core::EnvList& extra) {
  core::EnvList env = core::current_environment();
  if (auto path = core::path_env_with_registry()) core::env_set(env, "PATH", *path);
  for (const auto& [name, value] : extra) core::env_set(env, name, value);
  return env;
}

std::string captured_text(std::optional<core::PipeCapture> capture) {
  return capture ? std::move(capture->text) : std::string();
}

}  // namespace

std::uint64_t hook_time_limit(std::uint64_t requested) { return std::clamp(requested, kHookMinMs, kHookMaxMs); }

json::object hook_exec_result_json(const HookExecResult& r) {
  json::object o;
  o["exitCode"] = r.exit_code;
  o["stdout"] = r.out;
  o["stderr"] = r.err;
  o["timedOut"] = r.timed_out;
  o["durationMs"] = r.duration_ms;
  return o;
}

core::Result<HookExecResult> run_hook_command(const HookExecRequest& req, const fs::path& home, core::Clock& clock) {
  auto& running = core::RunningProcesses::global();
  struct ReservationGuard {
    core::RunningProcesses& running;
    const std::string& id;
    ~ReservationGuard() { running.release_reservation(id); }
  } reservation{running, req.run_id};

  if (core::trim_unicode_white_space(req.command).empty()) {
    return err(coded_error(CommandErrorCode::INVALID_ARGUMENT, "hook command is empty"));
  }
  fs::path cwd = req.cwd && !core::trim_unicode_white_space(*req.cwd).empty() ? fs::path(*req.cwd) : home;
  std::error_code ec;
  if (!fs::is_directory(cwd, ec)) {
    return err(coded_error(CommandErrorCode::NOT_FOUND, "hook working directory does not exist: " + cwd.string()));
  }
  const std::uint64_t limit = hook_time_limit(req.timeout_ms);

  shell::ShellSpec shell = shell::pick_shell();
  core::SpawnOptions opts;
  opts.program = shell.program;
  opts.args = shell.args;
  opts.args.push_back(shell::utf8_shell_prelude(shell.program, req.command));
  opts.cwd = cwd;
  opts.env = hook_environment(req.env);
  opts.in = core::Stdio::Pipe;
  // Its own session: no terminal signal of ours reaches it, and a tree kill
  // finds every member.
  opts.new_session = true;
  opts.die_with_app = true;

  const auto start = clock.steady_now();
  auto spawned = core::spawn_process(opts);
  if (!spawned) return err("failed to start the hook (" + shell.program + "): " + spawned.error());
  core::ChildProcess child = std::move(spawned).value();
  auto ref = child.ref();
  // A cancel that came while the run was only reserved ends the tree here;
  // the wait below then sees the end.
  (void)running.register_process(req.run_id, ref);

  std::atomic<bool> stop_writing{false};
  std::thread writer(write_stdin_payload, child.take_stdin(), req.payload, &stop_writing);
  auto end_writer = [&] {
    stop_writing = true;
    writer.join();
  };
  shell::OutputReader out("stdout", child.take_stdout(), nullptr, kHookOutputCap);
  shell::OutputReader errs("stderr", child.take_stderr(), nullptr, kHookOutputCap);

  HookExecResult result;
  for (;;) {
    auto polled = child.try_wait();
    if (!polled) {
      running.unregister(req.run_id, ref.get());
      (void)core::kill_process_tree(*ref);
      end_writer();
      return err(std::move(polled).error());
    }
    if (*polled) {
      result.exit_code = (*polled)->shell_code();
      break;
    }
    if (elapsed_ms(clock, start) >= limit) {
      (void)core::kill_process_tree(*ref);
      (void)child.wait();
      result.exit_code = -1;
      result.timed_out = true;
      break;
    }
    clock.sleep_unless_readable(ref->pidfd(), std::chrono::milliseconds(20));
  }
  running.unregister(req.run_id, ref.get());
  // One drain for both readers: a descendant holding both pipes costs the
  // drain once.
  const auto drain_end = std::chrono::steady_clock::now() + kHookDrainAfterExit;
  result.out = captured_text(out.join(kHookDrainAfterExit));
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(drain_end - std::chrono::steady_clock::now());
  result.err = captured_text(errs.join(std::max(left, std::chrono::milliseconds(0))));
  end_writer();
  result.duration_ms = elapsed_ms(clock, start);
  return result;
}

void register_hook_exec_command(core::CommandBodies& bodies, core::Clock* clock) {
  if (!clock) clock = &core::system_clock();
  bodies.add("hook_exec", [clock](core::CommandCall call) {
    using R = HookExecRequest;
    auto read = core::read_args<R>(
        call, {core::arg_field("runId", &R::run_id), core::arg_field("command", &R::command),
               core::arg_field("commandWindows", &R::command_windows), core::arg_field("payload", &R::payload),
               core::arg_field("cwd", &R::cwd), core::arg_field("timeoutMs", &R::timeout_ms),
               core::arg_field("env", &R::env, shell::decode_env)});
    if (!read) return call.reply.reject(std::move(read).error());
    // Resolved whether or not a directory is given, as callers expect the
    // home folder's failure either way.
    auto home = call.app ? call.app->app_home_dir() : core::app_home_dir();
    if (!home) return call.reply.reject(std::move(home).error());
    fs::path home_dir = std::move(home).value();
    // The application folder is the default directory, so it exists for
    // every hook, not only after something else created it.
    if (auto made = core::ensure_private_dir(home_dir); !made) return call.reply.reject(std::move(made).error());
    R req = std::move(read).value();
    core::RunningProcesses::global().reserve(req.run_id);
    core::answer_on_blocking_pool(std::move(call),
                          [req = std::move(req), home_dir = std::move(home_dir), clock]() -> core::Result<json::value> {
                            auto r = run_hook_command(req, home_dir, *clock);
                            if (!r) return err(std::move(r).error());
                            return json::value(hook_exec_result_json(*r));
                          });
  });
}

}  // namespace qv::hooks
