/*
 * Checks the panic report and thread names from the outside, mostly by letting a forked process
 * fail and then reading what it leaves behind. Record text, dates, folder choice and thread names
 * are tested inside the test process; cases that write a record go through run_child, which points
 * the environment at a fresh folder under /tmp and runs the body there. The parent judges by the
 * wait status, the files on disk and the captured standard error, since variables changed in the
 * child never come back. parse_log turns a log into records, so an unexpected extra or damaged
 * record fails the test as surely as a missing one.
 */
#include "core/panic_report.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/thread_name.h"

namespace qv::core {
namespace {

namespace fs = std::filesystem;

// The record's clock. time() reads the coarse clock, which can trail this one by a tick and
// so name the second before a record that was written after it.
std::time_t realtime_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec;
}

// A file that cannot be opened reads as an empty string, so a log that was never written parses to
// zero records and fails the size check of the caller.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const fs::path& path, const std::string& text) {
  // The temporary stream closes at the end of this statement, so the content is in place before a
  // child is forked or the owner is changed.
  std::ofstream(path, std::ios::binary) << text;
}

// The kernel's own name for the machine, used as an independent check on the compile-time
// kArchitecture; the two agree in x86_64 and aarch64 builds.
std::string machine_name() {
  utsname info{};
  uname(&info);
  return info.machine;
}

struct Record {
  // Decoded back to seconds since 1970, so it can be compared directly with realtime_seconds().
  std::time_t time;
  std::string architecture, thread, location, message;
};

// Parses a whole log; fails the test when any byte is outside the
// five-line record shape.
std::vector<Record> parse_log(const std::string& text) {
  // The product name and version are spelled out here, so a change of kProduct or kVersion must be
  // repeated in this pattern. Each field stops at a newline, which means a message of several
  // lines would not parse.
  static const std::regex kRecord(
      "==== (\\d{4})-(\\d{2})-(\\d{2}) (\\d{2}):(\\d{2}):(\\d{2}) UTC \\| quorvik 1\\.5\\.1 \\| "
      "(\\S+) ====\nthread:   ([^\n]*)\nlocation: ([^\n]*)\nmessage:  ([^\n]*)\n\n");
  std::vector<Record> records;
  auto begin = text.cbegin();
  std::smatch m;
  while (begin != text.cend()) {
    // match_continuous ties the match to begin. Without it the search would skip over stray bytes
    // to the next header and hide them.
    if (!std::regex_search(begin, text.cend(), m, kRecord, std::regex_constants::match_continuous)) {
      ADD_FAILURE() << "not a panic record at: " << std::string(begin, text.cend());
      break;
    }
    std::tm tm{};
    // tm counts years from 1900 and months from 0, so 2024-02 becomes 124 and 1. timegm below
    // reads the fields as UTC; mktime would shift them by the local time zone.
    tm.tm_year = std::stoi(m[1]) - 1900;
    tm.tm_mon = std::stoi(m[2]) - 1;
    tm.tm_mday = std::stoi(m[3]);
    tm.tm_hour = std::stoi(m[4]);
    tm.tm_min = std::stoi(m[5]);
    tm.tm_sec = std::stoi(m[6]);
    records.push_back({timegm(&tm), m[7], m[8], m[9], m[10]});
    begin = m[0].second;
  }
  return records;
}

struct ChildOutcome {
  // The raw value from waitpid; decode it with exit_code or term_signal before comparing.
  int status = 0;
  std::string standard_error;
};

