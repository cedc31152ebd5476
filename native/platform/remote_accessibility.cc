#include "platform/remote_accessibility.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <thread>

#include "core/process.h"
#include "core/process_reader.h"
#include "core/thread_name.h"
#include "platform/ax_helper.h"

namespace qv::platform {
namespace {

namespace json = core::json;
using ax_wire::HandleId;
using ax_wire::Op;
using ax_wire::Request;
using Clock = std::chrono::steady_clock;

constexpr const char* kStoppedText = "The accessibility helper stopped";
constexpr const char* kGoneText =
    "the element is gone (the accessibility helper was restarted since it was read)";
constexpr std::size_t kLogLineBytes = 2000;

std::string self_exe() {
  std::string buf(PATH_MAX, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n <= 0) return "/proc/self/exe";
  buf.resize(static_cast<std::size_t>(n));
  return buf;
}

std::string duration_text(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
}

int millis_left(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

void set_nonblocking(int fd) {
  const int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0) ::fcntl(fd, F_SETFL, fl | O_NONBLOCK);
}

enum class Io { Done, Closed, TimedOut, Failed };

// Writes all of `bytes` before `deadline`. SIGPIPE is held back on this
// thread meanwhile, and one that the write raised is taken back before it is
// let through, so a helper that died gives EPIPE here instead of ending the
// app; the calling thread's signal mask is left as it was.
Io write_before(int fd, std::string_view bytes, Clock::time_point deadline) {
  sigset_t pipe_only, old;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
  sigset_t pending;
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  Io result = Io::Done;
  std::size_t off = 0;
  while (off < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n > 0) {
      off += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      const int wait = millis_left(deadline);
      if (wait == 0) {
        result = Io::TimedOut;
        break;
      }
      pollfd p{fd, POLLOUT, 0};
      (void)::poll(&p, 1, wait);
      continue;
    }
    result = n < 0 && errno == EPIPE ? Io::Closed : Io::Failed;
    break;
  }
  if (!was_pending) {
    sigpending(&pending);
    if (sigismember(&pending, SIGPIPE) == 1) {
      const timespec zero{0, 0};
      (void)::sigtimedwait(&pipe_only, nullptr, &zero);
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return result;
}

// One element's object in the helper: its number there, and the helper
// that keeps it, which is told when the element is dropped.
struct RemoteHandle {
  HandleId id = 0;
  std::weak_ptr<RemoteAccessibility::Session> session;
  ~RemoteHandle();
};

}  // namespace

// One started helper and its pipes.
class RemoteAccessibility::Session : public std::enable_shared_from_this<Session> {
 public:
  static core::Result<std::shared_ptr<Session>> start(const RemoteAccessibilityOptions& options) {
    core::SpawnOptions o;
    if (options.command.empty()) {
      o.program = self_exe();
      o.args = {kAccessibilityHelperSubcommand};
    } else {
      o.program = options.command.front();
      o.args.assign(options.command.begin() + 1, options.command.end());
    }
    // The helper runs no toolkit; should one load anyway, it must not put
    // the helper on the bus as an application of its own.
    o.env_overrides = {{"NO_AT_BRIDGE", "1"}};
    o.in = core::Stdio::Pipe;
    o.out = core::Stdio::Pipe;
    o.err = core::Stdio::Pipe;
    o.die_with_app = true;
    auto child = core::spawn_process(o);
    if (!child) return core::err("The accessibility helper could not be started: " + child.error());
    int stop[2];
    if (::pipe2(stop, O_CLOEXEC) != 0)
      return core::err("The accessibility helper could not be started: " + core::os_error_text(errno));
    return std::shared_ptr<Session>(
        new Session(std::move(child).value(), core::UniqueFd(stop[0]), core::UniqueFd(stop[1])));
  }

  ~Session() {
    // The end of its input ends the helper; one that hangs is ended.
    in_.reset();
    auto ended = child_.wait_for(std::chrono::milliseconds(500));
    if (!ended || !*ended) {
      (void)core::kill_process_tree(*child_.ref());
      (void)child_.wait_for(std::chrono::milliseconds(2000));
    }
    // The log reader stops even when something still holds the pipe.
    (void)!::write(stop_write_.get(), "x", 1);
    if (log_.joinable()) log_.join();
  }

  pid_t pid() const { return child_.pid(); }

  void release(HandleId id) {
    std::lock_guard lock(release_mu_);
    released_.push_back(id);
  }

  ax_wire::HandleFor handle_for() {
    return [weak = weak_from_this()](HandleId id) -> std::shared_ptr<const void> {
      auto h = std::make_shared<RemoteHandle>();
      h->id = id;
      h->session = weak;
      return h;
    };
  }

