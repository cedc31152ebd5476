#include "core/panic_report.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <tuple>
#include <utility>

#include "core/thread_name.h"

namespace qv::core {
namespace {

constexpr std::string_view kProduct = "quorvik";
constexpr std::string_view kVersion = "1.5.1";
#if defined(__x86_64__)
constexpr std::string_view kArchitecture = "x86_64";
#elif defined(__aarch64__)
constexpr std::string_view kArchitecture = "aarch64";
#else
constexpr std::string_view kArchitecture = "unknown";
#endif

constexpr off_t kMaxLogSize = 1048576;
constexpr std::string_view kFallbackFileName = "quorvik-panic.log";

// ---- record text (async-signal-safe) ----

// Appends into a caller-owned buffer and counts what did not fit, so the
// same code sizes a heap string and fills a fixed stack buffer.
class RecordWriter {
 public:
  RecordWriter(char* buffer, std::size_t capacity) : buffer_(buffer), capacity_(capacity) {}

  void put(std::string_view text) {
    for (char c : text) {
      if (size_ < capacity_) buffer_[size_] = c;
      ++size_;
    }
  }

  void put_number(std::uint64_t value, int width) {
    char digits[20];
    int count = 0;
    do {
      digits[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    for (int i = count; i < width; ++i) put("0");
    while (count > 0) put(std::string_view(&digits[--count], 1));
  }

  std::size_t size() const { return size_; }                          // needed
  std::size_t written() const { return std::min(size_, capacity_); }  // kept

 private:
  char* buffer_;
  std::size_t capacity_;
  std::size_t size_ = 0;
};

struct CivilTime {
  std::uint64_t year, month, day, hour, minute, second;
};

// Proleptic Gregorian date from days since 1970-01-01 (days >= 0).
CivilTime civil_from_seconds(std::time_t secs) {
  std::uint64_t s = secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
  std::uint64_t days = s / 86400;
  std::uint64_t rest = s % 86400;
  // Shift the epoch to 0000-03-01 so leap days fall at the end of an era year.
  std::uint64_t z = days + 719468;
  std::uint64_t era = z / 146097;
  std::uint64_t doe = z - era * 146097;
  std::uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::uint64_t mp = (5 * doy + 2) / 153;
  std::uint64_t day = doy - (153 * mp + 2) / 5 + 1;
  std::uint64_t month = mp < 10 ? mp + 3 : mp - 9;
  std::uint64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day, rest / 3600, rest % 3600 / 60, rest % 60};
}

void compose_record(RecordWriter& out, std::time_t secs, std::string_view thread,
                    std::string_view location, std::string_view message) {
  CivilTime t = civil_from_seconds(secs);
  out.put("==== ");
  out.put_number(t.year, 4);
  out.put("-");
  out.put_number(t.month, 2);
  out.put("-");
  out.put_number(t.day, 2);
  out.put(" ");
  out.put_number(t.hour, 2);
  out.put(":");
  out.put_number(t.minute, 2);
  out.put(":");
  out.put_number(t.second, 2);
  out.put(" UTC | ");
  out.put(kProduct);
  out.put(" ");
  out.put(kVersion);
  out.put(" | ");
  out.put(kArchitecture);
  out.put(" ====\nthread:   ");
  out.put(thread);
  out.put("\nlocation: ");
  out.put(location);
  out.put("\nmessage:  ");
  out.put(message);
  out.put("\n\n");
}

std::time_t now_seconds() {
  timespec ts{};
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return 0;
  return ts.tv_sec;
}

// ---- log file (async-signal-safe) ----

// A path cell written once by ordinary code and read from signal handlers:
// fixed storage, published by an atomic state.
class PathCell {
 public:
  // False when already set (or being set) or when the path does not fit.
  bool set(std::string_view path) {
    if (path.empty() || path.size() >= sizeof(text_) ||
        path.find('\0') != std::string_view::npos) {
      return false;
    }
    int expected = kEmpty;
    if (!state_.compare_exchange_strong(expected, kWriting, std::memory_order_acq_rel)) {
      return false;
    }
    std::memcpy(text_, path.data(), path.size());
    text_[path.size()] = '\0';
    state_.store(kReady, std::memory_order_release);
    return true;
  }

