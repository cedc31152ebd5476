#include "core/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <random>
#include <thread>

#include "core/process_internal.h"
#include "core/process_path.h"
#include "core/thread_name.h"

extern char** environ;

namespace qv::core {

std::string os_error_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

EnvList current_environment() {
  EnvList out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    out.emplace_back(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
  }
  return out;
}

bool ProcessRef::send_signal(int sig) const {
  return ::syscall(SYS_pidfd_send_signal, pidfd_.get(), sig, nullptr, 0) == 0;
}

bool ProcessRef::alive() const {
  // A pidfd becomes readable when its process has ended.
  pollfd p{pidfd_.get(), POLLIN, 0};
  return ::poll(&p, 1, 0) == 0;
}

namespace detail {

OwnedChildren& owned_children() {
  static OwnedChildren* set = new OwnedChildren();
  return *set;
}

}  // namespace detail

ChildProcess::ChildProcess(std::shared_ptr<ProcessRef> ref, UniqueFd in, UniqueFd out, UniqueFd err,
                           bool dies_with_app)
    : ref_(std::move(ref)), in_(std::move(in)), out_(std::move(out)), err_(std::move(err)),
      dies_with_app_(dies_with_app) {}

ChildProcess::ChildProcess(ChildProcess&& o) noexcept
    : ref_(std::move(o.ref_)), in_(std::move(o.in_)), out_(std::move(o.out_)), err_(std::move(o.err_)),
      status_(o.status_), dies_with_app_(o.dies_with_app_), detached_(o.detached_) {
  o.status_ = ExitStatus{};  // the moved-from object owns nothing to reap
}

ChildProcess& ChildProcess::operator=(ChildProcess&& o) noexcept {
  if (this != &o) {
    ref_ = std::move(o.ref_);
    in_ = std::move(o.in_);
    out_ = std::move(o.out_);
    err_ = std::move(o.err_);
    status_ = o.status_;
    dies_with_app_ = o.dies_with_app_;
    detached_ = o.detached_;
    o.status_ = ExitStatus{};
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  if (ref_ && !status_ && !detached_) {
    ref_->send_signal(SIGKILL);
    (void)reap(true);
  }
}

Status ChildProcess::detach() {
  if (!ref_ || status_) return err("the process has already been waited for");
  if (detached_) return ok_status();
  if (dies_with_app_) return err("a process started to die with the app cannot be detached");
  auto& owned = detail::owned_children();
  {
    std::lock_guard<std::mutex> lock(owned.mu);
    owned.pids.erase(ref_->pid());
    owned.refs.erase(ref_->pid());
    owned.detached_tokens.insert(ref_->tree_token());
  }
  // Known to the reaper at once, so its end is collected even before the
  // reaper's next look at the process's environment.
  detail::note_adopted(ref_->pid(), ref_->start_time());
  detached_ = true;
  return ok_status();
}

Result<std::optional<ExitStatus>> ChildProcess::reap(bool block) {
  if (status_) return std::optional<ExitStatus>(*status_);
  if (detached_) return err("the process was detached");
  siginfo_t info{};
  int flags = WEXITED | (block ? 0 : WNOHANG);
  for (;;) {
    info.si_pid = 0;
    if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(ref_->pidfd()), &info, flags) == 0) break;
    if (errno == EINTR) continue;
    return err(os_error_text(errno));
  }
  if (info.si_pid == 0) return std::optional<ExitStatus>();
  ExitStatus st;
  if (info.si_code == CLD_EXITED) {
    st.code = info.si_status;
  } else {
    st.signal = info.si_status;
  }
  status_ = st;
  detail::owned_children().remove(ref_->pid());
  return std::optional<ExitStatus>(st);
}

Result<std::optional<ExitStatus>> ChildProcess::try_wait() { return reap(false); }

Result<ExitStatus> ChildProcess::wait() {
  auto r = reap(true);
  if (!r) return err(std::move(r).error());
  return **r;
}

