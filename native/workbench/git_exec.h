// `git_exec`: the one road from the web half to git. One allowed subcommand
// runs in a given folder with a time limit, no prompts, editor or pager, and
// answers its captured output and exit code (a failing git is an answer, not
// an error).
//
// Polling subcommands (status, diff, log, ...) run in a protected form: no
// hook, fsmonitor, external diff, text conversion, signature program or
// filter driver named by the repository's own configuration runs, so a
// repository whose .git/config came from elsewhere cannot run code on every
// poll. The user-started ones (add, commit, checkout, switch, push, pull,
// fetch, stash) keep the repository's hooks and filters.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/command_router.h"
#include "core/json.h"
#include "core/result.h"

namespace qv::workbench {

inline constexpr std::size_t kGitStreamCap = 4194304;
inline constexpr std::uint64_t kGitDefaultLimitMs = 20000;
inline constexpr std::uint64_t kGitMinLimitMs = 500;
inline constexpr std::uint64_t kGitMaxLimitMs = 180000;

struct GitExecRequest {
  std::string root;
  std::vector<std::string> args;
  std::optional<std::uint64_t> timeout_ms;
};

struct GitExecResult {
  std::string out;
  std::string err;
  int exit_code = 0;
  std::uint64_t duration_ms = 0;
  bool truncated = false;
};

std::uint64_t git_time_limit(std::optional<std::uint64_t> requested);

// The rejection text for arguments that may not run, none when they may.
std::optional<std::string> git_args_refusal(const std::vector<std::string>& args);

// True for the subcommands that run in the protected form.
bool git_runs_protected(const std::string& subcommand);

// Runs the request to its end on the calling thread; the error is the
// rejection text.
core::Result<GitExecResult> run_git_blocking(const GitExecRequest& request);

core::json::object git_exec_result_json(const GitExecResult& result);

void register_git_commands(core::CommandBodies& bodies);

}  // namespace qv::workbench
