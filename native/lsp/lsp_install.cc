/*
 * Runs an installer as a child process and reports the outcome as JSON. The name picks a row of
 * the install table; if that row's program is absent, the answer says so and nothing is run.
 * Otherwise the run takes its folder's lock, starts the child and lets two reader threads gather
 * its output, while the calling thread polls until the child has exited and both pipes are closed,
 * or the deadline passes. The server is looked up after the run, so the reported availability is
 * the state the installer left behind.
 */
#include "lsp/lsp_install.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <thread>

#include "core/child_env.h"
#include "core/command_error.h"
#include "core/fs.h"
#include "core/process.h"
#include "core/process_path.h"
#include "core/thread_name.h"
#include "core/utf8.h"
#include "lsp/lsp_server.h"
#include "lsp/lsp_table.h"

namespace qv::lsp {

namespace fs = std::filesystem;
using core::err;
using namespace std::chrono_literals;

namespace {

std::string prerequisite_hint(const std::string& program) {
  if (program == "go") return "https://go.dev/dl/";
  if (program == "npm") return "bundled with Node.js, see https://nodejs.org/";
  if (program == "rustup") return "https://rustup.rs/";
  return "see the official documentation";
}

// Concurrent npm installs into one prefix corrupt it: one installer at a
// time per install folder.
std::shared_ptr<FifoMutex> install_lock(const std::string& home) {
  // This mutex covers just the map lookup and is released before the caller waits on the folder's
  // lock, so a long install in one folder does not hold up another folder.
  static std::mutex mu;
  static std::map<std::string, std::shared_ptr<FifoMutex>> locks;
  std::lock_guard<std::mutex> lock(mu);
  auto& slot = locks[home];
  if (!slot) slot = std::make_shared<FifoMutex>();
  return slot;
}

struct Captured {
  std::mutex mu;
  std::string out, err;
  std::atomic<int> open{0};
};

void drain(core::UniqueFd fd, std::shared_ptr<Captured> c, bool is_err) {
  // Counted here and not in the thread: otherwise the caller could see zero before a reader has
  // begun and take the output as complete.
  c->open.fetch_add(1);
  std::thread([fd = std::move(fd), c, is_err]() mutable {
    core::set_thread_name("lsp-install");
    std::string buf(8192, '\0');
    for (;;) {
      ssize_t n = ::read(fd.get(), buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      std::lock_guard<std::mutex> lock(c->mu);
      (is_err ? c->err : c->out).append(buf.data(), static_cast<std::size_t>(n));
    }
    // Comes after the last append, so a caller that sees zero finds the full text.
    c->open.fetch_sub(1);
  }).detach();
}

}  // namespace

std::string install_output_tail(std::string_view text) {
  std::string trimmed(core::trim_unicode_white_space(text));
  std::u32string scalars = core::utf8_decode_lossy(trimmed);
  // Counts decoded characters, not bytes, so the cut cannot split a multi-byte one. 5004
  // characters lose their first 1004; exactly 4000 come back unchanged.
  if (scalars.size() <= kInstallOutputTail) return trimmed;
  std::string out = "\u2026 (earlier output omitted)\n";
  for (std::size_t i = scalars.size() - kInstallOutputTail; i < scalars.size(); ++i) core::utf8_append(out, scalars[i]);
  return out;
}

core::Result<json::object> lsp_install(const std::string& name, core::Clock& clock) {
  auto installer = lsp_install_hint(name);
  if (!installer) {
    std::string names;
    for (const auto& [n, row] : lsp_install_commands()) names += (names.empty() ? "" : ", ") + n;
    return err(core::format_command_error(core::command_error(
        core::CommandErrorCode::INVALID_ARGUMENT, "no built-in install command for " + name + ". Available: " + names)));
  }
  auto args = expand_lsp_install_args(installer->args);
  auto home = lsp_home_dir();
  if (!args || !home) return err("user home directory not found; cannot determine the install location");
  std::string command = installer->program;
  for (const auto& a : *args) command += " " + a;
  // "available" is worked out apart from ok: a failed run for a server that is already present
  // gives ok false and available true.
  auto answer = [&](bool ok, std::string output) {
    const auto table = build_lsp_server_table("/", {});
    auto it = table.find(name);
    json::object o;
    o["ok"] = ok;
    o["command"] = command;
    o["output"] = std::move(output);
    o["available"] = it != table.end() && command_available(it->second.command);
    return o;
  };
  // A missing installer is an answer with ok false, not an error, and it returns before the folder
  // is created or the lock taken.
  if (!command_available(installer->program)) {
    return answer(false, installer->program + " is not installed on this machine, so " + name +
                             " cannot be installed. Install " + installer->program + " first (" +
                             prerequisite_hint(installer->program) + ").");
  }
  std::error_code ec;
  fs::create_directories(*home, ec);  // the installer reports its own errors

  auto lock = install_lock(home->string());
  std::lock_guard<FifoMutex> hold(*lock);
  core::SpawnOptions o;
  auto found = core::find_executable(installer->program);
  o.program = found ? found->string() : installer->program;
  o.args = *args;
  o.env_overrides = core::server_child_environment({});
  o.in = core::Stdio::Null;
  o.out = core::Stdio::Pipe;
  o.err = core::Stdio::Pipe;
  o.new_process_group = true;
  o.die_with_app = true;
  auto child = core::spawn_process(o);
  if (!child) return err("failed to run " + command + ": " + child.error());
  auto captured = std::make_shared<Captured>();
  drain(child->take_stdout(), captured, false);
  drain(child->take_stderr(), captured, true);
  // Set once the lock is held, so time spent waiting for another installer does not count.
  const auto deadline = clock.steady_now() + kInstallTimeout;
  std::optional<core::ExitStatus> status;
  for (;;) {
    if (!status) {
      auto polled = child->try_wait();
      if (!polled) return err("failed to run " + command + ": " + polled.error());
      status = *polled;
    }
    // The exit alone is not enough: output may still sit in the pipes. A descendant that inherited
    // them keeps the loop going until the deadline.
    if (status && captured->open.load() == 0) break;
    if (clock.steady_now() >= deadline) {
      // Ended, not left running: a hung installer would hold the install
      // folder's lock and keep writing into it.
      (void)core::kill_process_tree(*child->ref());
      if (!status) (void)child->wait();
      return err(core::format_command_error(core::command_error(
          core::CommandErrorCode::TIMEOUT, command + " did not finish within 10 minutes; gave up")));
    }
    // A pidfd turns readable when its process exits, which cuts the sleep short. It would stay
    // readable afterwards and make the loop spin, so -1 is passed once the status is known.
    clock.sleep_unless_readable(status ? -1 : child->ref()->pidfd(), 100ms);
  }
  std::string text;
  {
    std::lock_guard<std::mutex> l(captured->mu);
    // Sanitized after the chunks are joined, because an 8192-byte read can end in the middle of a
    // character.
    text = core::utf8_sanitize(captured->out);
    std::string err_text = core::utf8_sanitize(captured->err);
    if (!core::trim_unicode_white_space(err_text).empty()) text += "\n" + err_text;
  }
  return answer(status->code == 0 && status->signal == 0, install_output_tail(text));
}

}  // namespace qv::lsp