// Every case runs in a child process: the report is process-wide and
// set-once, and several cases end the process on purpose.
class PanicReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this must be a writable array and root_ can
    // be taken from it only after the call.
    char pattern[] = "/tmp/qv-panic-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    // Only the home and runtime folders are made. The parent of app_log() stays missing on
    // purpose: cases that need it create it, and MissingLogFolderLosesTheRecordSilently depends on
    // its absence.
    fs::create_directories(home());
    fs::create_directories(runtime_dir());
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path home() const { return root_ / "home"; }
  fs::path runtime_dir() const { return root_ / "run"; }
  // The path panic_fallback_log_path arrives at once run_child has set XDG_RUNTIME_DIR to
  // runtime_dir().
  fs::path fallback_log() const { return runtime_dir() / "quorvik-panic.log"; }
  fs::path app_log() const { return home() / ".quorvik" / "logs" / "panic.log"; }

  // Runs body in a forked copy of this process and returns how it ended. A body that returns
  // normally gives exit code 0, so cases that must prove a later point was reached call _exit with
  // a number of their own. Expectations belong after the call, in the parent, because a failure
  // noted in the child would be lost with it.
  ChildOutcome run_child(const std::function<void()>& body) {
    fs::path error_file = root_ / "child-stderr.txt";
    // Empties the stdio buffers first, otherwise output still pending would be copied into the
    // child and could appear twice.
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      // Many children die by a signal on purpose; the zero limit keeps them from leaving core
      // files.
      rlimit no_core{0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      // Standard error goes to a file rather than a pipe, so the child can write any amount while
      // the parent simply waits.
      int fd = open(error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      dup2(fd, STDERR_FILENO);
      setenv("HOME", home().c_str(), 1);
      // Must be set before body runs: the fallback path is chosen once per process, at the first
      // install or the first record, and later changes to the environment have no effect on it.
      setenv("XDG_RUNTIME_DIR", runtime_dir().c_str(), 1);
      unsetenv("TMPDIR");
      body();
      // Skips the exit handlers and static destructors inherited from the test runner, which
      // belong to the parent.
      _exit(0);
    }
    ChildOutcome outcome;
    // The captured text is read only after the child has ended, when it is complete.
    EXPECT_EQ(waitpid(pid, &outcome.status, 0), pid);
    outcome.standard_error = read_file(error_file);
    return outcome;
  }

  fs::path root_;
};