  const char* get() const {
    return state_.load(std::memory_order_acquire) == kReady ? text_ : nullptr;
  }

 private:
  static constexpr int kEmpty = 0, kWriting = 1, kReady = 2;
  std::atomic<int> state_{kEmpty};
  char text_[PATH_MAX] = {};
};

static_assert(std::atomic<int>::is_always_lock_free);

PathCell g_log_path;       // set by the setup hook
PathCell g_fallback_path;  // chosen before the first record can be written

const char* current_log_path() {
  const char* path = g_log_path.get();
  return path != nullptr ? path : g_fallback_path.get();
}

void write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Never follows a link at the path and never writes into a file that is not
// a regular file of ours, so a planted name in a shared folder cannot redirect
// the record. Oversized logs start over.
void append_record(const char* path, const char* data, std::size_t size) {
  int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
                0600);
  if (fd < 0) return;
  struct stat st{};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid()) {
    if (st.st_size > kMaxLogSize && ftruncate(fd, 0) != 0) {
      // Could not start over: appending still keeps the record.
    }
    write_all(fd, data, size);
  }
  close(fd);
}

void ensure_fallback_path() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::filesystem::path path =
        panic_fallback_log_path(std::getenv("XDG_RUNTIME_DIR"), std::getenv("TMPDIR"), "/tmp");
    g_fallback_path.set(path.native());
  });
}

// ---- exception payloads ----

std::pair<std::string, std::string> describe_exception(std::exception_ptr error) {
  std::string unknown(kUnknownLocation);
  if (!error) return {std::string(kNonStringPayload), unknown};
  try {
    std::rethrow_exception(error);
  } catch (const PanicError& e) {
    return {e.what(), e.location_text()};
  } catch (const std::exception& e) {
    return {e.what(), unknown};
  } catch (const std::string& text) {
    return {text, unknown};
  } catch (const char* text) {
    return {text != nullptr ? text : std::string(kNonStringPayload), unknown};
  } catch (...) {
    return {std::string(kNonStringPayload), unknown};
  }
}

void print_panic_message(std::string_view location, std::string_view message) {
  std::string text;
  text.append("thread '").append(current_thread_name()).append("' panicked at ");
  text.append(location).append(":\n").append(message).append("\n");
  write_all(STDERR_FILENO, text.data(), text.size());
}

// ---- terminate and fatal signals ----

std::terminate_handler g_kept_terminate = nullptr;
std::atomic<bool> g_in_terminate{false};
// The terminate handler has written the record of the abort that follows.
std::atomic<bool> g_abort_recorded{false};

[[noreturn]] void on_terminate() {
  if (!g_in_terminate.exchange(true)) {
    try {
      std::string message = "std::terminate called";
      std::string location(kUnknownLocation);
      if (std::exception_ptr active = std::current_exception()) {
        std::tie(message, location) = describe_exception(active);
      }
      write_panic_record(message, location);
    } catch (...) {
    }
    g_abort_recorded.store(true);
  }
  if (g_kept_terminate != nullptr) g_kept_terminate();
  std::abort();
}

struct FatalSignal {
  int number;
  std::string_view message;
  struct sigaction kept;
};

FatalSignal g_fatal_signals[] = {
    {SIGSEGV, "signal 11 (SIGSEGV)", {}}, {SIGBUS, "signal 7 (SIGBUS)", {}},
    {SIGFPE, "signal 8 (SIGFPE)", {}},    {SIGILL, "signal 4 (SIGILL)", {}},
    {SIGABRT, "signal 6 (SIGABRT)", {}},
};
static_assert(SIGSEGV == 11 && SIGBUS == 7 && SIGFPE == 8 && SIGILL == 4 && SIGABRT == 6);

