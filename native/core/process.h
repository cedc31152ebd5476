// Child processes for every subsystem that starts programs: the shell runner,
// hooks, git, language and MCP servers, probes.
//
// Every child gets an argv list (never a shell string built here), its own
// pipes made with O_CLOEXEC, a pidfd so that signals never reach a reused
// process id, and a tree token in its environment so that descendants that
// left its process group (setsid, double fork) are still found when the tree
// is ended. The process is a child subreaper, so such escapees are re-parented
// here rather than to init; a reaper thread collects the ones nobody waits for.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/process_fd.h"
#include "core/result.h"

namespace qv::core {

// The system's message for an errno value, " (os error ", the number, ")".
std::string os_error_text(int err);

// Name of the environment entry that marks every process of one spawned tree.
inline constexpr const char* kTreeTokenVar = "QUORVIK_PROCESS_TREE";

using EnvList = std::vector<std::pair<std::string, std::string>>;

enum class Stdio { Null, Pipe, Inherit };

struct SpawnOptions {
  std::string program;             // a bare name is looked up on the child's PATH
  std::vector<std::string> args;   // after argv[0]
  std::optional<EnvList> env;      // the whole environment; none: this process's own
  EnvList env_overrides;           // set on top of `env` (or the inherited one)
  std::optional<std::filesystem::path> cwd;
  Stdio in = Stdio::Null;
  Stdio out = Stdio::Pipe;
  Stdio err = Stdio::Pipe;
  bool new_process_group = true;
  // A new session (and with it a new process group) without a controlling
  // terminal: the terminal's hang-up and job-control signals never reach the
  // child. Its tree is still ended as a whole.
  bool new_session = false;
  // A new session with this terminal as its controlling terminal and as
  // standard input, output and error (the streams settings are then ignored).
  int controlling_tty = -1;
  // SIGKILL the child when the application ends. Spawned from one long-lived
  // thread, because the parent-death signal follows the spawning thread.
  bool die_with_app = false;
};

struct ExitStatus {
  int code = 0;     // exit code when the child exited
  int signal = 0;   // terminating signal, 0 when it exited
  // 128 + signal for a signalled child, else the exit code.
  int shell_code() const { return signal ? 128 + signal : code; }
};

// A shared, signal-safe reference to one started process: its id and a pidfd
// that keeps naming it after it ended, so a late kill cannot hit a reused id.
class ProcessRef {
 public:
  ProcessRef(pid_t pid, UniqueFd pidfd, std::string token, unsigned long long start_time)
      : pid_(pid), pidfd_(std::move(pidfd)), token_(std::move(token)), start_time_(start_time) {}
  pid_t pid() const { return pid_; }
  // Start time in clock ticks after boot, as /proc reports it; with the id it
  // names this process even after the id was reused.
  unsigned long long start_time() const { return start_time_; }
  int pidfd() const { return pidfd_.get(); }
  const std::string& tree_token() const { return token_; }
  // Sends `sig` through the pidfd; false with errno set when it failed
  // (ESRCH once the process has ended).
  bool send_signal(int sig) const;
  // True while the process has not ended (it may be an unreaped zombie).
  bool alive() const;

 private:
  pid_t pid_;
  UniqueFd pidfd_;
  std::string token_;
  unsigned long long start_time_;
};

class ChildProcess {
 public:
  ChildProcess(std::shared_ptr<ProcessRef> ref, UniqueFd in, UniqueFd out, UniqueFd err,
               bool dies_with_app = false);
  ChildProcess(ChildProcess&&) noexcept;
  ChildProcess& operator=(ChildProcess&&) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // An unreaped child is killed and reaped.
  ~ChildProcess();

  pid_t pid() const { return ref_->pid(); }
  const std::shared_ptr<ProcessRef>& ref() const { return ref_; }
  UniqueFd take_stdin() { return std::move(in_); }
  UniqueFd take_stdout() { return std::move(out_); }
  UniqueFd take_stderr() { return std::move(err_); }

  // Non-blocking: the status once the child has ended, none while it runs.
  Result<std::optional<ExitStatus>> try_wait();
  // Blocks until the child has ended.
  Result<ExitStatus> wait();
  // Blocks at most `timeout`.
  Result<std::optional<ExitStatus>> wait_for(std::chrono::milliseconds timeout);
  bool reaped() const { return status_.has_value(); }

  // Lets the child outlive this object and the application (a launched
  // browser or program): it is no longer killed by the destructor nor ended
  // at quit, and the orphan reaper collects it when it ends. Refused for a
  // child spawned with die_with_app, whose parent-death signal cannot be
  // withdrawn from here. Waiting on a detached child fails.
  Status detach();
  bool detached() const { return detached_; }

 private:
  Result<std::optional<ExitStatus>> reap(bool block);
  std::shared_ptr<ProcessRef> ref_;
  UniqueFd in_, out_, err_;
  std::optional<ExitStatus> status_;
  bool dies_with_app_ = false;
  bool detached_ = false;
};

// Starts the program. The error is the OS error text (ENOENT when a bare name
// is not found on the child's PATH).
Result<ChildProcess> spawn_process(const SpawnOptions& opts);

// This process's environment as a list, in its own order.
EnvList current_environment();

// Sets one variable: replaces the value of the entry with exactly this name,
// else appends it, so the list never names a variable twice.
void env_set(EnvList& env, const std::string& name, std::string value);

// Ends the process and every descendant: its process group and session, the
// children of each member found by a /proc walk, and processes re-parented
// here that carry its tree token. Each is sent SIGKILL through a pidfd opened
// and checked against its start time. Waits at most `wait` for the root to
// end. False, with the OS error text, when the root could not be signalled for
// any reason other than having ended already; true otherwise.
Result<bool> kill_process_tree(const ProcessRef& root,
                               std::chrono::milliseconds wait = std::chrono::milliseconds(2000));

// Ends, for the quit clean-up, every process tree spawned here that was not
// detached, and the orphans of such trees that were re-parented here: SIGTERM
// to every member, then SIGKILL to whatever is left after `grace`, in rounds
// until none is found. Answers how many processes were signalled.
std::size_t end_owned_process_trees(std::chrono::milliseconds grace);

// Turns on the child subreaper and the reaper thread; spawn_process calls it.
void init_process_facility();

}  // namespace qv::core