// -1 stands for a death by signal and can match no real exit code; term_signal likewise uses 0,
// which is no signal's number.
int exit_code(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
int term_signal(int status) { return WIFSIGNALED(status) ? WTERMSIG(status) : 0; }

// ---- record text ----

TEST(PanicRecordFormat, IsFiveLinesWithTheFifthEmpty) {
  // One second before 1 March of a leap year. civil_from_seconds gets day 19782 with 86399 seconds
  // left, then era 5, day of era 8765, year of era 23 and day of year 365; that is month index 11
  // and day 29, hence 2024-02-29 23:59:59.
  EXPECT_EQ(format_panic_record(1709251199, "qv-sync-lane", "src/lane.cc:12:7", "lane stalled"),
            "==== 2024-02-29 23:59:59 UTC | quorvik 1.5.1 | " + machine_name() +
                " ====\n"
                "thread:   qv-sync-lane\n"
                "location: src/lane.cc:12:7\n"
                "message:  lane stalled\n"
                "\n");
}

struct TimeCase {
  const char* name;
  std::time_t secs;
  const char* text;
};

class PanicRecordTime : public ::testing::TestWithParam<TimeCase> {};

TEST_P(PanicRecordTime, IsUtcWholeSecondsZeroPadded) {
  // Thread, location and message are fillers; only the text up to the time zone is compared.
  std::string record = format_panic_record(GetParam().secs, "t", "l", "m");
  std::string expected = std::string("==== ") + GetParam().text + " UTC | ";
  EXPECT_EQ(record.substr(0, expected.size()), expected);
}

// The negative times check the clamp to 0. 2000-02-29 is the last day of a 400-year era (day of
// era 146096), the one day on which the doe / 146096 term counts: without it the year of era would
// come out as 146000 / 365 = 400 instead of 399. 2100-03-01 is day of era 36524, which gives year
// 100 and day 0, so no 29 February is inserted in that century year.
INSTANTIATE_TEST_SUITE_P(
    Dates, PanicRecordTime,
    ::testing::Values(TimeCase{"Epoch", 0, "1970-01-01 00:00:00"},
                      TimeCase{"FirstMinute", 59, "1970-01-01 00:00:59"},
                      TimeCase{"ClockBefore1970", -1, "1970-01-01 00:00:00"},
                      TimeCase{"LongBefore1970", -86400 * 400, "1970-01-01 00:00:00"},
                      TimeCase{"LeapDayOf2000", 951782400, "2000-02-29 00:00:00"},
                      TimeCase{"No29FebIn2100", 4107542400, "2100-03-01 00:00:00"},
                      TimeCase{"LastSecondOf9999", 253402300799, "9999-12-31 23:59:59"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- fallback folder ----

TEST_F(PanicReportTest, FallbackPrefersRuntimeDirThenTmpdir) {
  // The tmp folder is never created: for the first two candidates the path is only joined, not
  // looked up on disk. An empty or relative value does not start with a slash and falls through to
  // the next candidate.
  std::string run = runtime_dir().string(), tmp = (root_ / "tmp").string();
  EXPECT_EQ(panic_fallback_log_path(run.c_str(), tmp.c_str(), root_), fallback_log());
  EXPECT_EQ(panic_fallback_log_path(nullptr, tmp.c_str(), root_), root_ / "tmp" / "quorvik-panic.log");
  EXPECT_EQ(panic_fallback_log_path("", tmp.c_str(), root_), root_ / "tmp" / "quorvik-panic.log");
  // With both values relative, the per-user folder is really created, under root_ in place of
  // /tmp.
  EXPECT_EQ(panic_fallback_log_path("relative/run", "relative/tmp", root_),
            root_ / ("quorvik-" + std::to_string(geteuid())) / "quorvik-panic.log");
}

TEST_F(PanicReportTest, SharedTmpGetsAPrivateFolderOfOurOwn) {
  fs::path folder = root_ / ("quorvik-" + std::to_string(geteuid()));
  // With no umask in force, the mode found below comes from the code under test alone. The mask is
  // process-wide, so it is put back right after the call.
  mode_t old_mask = umask(0);
  fs::path path = panic_fallback_log_path(nullptr, nullptr, root_);
  umask(old_mask);
  EXPECT_EQ(path, folder / "quorvik-panic.log");
  struct stat st{};
  // lstat looks at the entry itself, so a link to a folder would not pass for one.
  ASSERT_EQ(lstat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(PanicReportTest, SharedTmpFolderThatIsALinkIsRefused) {
  fs::create_directory(root_ / "elsewhere");
  // The link leads to a real folder of our own, which a check that followed links would accept.
  // mkdir reports EEXIST, then lstat sees a link and the result is an empty path.
  fs::create_directory_symlink(root_ / "elsewhere", root_ / ("quorvik-" + std::to_string(geteuid())));
  EXPECT_EQ(panic_fallback_log_path(nullptr, nullptr, root_), fs::path());
}

TEST_F(PanicReportTest, SharedTmpFolderOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
  fs::path folder = root_ / ("quorvik-" + std::to_string(geteuid()));
  fs::create_directory(folder);
  // The folder exists, so mkdir fails with EEXIST and the decision falls to the owner check, where
  // 65534 differs from our uid 0.
  ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
  EXPECT_EQ(panic_fallback_log_path(nullptr, nullptr, root_), fs::path());
}

// ---- exceptions escaping thread entries ----

struct EscapeCase {
  const char* name;
  std::function<void()> raise;
  std::string message;
  std::string location;  // empty: "<unknown location>"
};

// One captured place serves both the thrown PanicError and the expected text, so no line number is
// written out that edits would make wrong.
const std::source_location kPanicSite = std::source_location::current();

std::string panic_site_text() {
  // Put together by hand instead of calling location_text(), so that function's format is tested
  // too.
  return std::string(kPanicSite.file_name()) + ":" + std::to_string(kPanicSite.line()) + ":" +
         std::to_string(kPanicSite.column());
}

// One case for each way describe_exception finds a message: std::exception, std::string, const
// char*, a payload of any other type, and PanicError. The last is itself a std::exception and
// keeps its location only because its catch clause comes first.
std::vector<EscapeCase> escape_cases() {
  return {
      {"StdException", [] { throw std::runtime_error("disk on fire"); }, "disk on fire", ""},
      {"StringPayload", [] { throw std::string("formatted 42"); }, "formatted 42", ""},
      {"LiteralPayload", [] { throw "fixed text"; }, "fixed text", ""},
      {"NonStringPayload", [] { throw 42; }, "<non-string payload>", ""},
      {"PanicErrorCarriesLocation", [] { throw PanicError("bad state", kPanicSite); }, "bad state",
       panic_site_text()},
  };
}

class EscapedException : public PanicReportTest, public ::testing::WithParamInterface<EscapeCase> {};

TEST_P(EscapedException, OnNamedThreadEndsOnlyThatThread) {
  const EscapeCase& c = GetParam();
  ChildOutcome outcome = run_child([&] {
    install_panic_report();
    spawn_named_thread("indexer", c.raise).join();
    _exit(7);  // still running after the thread's panic
  });
  EXPECT_EQ(exit_code(outcome.status), 7);
  std::string location = c.location.empty() ? "<unknown location>" : c.location;
  auto records = parse_log(read_file(fallback_log()));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].thread, "indexer");
  EXPECT_EQ(records[0].location, location);
  EXPECT_EQ(records[0].message, c.message);
  EXPECT_EQ(records[0].architecture, machine_name());
  // The text is searched for, not compared whole, so other output on standard error does no harm.
  EXPECT_NE(outcome.standard_error.find("thread 'indexer' panicked at " + location + ":\n" +
                                        c.message + "\n"),
            std::string::npos)
      << outcome.standard_error;
}

TEST_P(EscapedException, FromMainWrapperExitsWith101) {
  const EscapeCase& c = GetParam();
  // Both readings use the same clock as the record and drop fractions just as it does, so the
  // bounds below can be inclusive even when everything happens within one second.
  std::time_t before = realtime_seconds();
  ChildOutcome outcome = run_child([&] {
    install_panic_report();
    _exit(run_main_guarded([&]() -> int {
      c.raise();
      return 0;
    }));
  });
  std::time_t after = realtime_seconds();
  EXPECT_EQ(exit_code(outcome.status), 101);
  auto records = parse_log(read_file(fallback_log()));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].thread, "main");
  EXPECT_EQ(records[0].message, c.message);
  EXPECT_GE(records[0].time, before);
  EXPECT_LE(records[0].time, after);
}

INSTANTIATE_TEST_SUITE_P(Payloads, EscapedException, ::testing::ValuesIn(escape_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PanicReportTest, MainWrapperPassesTheExitCodeThrough) {
  ChildOutcome outcome = run_child([] {
    install_panic_report();
    // Packs two results into one exit code: 3 * 10 + 0 = 30, where a body returning nothing counts
    // as 0.
    _exit(run_main_guarded([] { return 3; }) * 10 + run_main_guarded([] {}));
  });
  EXPECT_EQ(exit_code(outcome.status), 30);
  // Installing the report picks a path but opens nothing; the file first appears with a record.
  EXPECT_FALSE(fs::exists(fallback_log()));
}

// ---- std::terminate ----

void throw_logic_error() { throw std::logic_error("invariant broken"); }
// An exception cannot leave a noexcept function, so std::terminate is called while it is still
// active and on_terminate can read its message through std::current_exception.
void throw_through_noexcept() noexcept { throw_logic_error(); }

struct TerminateCase {
  const char* name;
  std::function<void()> body;
  std::string thread;
  std::string message;
};

class Terminate : public PanicReportTest, public ::testing::WithParamInterface<TerminateCase> {};

TEST_P(Terminate, WritesOneRecordThenAborts) {
  ChildOutcome outcome = run_child([&] {
    install_panic_report();
    GetParam().body();
  });
  // on_terminate sets g_abort_recorded before the process aborts. The SIGABRT handler then writes
  // nothing and raises the signal again under the default action, which is the death seen here.
  EXPECT_EQ(term_signal(outcome.status), SIGABRT);
  auto records = parse_log(read_file(fallback_log()));
  ASSERT_EQ(records.size(), 1u);  // the abort that follows adds none
  EXPECT_EQ(records[0].thread, GetParam().thread);
  EXPECT_EQ(records[0].location, "<unknown location>");
  EXPECT_EQ(records[0].message, GetParam().message);
}

// In UnnamedThread the exception leaves a plain std::thread, so the terminate handler runs on that
// thread and the record carries its default name; the join never returns.
INSTANTIATE_TEST_SUITE_P(
    Causes, Terminate,
    ::testing::Values(
        TerminateCase{"Direct", [] { std::terminate(); }, "main", "std::terminate called"},
        TerminateCase{"ActiveException", [] { throw_through_noexcept(); }, "main",
                      "invariant broken"},
        TerminateCase{"UnnamedThread",
                      [] { std::thread([] { throw std::runtime_error("worker failed"); }).join(); },
                      "<unnamed>", "worker failed"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- fatal signals ----

int* volatile g_null_target = nullptr;
// Being volatile, it must be read on every call, so the recursion cannot be treated as endless and
// dropped.
volatile bool g_keep_recursing = true;

// Each call takes at least 4096 bytes of stack and writes to them, so 8 MiB is used up within 2048
// calls. Reading frame[0] after the inner call returns keeps the frame alive and prevents the
// recursion from becoming a loop.
int recurse_forever(int depth) {
  volatile char frame[4096];
  frame[0] = static_cast<char>(depth);
  if (!g_keep_recursing) return frame[0];
  return recurse_forever(depth + 1) + frame[0];
}

struct SignalCase {
  const char* name;
  std::function<void()> body;
  int signal;
  std::string thread;
  std::string message;
};

// panic_report.cc has a struct of the same name. Both sit in unnamed namespaces, so they stay
// separate types when linked together.
class FatalSignal : public PanicReportTest, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(FatalSignal, WritesTheRecordAndDiesByTheSignal) {
  ChildOutcome outcome = run_child([&] {
    install_panic_report();
    GetParam().body();
  });
  // SA_RESETHAND has restored the default action by the time the handler raises the signal again,
  // so the process still dies by the original signal and its parent can tell.
  EXPECT_EQ(term_signal(outcome.status), GetParam().signal);
  auto records = parse_log(read_file(fallback_log()));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].thread, GetParam().thread);
  EXPECT_EQ(records[0].location, "<unknown location>");
  EXPECT_EQ(records[0].message, GetParam().message);
}

// After a stack overflow the handler can run only on an alternate signal stack; for main,
// install_panic_report provides it. Raised signals serve as well as real faults for the others
// because the handler looks at the number alone. Abort goes straight to SIGABRT without
// std::terminate, so here the signal handler has to write the record itself.
INSTANTIATE_TEST_SUITE_P(
    Signals, FatalSignal,
    ::testing::Values(
        SignalCase{"NullWrite", [] { *g_null_target = 1; }, SIGSEGV, "main", "signal 11 (SIGSEGV)"},
        SignalCase{"StackOverflowOnNamedThread",
                   [] { spawn_named_thread("deep-walker", [] { recurse_forever(0); }).join(); },
                   SIGSEGV, "deep-walker", "signal 11 (SIGSEGV)"},
        SignalCase{"StackOverflowOnMain", [] { recurse_forever(0); }, SIGSEGV, "main",
                   "signal 11 (SIGSEGV)"},
        SignalCase{"Bus", [] { raise(SIGBUS); }, SIGBUS, "main", "signal 7 (SIGBUS)"},
        SignalCase{"FloatingPoint", [] { raise(SIGFPE); }, SIGFPE, "main", "signal 8 (SIGFPE)"},
        SignalCase{"Illegal", [] { raise(SIGILL); }, SIGILL, "main", "signal 4 (SIGILL)"},
        SignalCase{"Abort", [] { std::abort(); }, SIGABRT, "main", "signal 6 (SIGABRT)"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- log file choice and size ----

TEST_F(PanicReportTest, LogPathIsSetOnceAndReplacesTheFallback) {
  fs::path other = root_ / "other.log";
  ChildOutcome outcome = run_child([&] {
    install_panic_report();
    write_panic_record("before setup", "a.cc:1:1");
    // Opening the log creates the file but not its folders, so these must exist before the next
    // record.
    fs::create_directories(app_log().parent_path());
    set_panic_log_path(app_log());
    write_panic_record("after setup", "a.cc:2:1");
    // PathCell accepts a path only while empty, so this call changes nothing and the third record
    // joins the second in app_log().
    set_panic_log_path(other);
    write_panic_record("after second set", "a.cc:3:1");
  });
  EXPECT_EQ(exit_code(outcome.status), 0);
  auto early = parse_log(read_file(fallback_log()));
  ASSERT_EQ(early.size(), 1u);
  EXPECT_EQ(early[0].message, "before setup");
  auto late = parse_log(read_file(app_log()));
  ASSERT_EQ(late.size(), 2u);
  EXPECT_EQ(late[0].message, "after setup");
  EXPECT_EQ(late[1].message, "after second set");
  EXPECT_FALSE(fs::exists(other));
}

TEST_F(PanicReportTest, NewLogFileIsPrivate) {
  ChildOutcome outcome = run_child([] {
    // Clears the mask so that the 0600 found below is the mode passed to open and not the work of
    // a umask.
    umask(0);
    // Works without install_panic_report, since writing a record chooses the fallback path itself
    // if that has not happened yet.
    write_panic_record("m", "l");
  });
  EXPECT_EQ(exit_code(outcome.status), 0);
  struct stat st{};
  ASSERT_EQ(stat(fallback_log().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(PanicReportTest, MissingLogFolderLosesTheRecordSilently) {
  ChildOutcome outcome = run_child([&] {
    install_panic_report();
    set_panic_log_path(app_log());  // logs folder never created
    spawn_named_thread("w", [] { throw std::runtime_error("lost"); }).join();
    _exit(5);
  });
  EXPECT_EQ(exit_code(outcome.status), 5);
  // Once a log path is set it is the only one tried: open fails for lack of the folder and
  // append_record gives up quietly.
  EXPECT_FALSE(fs::exists(app_log()));
  EXPECT_NE(outcome.standard_error.find("lost"), std::string::npos);  // still told on stderr
}

struct SizeCase {
  const char* name;
  std::size_t existing;
  // True when the old content must still stand in front of the new record.
  bool kept;
};

class LogSizeLimit : public PanicReportTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(LogSizeLimit, AppendsUpToOneMebibyteAndStartsOverAbove) {
  std::string old_content(GetParam().existing, 'x');
  fs::create_directories(app_log().parent_path());
  write_file(app_log(), old_content);
  ChildOutcome outcome = run_child([&] {
    set_panic_log_path(app_log());
    write_panic_record("new record", "<unknown location>");
  });
  EXPECT_EQ(exit_code(outcome.status), 0);
  std::string text = read_file(app_log());
  std::string tail = text;
  // The limit is tested against the size before writing and only a larger file is emptied. At
  // 1048576 bytes the record is appended and the log ends up above the limit; at 1048577 it is cut
  // to nothing first.
  if (GetParam().kept) {
    ASSERT_GT(text.size(), old_content.size());
    EXPECT_EQ(text.compare(0, old_content.size(), old_content), 0);
    tail = text.substr(old_content.size());
  }
  // When the log started over, tail is the whole file, so a single old byte left behind would fail
  // the parse.
  auto records = parse_log(tail);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, "new record");
}

INSTANTIATE_TEST_SUITE_P(Sizes, LogSizeLimit,
                         ::testing::Values(SizeCase{"Empty", 0, true},
                                           SizeCase{"ExactlyOneMebibyte", 1048576, true},
                                           SizeCase{"OneByteOver", 1048577, false},
                                           SizeCase{"FarOver", 2000000, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- planted files ----

TEST_F(PanicReportTest, LinkAtTheFallbackPathIsNotFollowed) {
  fs::path target = root_ / "victim.txt";
  write_file(target, "original");
  // Two kinds of link are tried: this one leads to an existing file that could be appended to, the
  // second to a missing file that O_CREAT would otherwise bring into being.
  fs::create_symlink(target, fallback_log());
  fs::path dangling_target = root_ / "created-by-link";
  fs::create_symlink(dangling_target, runtime_dir() / "other-panic.log");
  ChildOutcome outcome = run_child([&] {
    write_panic_record("redirected?", "l");
    // Moves the second record from the fallback path to the dangling link.
    set_panic_log_path(runtime_dir() / "other-panic.log");
    write_panic_record("redirected again?", "l");
  });
  EXPECT_EQ(exit_code(outcome.status), 0);
  EXPECT_EQ(read_file(target), "original");
  EXPECT_TRUE(fs::is_symlink(fallback_log()));
  EXPECT_FALSE(fs::exists(dangling_target));
}

TEST_F(PanicReportTest, FileOfAnotherUserIsNotWritten) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  write_file(fallback_log(), "theirs");
  // Root may open the file whatever its mode, so it is the owner comparison in append_record that
  // leaves it untouched.
  ASSERT_EQ(chown(fallback_log().c_str(), 65534, 65534), 0);
  ChildOutcome outcome = run_child([] { write_panic_record("m", "l"); });
  EXPECT_EQ(exit_code(outcome.status), 0);
  EXPECT_EQ(read_file(fallback_log()), "theirs");
}

// ---- thread names ----

TEST(ThreadName, MainAndUnnamedDefaults) {
  EXPECT_EQ(current_thread_name(), "main");  // tests run on the main thread
  std::string seen;
  std::thread([&] { seen = current_thread_name(); }).join();
  EXPECT_EQ(seen, "<unnamed>");
}

TEST(ThreadName, KeepsTheFullNameAndGivesTheSystemACharacterBoundaryPrefix) {
  // 14 ASCII bytes then a two-byte character: the system name must stop
  // before it rather than split it.
  const std::string name = "conversation-i\xC3\xA9-writer";
  std::string seen;
  std::string system_name;
  // Linux holds 15 bytes of a thread name plus the ending zero. Byte 15 here is the first half of
  // the two-byte character, so the system name has to end at 14 while current_thread_name keeps
  // everything. Both names are read on the new thread and are ready once join returns.
  spawn_named_thread(name, [&] {
    seen = current_thread_name();
    char buffer[32] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof(buffer));
    system_name = buffer;
  }).join();
  EXPECT_EQ(seen, name);
  EXPECT_EQ(system_name, "conversation-i");
}

TEST(ThreadName, MoveOnlyCallableAndThreadCancellationPassThrough) {
  auto owned = std::make_unique<int>(5);
  int seen = 0;
  // The captured unique_ptr makes this lambda impossible to copy, so the line compiles only as
  // long as the callable is moved all the way into the thread.
  spawn_named_thread("mover", [p = std::move(owned), &seen] { seen = *p; }).join();
  EXPECT_EQ(seen, 5);
  // pthread_exit unwinds with a special exception the wrapper must not swallow.
  bool after_exit = false;
  spawn_named_thread("leaver", [&] {
    pthread_exit(nullptr);
    after_exit = true;
  }).join();
  // Getting here at all is part of the check: with glibc, a catch-all that does not rethrow this
  // unwinding ends the whole process.
  EXPECT_FALSE(after_exit);
}

}  // namespace
}  // namespace qv::core