  // Sends one request and reads its answer. An error means the helper is
  // of no further use (it stopped, timed out or went out of step) and has
  // been ended.
  core::Result<ax_wire::Answer> exchange(Request request, std::chrono::milliseconds limit) {
    {
      std::lock_guard lock(release_mu_);
      request.release.swap(released_);
    }
    const auto deadline = Clock::now() + limit;
    const std::string text = ax_wire::request_text(request);
    if (text.size() > ax_wire::kMaxFrameBytes) {
      // The helper never saw it: it stays usable, the numbers are sent again.
      std::lock_guard lock(release_mu_);
      released_.insert(released_.end(), request.release.begin(), request.release.end());
      return ax_wire::Answer{
          "the request is larger than " + std::to_string(ax_wire::kMaxFrameBytes >> 20) + " MiB", nullptr};
    }
    switch (write_before(in_.get(), ax_wire::frame(text), deadline)) {
      case Io::Done: break;
      case Io::TimedOut: return timed_out(limit);
      case Io::Closed:
      case Io::Failed: return stopped();
    }
    std::string buf(65536, '\0');
    for (;;) {
      if (auto payload = reader_.next()) {
        if (reader_.partial()) return out_of_step("more bytes followed the answer");
        auto answer = ax_wire::parse_answer(*payload);
        if (!answer) return out_of_step(answer.error());
        return answer;
      }
      const int wait = millis_left(deadline);
      if (wait == 0) return timed_out(limit);
      pollfd p{out_.get(), POLLIN, 0};
      const int r = ::poll(&p, 1, wait);
      if (r < 0 && errno != EINTR) return stopped();
      if (r <= 0) continue;
      const ssize_t n = ::read(out_.get(), buf.data(), buf.size());
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) return stopped();
      if (auto st = reader_.feed(std::string_view(buf.data(), static_cast<std::size_t>(n))); !st) {
        return out_of_step(st.error());
      }
    }
  }

 private:
  Session(core::ChildProcess child, core::UniqueFd stop_read, core::UniqueFd stop_write)
      : child_(std::move(child)), stop_read_(std::move(stop_read)), stop_write_(std::move(stop_write)) {
    in_ = child_.take_stdin();
    out_ = child_.take_stdout();
    err_ = child_.take_stderr();
    set_nonblocking(in_.get());
    set_nonblocking(out_.get());
    // What the helper prints goes to the app's log, line by line and
    // marked as its own. It never prints what it read from applications.
    log_ = core::spawn_named_thread("qv-atspi-log", [fd = err_.get(), stop = stop_read_.get()] {
      core::LineSplitter lines;
      const auto print = [](std::string line) {
        if (line.size() > kLogLineBytes) line.resize(kLogLineBytes);
        std::fprintf(stderr, "[accessibility] %s\n", line.c_str());
      };
      (void)core::read_pipe(
          fd, 0, [&](std::string chunk) { lines.feed(chunk, print); }, stop);
      lines.finish(print);
    });
  }

  core::Err end(std::string text) {
    (void)core::kill_process_tree(*child_.ref());
    return core::err(std::move(text));
  }

  core::Err timed_out(std::chrono::milliseconds limit) {
    return end("The accessibility helper did not answer within " + duration_text(limit) + " and was stopped");
  }

  core::Err out_of_step(const std::string& why) {
    return end("The accessibility helper sent a malformed answer (" + why + ") and was stopped");
  }

  // Its pipes closed: the helper ended or is ending; its status says how.
  core::Err stopped() {
    auto status = child_.wait_for(std::chrono::milliseconds(2000));
    if (status && *status) {
      const core::ExitStatus s = **status;
      if (s.signal)
        return core::err(std::string(kStoppedText) + " (killed by signal " + std::to_string(s.signal) + ")");
      return core::err(std::string(kStoppedText) + " (exit code " + std::to_string(s.code) + ")");
    }
    return end(kStoppedText);
  }