Result<std::optional<ExitStatus>> ChildProcess::wait_for(std::chrono::milliseconds timeout) {
  if (status_) return std::optional<ExitStatus>(*status_);
  pollfd p{ref_->pidfd(), POLLIN, 0};
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() < 0) left = std::chrono::milliseconds(0);
    int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n > 0) return reap(true);
    if (n == 0) return reap(false);
    if (errno != EINTR) return err(os_error_text(errno));
  }
}

namespace {

constexpr unsigned kCloseRangeCloexec = 1U << 2;

std::string new_tree_token() {
  static std::mutex mu;
  static std::mt19937_64 rng{std::random_device{}()};
  std::lock_guard<std::mutex> lock(mu);
  char buf[33];
  std::snprintf(buf, sizeof buf, "%016llx%016llx", static_cast<unsigned long long>(rng()),
                static_cast<unsigned long long>(rng()));
  return buf;
}

std::optional<std::string> env_lookup(const EnvList& env, std::string_view name) {
  for (const auto& [k, v] : env) {
    if (k == name) return v;
  }
  return std::nullopt;
}


// Everything the child needs, prepared before the clone so that the child
// only makes system calls.
struct Prepared {
  std::string path;
  std::vector<std::string> argv_store, env_store;
  std::vector<char*> argv, envp;
  std::string cwd;
  bool has_cwd = false;
};

// The kernel's signal set, which has room for every signal including the
// ones the C library keeps for itself and refuses to block on request.
constexpr std::size_t kKernelSigsetBytes = _NSIG / 8;
using KernelSigset = std::array<unsigned char, kKernelSigsetBytes>;

int set_signal_mask(const KernelSigset& set, KernelSigset* old) {
  return static_cast<int>(::syscall(SYS_rt_sigprocmask, SIG_SETMASK, set.data(), old ? old->data() : nullptr,
                                    kKernelSigsetBytes));
}

// What the child reads, and the slot where it leaves the errno of a failed
// step. The child shares this process's memory until it execs, so it works
// on these (and on nothing else of the parent's) in place.
struct ChildArgs {
  const SpawnOptions* opts;
  const Prepared* prepared;
  int in_fd, out_fd, err_fd;
  pid_t parent;
  int error;  // 0 unless a step before the exec failed
};

// The child runs on a stack of its own, with a guard page below it; the
// parent's stack stays untouched while the parent waits in the clone.
class ChildStack {
 public:
  static constexpr std::size_t kSize = 64u << 10;
  ChildStack() {
    std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    len_ = kSize + page;
    void* m = ::mmap(nullptr, len_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK | MAP_NORESERVE,
                     -1, 0);
    if (m == MAP_FAILED) return;
    if (::mprotect(m, page, PROT_NONE) != 0) {
      int e = errno;
      ::munmap(m, len_);
      errno = e;
      return;
    }
    base_ = static_cast<char*>(m);
  }
  ~ChildStack() {
    if (base_) ::munmap(base_, len_);
  }
  ChildStack(const ChildStack&) = delete;
  ChildStack& operator=(const ChildStack&) = delete;
  bool ok() const { return base_ != nullptr; }
  void* top() const { return base_ + len_; }  // the stack grows down on every supported machine

 private:
  char* base_ = nullptr;
  std::size_t len_ = 0;
};

// Everything from here to the exec runs in the child while it shares the
// parent's memory and the parent thread waits: only system calls, no
// allocation, no locks, and a failure is a value left in `a->error`.
[[noreturn]] void child_fail(ChildArgs* a, int e) {
  a->error = e;
  ::_exit(127);
}

// Puts `fd` at `target` for the exec. A descriptor that already sits there
// only loses its close-on-exec flag (dup2 onto itself would leave it set).
bool install_fd(int fd, int target) {
  if (fd < 0) return true;
  if (fd != target) return ::dup2(fd, target) >= 0;
  int flags = ::fcntl(fd, F_GETFD);
  return flags >= 0 && ::fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC) == 0;
}