void on_fatal_signal(int number, siginfo_t*, void*) {
  int saved_errno = errno;
  const FatalSignal* entry = nullptr;
  for (const FatalSignal& s : g_fatal_signals) {
    if (s.number == number) entry = &s;
  }
  if (entry != nullptr && !(number == SIGABRT && g_abort_recorded.load())) {
    if (const char* path = current_log_path()) {
      char buffer[1024];
      RecordWriter out(buffer, sizeof(buffer));
      compose_record(out, now_seconds(), current_thread_name(), kUnknownLocation, entry->message);
      append_record(path, buffer, out.written());
    }
  }
  // SA_RESETHAND has put back the default action; hand over to a handler
  // that was there before us instead, then let the signal take its course.
  if (entry != nullptr && (entry->kept.sa_flags & SA_SIGINFO ||
                           (entry->kept.sa_handler != SIG_DFL && entry->kept.sa_handler != SIG_IGN))) {
    sigaction(number, &entry->kept, nullptr);
  }
  raise(number);
  errno = saved_errno;
}

}  // namespace

std::string PanicError::location_text() const {
  std::string text = where_.file_name();
  text.append(":").append(std::to_string(where_.line()));
  text.append(":").append(std::to_string(where_.column()));
  return text;
}

std::string format_panic_record(std::time_t secs, std::string_view thread,
                                std::string_view location, std::string_view message) {
  RecordWriter sizing(nullptr, 0);
  compose_record(sizing, secs, thread, location, message);
  std::string record(sizing.size(), '\0');
  RecordWriter out(record.data(), record.size());
  compose_record(out, secs, thread, location, message);
  return record;
}

std::filesystem::path panic_fallback_log_path(const char* xdg_runtime_dir, const char* tmpdir,
                                              const std::filesystem::path& shared_tmp_root) {
  for (const char* dir : {xdg_runtime_dir, tmpdir}) {
    if (dir != nullptr && dir[0] == '/') return std::filesystem::path(dir) / kFallbackFileName;
  }
  // A shared temporary folder gets a folder of our own rather than a fixed
  // file name that anyone could plant first.
  std::filesystem::path folder = shared_tmp_root / ("quorvik-" + std::to_string(geteuid()));
  bool created = mkdir(folder.c_str(), 0700) == 0;
  if (!created && errno != EEXIST) return {};
  struct stat st{};
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return {};
  if (created) chmod(folder.c_str(), 0700);  // the umask may have taken our own bits
  return folder / kFallbackFileName;
}

void install_panic_report() {
  static std::once_flag once;
  std::call_once(once, [] {
    ensure_fallback_path();
    static AltSignalStack main_signal_stack;
    g_kept_terminate = std::set_terminate(on_terminate);
    for (FatalSignal& s : g_fatal_signals) {
      struct sigaction action{};
      action.sa_sigaction = on_fatal_signal;
      action.sa_flags = SA_SIGINFO | SA_RESETHAND | SA_ONSTACK;
      sigemptyset(&action.sa_mask);
      sigaction(s.number, &action, &s.kept);
    }
  });
}

void set_panic_log_path(const std::filesystem::path& path) { g_log_path.set(path.native()); }

void write_panic_record(std::string_view message, std::string_view location) {
  ensure_fallback_path();
  std::string record = format_panic_record(now_seconds(), current_thread_name(), location, message);
  if (const char* path = current_log_path()) append_record(path, record.data(), record.size());
}

void record_escaped_exception(std::exception_ptr error) {
  auto [message, location] = describe_exception(error);
  write_panic_record(message, location);
  print_panic_message(location, message);
}

AltSignalStack::AltSignalStack() {
  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;  // keep theirs
  long minimum = sysconf(_SC_MINSIGSTKSZ);
  std::size_t size = 64 * 1024 + static_cast<std::size_t>(minimum > 0 ? minimum : 0);
  memory_ = std::make_unique<char[]>(size);
  stack_t stack{};
  stack.ss_sp = memory_.get();
  stack.ss_size = size;
  installed_ = sigaltstack(&stack, nullptr) == 0;
  if (!installed_) memory_.reset();
}

AltSignalStack::~AltSignalStack() {
  if (!installed_) return;
  stack_t off{};
  off.ss_flags = SS_DISABLE;
  sigaltstack(&off, nullptr);
}

}  // namespace qv::core
