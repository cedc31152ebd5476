// The panic report: every fatal failure of the native half leaves a short
// plain-text record in a log file before the usual failure handling goes on.
//
// Covered failures: an exception escaping a thread started through
// `spawn_named_thread` or the body of `run_main_guarded` (thread_name.h),
// `std::terminate`, and the fatal signals SIGSEGV, SIGBUS, SIGFPE, SIGILL and
// SIGABRT. Records go to the path given to `set_panic_log_path`, or before
// that to "quorvik-panic.log" in the user's temporary folder.
#pragma once

#include <ctime>
#include <exception>
#include <filesystem>
#include <memory>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qv::core {

// Call first in main. Chooses the temporary-folder log path, installs the
// terminate handler and the fatal-signal handlers and gives the calling
// thread an alternate signal stack. Later calls do nothing.
void install_panic_report();

// Set-once: the first call wins, later calls are ignored. Safe while another
// thread (or a signal handler) is writing a record.
void set_panic_log_path(const std::filesystem::path& path);

// Writes one record for the calling thread to the current log file. Every
// file-system failure is swallowed.
void write_panic_record(std::string_view message, std::string_view location);

// For an exception that escaped a thread's entry: writes its record (the
// message of a text payload, else "<non-string payload>"; the location of a
// `PanicError`, else "<unknown location>") and prints the usual panic message
// on standard error.
void record_escaped_exception(std::exception_ptr error);

// The record text: five lines, the fifth empty. Times before 1970 count as
// 1970-01-01 00:00:00 UTC.
std::string format_panic_record(std::time_t secs, std::string_view thread,
                                std::string_view location, std::string_view message);

// Where records go while no log path is set: "quorvik-panic.log" in
// `xdg_runtime_dir`, else in `tmpdir` (each only when absolute), else in the
// per-user folder `shared_tmp_root`/quorvik-<uid>, which is created 0700 and
// must be a real folder owned by us. Empty when none qualifies.
std::filesystem::path panic_fallback_log_path(const char* xdg_runtime_dir, const char* tmpdir,
                                              const std::filesystem::path& shared_tmp_root);

inline constexpr std::string_view kUnknownLocation = "<unknown location>";
inline constexpr std::string_view kNonStringPayload = "<non-string payload>";

// An exception that carries the source location where it was raised, for
// code that wants the location in the panic record.
class PanicError : public std::runtime_error {
 public:
  explicit PanicError(const std::string& message,
                      std::source_location where = std::source_location::current())
      : std::runtime_error(message), where_(where) {}

  const std::source_location& where() const noexcept { return where_; }
  // "file:line:column"
  std::string location_text() const;

 private:
  std::source_location where_;
};

// Gives the calling thread an alternate signal stack, so a stack overflow can
// still be reported, and removes it again on destruction.
class AltSignalStack {
 public:
  AltSignalStack();
  ~AltSignalStack();
  AltSignalStack(const AltSignalStack&) = delete;
  AltSignalStack& operator=(const AltSignalStack&) = delete;

 private:
  std::unique_ptr<char[]> memory_;
  bool installed_ = false;
};

}  // namespace qv::core