int child_main(void* arg) {
  auto* a = static_cast<ChildArgs*>(arg);
  const SpawnOptions& o = *a->opts;
  const Prepared& p = *a->prepared;
  // Every signal is blocked here (the parent blocked them for the clone), so
  // no handler of the parent's runs on shared memory. Dispositions set to
  // "ignore" survive exec; children expect defaults.
  // The raw call, because the C library's wrapper refuses its own internal
  // signals, and an "ignore" inherited for one of those would survive too.
  struct KernelSigaction {
    void* handler;  // null is SIG_DFL
    unsigned long flags;
    void* restorer;
    unsigned long mask;
  } dfl{};
  for (int s = 1; s < NSIG; ++s) {
    if (s == SIGKILL || s == SIGSTOP) continue;
    ::syscall(SYS_rt_sigaction, s, &dfl, nullptr, sizeof(dfl.mask));
  }

  int in_fd = a->in_fd, out_fd = a->out_fd, err_fd = a->err_fd;
  if (o.controlling_tty >= 0) {
    if (::setsid() < 0) child_fail(a, errno);
    if (::ioctl(o.controlling_tty, TIOCSCTTY, 0) < 0) child_fail(a, errno);
    in_fd = out_fd = err_fd = o.controlling_tty;
  } else if (o.new_session) {
    if (::setsid() < 0) child_fail(a, errno);
  } else if (o.new_process_group) {
    if (::setpgid(0, 0) < 0) child_fail(a, errno);
  }
  if (o.die_with_app) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != a->parent) ::_exit(127);
  }
  // A source among 0-2 that is not in its own place would be overwritten by
  // an earlier dup2 (possible when this process runs with standard streams
  // closed): move it out of the way first.
  int fds[3] = {in_fd, out_fd, err_fd};
  for (int target = 0; target < 3; ++target) {
    int& fd = fds[target];
    if (fd >= 0 && fd <= 2 && fd != target) {
      fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
      if (fd < 0) child_fail(a, errno);
    }
  }
  for (int target = 0; target < 3; ++target) {
    if (!install_fd(fds[target], target)) child_fail(a, errno);
  }
  if (p.has_cwd && ::chdir(p.cwd.c_str()) < 0) child_fail(a, errno);
  ::syscall(SYS_close_range, 3U, ~0U, kCloseRangeCloexec);
  KernelSigset none{};
  set_signal_mask(none, nullptr);
  ::execve(p.path.c_str(), p.argv.data(), p.envp.data());
  child_fail(a, errno);
}