  core::ChildProcess child_;
  core::UniqueFd in_, out_, err_;
  core::UniqueFd stop_read_, stop_write_;
  std::thread log_;
  ax_wire::FrameReader reader_;
  std::mutex release_mu_;
  std::vector<HandleId> released_;
};

namespace {

RemoteHandle::~RemoteHandle() {
  if (auto s = session.lock()) s->release(id);
}

}  // namespace

RemoteAccessibility::RemoteAccessibility(RemoteAccessibilityOptions options) : options_(std::move(options)) {}

RemoteAccessibility::~RemoteAccessibility() {
  std::lock_guard lock(mu_);
  session_.reset();
}

std::optional<pid_t> RemoteAccessibility::helper_pid() {
  std::lock_guard lock(mu_);
  if (!session_) return std::nullopt;
  return session_->pid();
}

core::Result<json::value> RemoteAccessibility::call_locked(Request request) {
  if (!session_) {
    auto s = Session::start(options_);
    if (!s) return core::err(s.error());
    session_ = std::move(*s);
  }
  auto answer = session_->exchange(std::move(request), options_.request_timeout);
  if (!answer) {
    std::fprintf(stderr, "[accessibility] %s\n", answer.error().c_str());
    session_.reset();
    return core::err(answer.error());
  }
  if (answer->error) return core::err(std::move(*answer->error));
  return std::move(answer->result);
}

core::Result<json::value> RemoteAccessibility::call(Request request) {
  std::lock_guard lock(mu_);
  return call_locked(std::move(request));
}

core::Result<HandleId> RemoteAccessibility::element_id(const AxElement& element) {
  auto h = std::static_pointer_cast<const RemoteHandle>(element.handle);
  if (!h) return core::err("the element has no live object");
  if (!session_ || h->session.lock() != session_) return core::err(kGoneText);
  return h->id;
}

void RemoteAccessibility::begin_command() {
  std::lock_guard lock(mu_);
  // A helper that is not running has nothing cached. One found stopped here
  // is started again by the command's first read.
  if (!session_) return;
  Request r;
  r.op = Op::BeginCommand;
  (void)call_locked(std::move(r));
}

core::Result<std::vector<AxApp>> RemoteAccessibility::running_apps() {
  std::lock_guard lock(mu_);
  Request r;
  r.op = Op::RunningApps;
  auto v = call_locked(std::move(r));
  if (!v) return core::err(v.error());
  auto apps = ax_wire::apps_from_json(*v, session_->handle_for());
  if (!apps) return core::err("The accessibility helper sent a malformed answer (" + apps.error() + ")");
  return apps;
}

core::Result<AxApp> RemoteAccessibility::app_by_pid(std::uint32_t pid) {
  std::lock_guard lock(mu_);
  Request r;
  r.op = Op::AppByPid;
  r.pid = pid;
  auto v = call_locked(std::move(r));
  if (!v) return core::err(v.error());
  auto app = ax_wire::app_from_json(*v, session_->handle_for());
  if (!app) return core::err("The accessibility helper sent a malformed answer (" + app.error() + ")");
  return app;
}

core::Result<AxApp> RemoteAccessibility::focused_app() {
  std::lock_guard lock(mu_);
  Request r;
  r.op = Op::FocusedApp;
  auto v = call_locked(std::move(r));
  if (!v) return core::err(v.error());
  auto app = ax_wire::app_from_json(*v, session_->handle_for());
  if (!app) return core::err("The accessibility helper sent a malformed answer (" + app.error() + ")");
  return app;
}

core::Result<std::vector<AxElement>> RemoteAccessibility::element_children(const AxElement& element) {
  std::lock_guard lock(mu_);
  auto id = element_id(element);
  if (!id) return core::err(id.error());
  Request r;
  r.op = Op::Children;
  r.element = *id;
  auto v = call_locked(std::move(r));
  if (!v) return core::err(v.error());
  auto kids = ax_wire::elements_from_json(*v, session_->handle_for());
  if (!kids) return core::err("The accessibility helper sent a malformed answer (" + kids.error() + ")");
  return kids;
}

core::Result<AxElement> RemoteAccessibility::reread(const AxElement& element) {
  std::lock_guard lock(mu_);
  auto id = element_id(element);
  if (!id) return core::err(id.error());
  Request r;
  r.op = Op::Reread;
  r.element = *id;
  auto v = call_locked(std::move(r));
  if (!v) return core::err(v.error());
  auto e = ax_wire::element_from_json(*v, session_->handle_for());
  if (!e) return core::err("The accessibility helper sent a malformed answer (" + e.error() + ")");
  return e;
}

core::Status RemoteAccessibility::act(const AxElement& element, AxAction action, std::string_view value) {
  std::lock_guard lock(mu_);
  auto id = element_id(element);
  if (!id) return core::err(id.error());
  Request r;
  r.op = Op::Act;
  r.element = *id;
  r.action = action;
  r.value = std::string(value);
  r.expanded = element.states.expanded.value_or(false);
  auto v = call_locked(std::move(r));
  if (!v) return core::err(v.error());
  return core::ok_status();
}

std::optional<bool> RemoteAccessibility::enabled() {
  Request r;
  r.op = Op::Enabled;
  auto v = call(std::move(r));
  // The interface has no room for the reason; the helper's failure was
  // logged, and the switch cannot be read.
  if (!v || !v->is_bool()) return std::nullopt;
  return v->get_bool();
}

core::Status RemoteAccessibility::set_enabled(bool on) {
  Request r;
  r.op = Op::SetEnabled;
  r.on = on;
  auto v = call(std::move(r));
  if (!v) return core::err(v.error());
  return core::ok_status();
}

}  // namespace qv::platform
