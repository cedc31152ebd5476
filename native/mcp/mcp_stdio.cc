/*
 * Runs an MCP server as a child process and carries JSON messages over its pipes. The
 * configuration is first resolved into a program, arguments, environment and folder, then spawned
 * and handed to the transport. After start(), one detached thread drains standard error into the
 * log while another parses standard output and calls back. send() and close() share the input pipe
 * under one mutex, and the readers end with their streams, not with the transport.
 */
#include "mcp/mcp_stdio.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>

#include "core/child_env.h"
#include "core/fs.h"
#include "core/process_path.h"
#include "core/process_reader.h"
#include "core/thread_name.h"
#include "core/utf8.h"

namespace qv::mcp {

using core::err;
using core::UniqueFd;

namespace {

// Reads `fd` to its end, handing each line (LF removed, one CR before it
// too) to `on_line`.
void read_lines(int fd, const std::function<void(std::string)>& on_line) {
  core::LineSplitter splitter;
  std::string buf(core::kPipeReadSize, '\0');
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    splitter.feed(std::string_view(buf.data(), static_cast<std::size_t>(n)), on_line);
  }
  splitter.finish(on_line);
}

class StdioTransport final : public McpTransport {
 public:
  // The pipe ends are taken out before the child is moved into the shared state, since `child`
  // must not be relied on after that move.
  StdioTransport(core::ChildProcess child, std::shared_ptr<McpLogRing> log)
      : shared_(std::make_shared<Shared>()) {
    shared_->in = child.take_stdin();
    out_ = child.take_stdout();
    err_ = child.take_stderr();
    shared_->ref = child.ref();
    shared_->child = std::make_unique<core::ChildProcess>(std::move(child));
    log_ = std::move(log);
  }
  ~StdioTransport() override { close(); }

  // Works once per transport, because both descriptors are moved into the reader threads. These do
  // not hold the transport, so the callbacks run on the output thread and may still run after the
  // transport is destroyed.
  void start(OnMessage on_message, OnClosed on_closed) override {
    // Standard error is drained from the start: the reader keeps the ring,
    // not the transport, and ends with the stream.
    std::thread([fd = std::move(err_), log = log_]() mutable {
      core::set_thread_name("mcp-stderr");
      read_lines(fd.get(), [&](std::string line) { log->push(std::move(line)); });
    }).detach();
    std::thread([fd = std::move(out_), shared = shared_, on_message = std::move(on_message),
                 on_closed = std::move(on_closed)]() mutable {
      core::set_thread_name("mcp-stdout");
      read_lines(fd.get(), [&](std::string line) {
        if (core::trim_unicode_white_space(line).empty()) return;
        auto parsed = core::parse_json(line);
        // A line that is not JSON (a server's stray print) carries no message.
        if (parsed) on_message(parsed->value);
      });
      // Comes after the last message, and also follows our own close() once the stream ends.
      on_closed("connection closed: the server process exited or closed its output");
    }).detach();
  }

  // The serializer escapes a line feed inside a string, so the LF added here is the only one in
  // the message. The lock spans the whole loop because a write may take just part of the line, and
  // another sender's bytes must not land in the gap.
  core::Status send(const json::object& message) override {
    std::string line = core::to_json(message);
    line += '\n';
    std::lock_guard<std::mutex> lock(shared_->write_mu);
    if (!shared_->in.valid()) return err("the server's input is closed");
    std::size_t off = 0;
    while (off < line.size()) {
      ssize_t n = ::write(shared_->in.get(), line.data() + off, line.size() - off);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return err("failed to write to the server: " + core::os_error_text(errno));
      off += static_cast<std::size_t>(n);
    }
    return core::ok_status();
  }

  // The first call does the work; later ones, the destructor's included, return at `closed`.
  // Closing the input under the lock makes send() fail from here on. The stopping thread kills
  // before it waits, since a wait alone could last as long as the server runs.
  void close() override {
    std::unique_ptr<core::ChildProcess> child;
    {
      std::lock_guard<std::mutex> lock(shared_->write_mu);
      if (shared_->closed) return;
      shared_->closed = true;
      shared_->in.reset();
      child = std::move(shared_->child);
    }
    if (!child) return;
    // The whole tree goes (npx leaves node children, a server may call
    // setsid); the wait for it happens off the caller's thread.
    std::thread([child = std::move(child)]() mutable {
      core::set_thread_name("mcp-stop");
      (void)core::kill_process_tree(*child->ref());
      (void)child->wait();
    }).detach();
  }

 private:
  struct Shared {
    std::mutex write_mu;
    UniqueFd in;
    bool closed = false;
    std::shared_ptr<core::ProcessRef> ref;
    std::unique_ptr<core::ChildProcess> child;
  };
  std::shared_ptr<Shared> shared_;
  UniqueFd out_, err_;
  std::shared_ptr<McpLogRing> log_;
};

}  // namespace

// A command that is not found is passed on as configured, so the failure is reported by the spawn
// and not here.
McpStdioLaunch mcp_stdio_launch(const McpStdioConfig& config, const std::filesystem::path& default_cwd) {
  McpStdioLaunch l;
  if (auto found = core::find_executable(config.command)) {
    l.program = core::utf8_sanitize(found->string());
  } else {
    l.program = config.command;
  }
  l.args = config.args;
  l.env_overrides = core::server_child_environment(config.env);
  l.cwd = config.cwd ? std::filesystem::path(*config.cwd) : default_cwd;
  return l;
}

core::Result<std::unique_ptr<McpTransport>> start_stdio_transport(const McpStdioLaunch& launch,
                                                                 std::shared_ptr<McpLogRing> log) {
  core::SpawnOptions o;
  o.program = launch.program;
  o.args = launch.args;
  o.env_overrides = launch.env_overrides;
  if (!launch.cwd.empty()) o.cwd = launch.cwd;
  o.in = core::Stdio::Pipe;
  o.out = core::Stdio::Pipe;
  o.err = core::Stdio::Pipe;
  o.new_process_group = true;
  o.die_with_app = true;
  auto child = core::spawn_process(o);
  if (!child) return err("failed to start: " + child.error());
  return std::unique_ptr<McpTransport>(std::make_unique<StdioTransport>(std::move(child).value(), std::move(log)));
}

}  // namespace qv::mcp