Result<ChildProcess> spawn_here(const SpawnOptions& o) {
  init_process_facility();
  Prepared p;
  EnvList env = o.env ? *o.env : current_environment();
  for (const auto& [k, v] : o.env_overrides) env_set(env, k, v);
  std::string token = new_tree_token();
  env_set(env, kTreeTokenVar, token);

  if (o.program.find('/') != std::string::npos) {
    p.path = o.program;
  } else {
    auto found = find_executable_on(o.program, env_lookup(env, "PATH"));
    if (!found) return err(os_error_text(ENOENT));
    p.path = found->string();
  }
  p.argv_store.push_back(o.program);
  for (const auto& a : o.args) p.argv_store.push_back(a);
  for (const auto& [k, v] : env) p.env_store.push_back(k + "=" + v);
  for (auto& s : p.argv_store) p.argv.push_back(s.data());
  p.argv.push_back(nullptr);
  for (auto& s : p.env_store) p.envp.push_back(s.data());
  p.envp.push_back(nullptr);
  if (o.cwd) {
    p.cwd = o.cwd->string();
    p.has_cwd = true;
  }

  UniqueFd parent_in, parent_out, parent_err, child_in, child_out, child_err, null_fd;
  auto make_pipe = [](UniqueFd& read_end, UniqueFd& write_end) -> bool {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read_end.reset(fds[0]);
    write_end.reset(fds[1]);
    return true;
  };
  auto need_null = o.in == Stdio::Null || o.out == Stdio::Null || o.err == Stdio::Null;
  if (need_null) {
    null_fd.reset(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!null_fd) return err(os_error_text(errno));
  }
  int in_fd = -1, out_fd = -1, err_fd = -1;
  if (o.controlling_tty < 0) {
    if (o.in == Stdio::Pipe) {
      if (!make_pipe(child_in, parent_in)) return err(os_error_text(errno));
      in_fd = child_in.get();
    } else if (o.in == Stdio::Null) {
      in_fd = null_fd.get();
    }
    if (o.out == Stdio::Pipe) {
      if (!make_pipe(parent_out, child_out)) return err(os_error_text(errno));
      out_fd = child_out.get();
    } else if (o.out == Stdio::Null) {
      out_fd = null_fd.get();
    }
    if (o.err == Stdio::Pipe) {
      if (!make_pipe(parent_err, child_err)) return err(os_error_text(errno));
      err_fd = child_err.get();
    } else if (o.err == Stdio::Null) {
      err_fd = null_fd.get();
    }
  }
  ChildStack stack;
  if (!stack.ok()) return err(os_error_text(errno));
  ChildArgs args{&o, &p, in_fd, out_fd, err_fd, ::getpid(), 0};

  // The child shares this process's memory until its exec (CLONE_VM), and
  // this thread sleeps until then (CLONE_VFORK): no copy of the address
  // space, whatever its size. All signals stay blocked across the clone so
  // that no handler runs in the child before it has reset them.
  KernelSigset all, old{};
  all.fill(0xff);
  int pidfd = -1;
  auto& owned = detail::owned_children();
  pid_t pid;
  int clone_errno = 0;
  {
    // The reaper must never see this child before it is known as owned.
    std::lock_guard<std::mutex> lock(owned.mu);
    set_signal_mask(all, &old);
    pid = ::clone(child_main, stack.top(), CLONE_VM | CLONE_VFORK | CLONE_PIDFD | SIGCHLD, &args, &pidfd);
    clone_errno = errno;
    set_signal_mask(old, nullptr);
    if (pid < 0) return err(os_error_text(clone_errno));
    owned.pids.insert(pid);
  }
  auto stat = detail::read_proc_stat(pid);
  auto ref = std::make_shared<ProcessRef>(pid, UniqueFd(pidfd), token, stat ? stat->start_time : 0);
  {
    std::lock_guard<std::mutex> lock(owned.mu);
    if (owned.pids.count(pid)) owned.refs[pid] = ref;
  }
  ChildProcess child(ref, std::move(parent_in), std::move(parent_out), std::move(parent_err), o.die_with_app);
  if (args.error != 0) {
    (void)child.wait();
    return err(os_error_text(args.error));
  }
  return child;
}

// One long-lived thread for children that must die with the application.
class Spawner {
 public:
  static Spawner& instance() {
    static Spawner* s = new Spawner();
    return *s;
  }
  Result<ChildProcess> run(const SpawnOptions& o) {
    std::optional<Result<ChildProcess>> result;
    std::mutex done_mu;
    std::condition_variable done_cv;
    {
      std::lock_guard<std::mutex> lock(mu_);
      queue_.push_back([&] {
        auto r = spawn_here(o);
        std::lock_guard<std::mutex> l(done_mu);
        result.emplace(std::move(r));
        done_cv.notify_one();
      });
    }
    cv_.notify_one();
    std::unique_lock<std::mutex> l(done_mu);
    done_cv.wait(l, [&] { return result.has_value(); });
    return std::move(*result);
  }

 private:
  Spawner() {
    spawn_named_thread("process-spawner", [this] { loop(); }).detach();
  }
  void loop() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait(lock, [&] { return !queue_.empty(); });
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      job();
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
};

}  // namespace

void env_set(EnvList& env, const std::string& name, std::string value) {
  for (auto& [k, v] : env) {
    if (k == name) {
      v = std::move(value);
      return;
    }
  }
  env.emplace_back(name, std::move(value));
}

Result<ChildProcess> spawn_process(const SpawnOptions& opts) {
  if (opts.die_with_app) return Spawner::instance().run(opts);
  return spawn_here(opts);
}

}  // namespace qv::core
