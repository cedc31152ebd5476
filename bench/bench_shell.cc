// Throughput of the shell output paths on a generated ASCII corpus with SGR
// colour sequences (QV_BENCH_MB megabytes, 200 by default):
//   terminal: `cat` in our pseudo-terminal session (feed, screen, ring, pump)
//             against tmux running the same `cat`;
//   pipes:    `cat` through the pipe runner (with and without writing the
//             output file) against `cat > /dev/null`, and against a reader
//             that does nothing but drain the pipe (what the pipe itself
//             allows: `cat` copies every byte into it, the reader out).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/process.h"
#include "core/process_path.h"
#include "core/process_reader.h"
#include "core/process_run.h"
#include "shell/pty_session.h"
#include "shell/shell_env.h"
#include "shell/shell_runner.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::size_t corpus_bytes() {
  const char* mb = std::getenv("QV_BENCH_MB");
  return static_cast<std::size_t>(mb ? std::atol(mb) : 200) * 1000 * 1000;
}

const fs::path& corpus() {
  // Never destroyed: the exit handler that removes the file still needs it
  // after static destructors have run.
  static const fs::path* path = [] {
    auto* p = new fs::path(fs::temp_directory_path() / ("qv-bench-shell-" + std::to_string(::getpid()) + ".txt"));
    std::ofstream out(*p, std::ios::binary);
    std::size_t written = 0;
    const char* words[] = {"build", "passed", "warning", "compile", "link", "test", "error", "ok"};
    std::string line;
    for (unsigned i = 0; written < corpus_bytes(); ++i) {
      line.clear();
      line += "\x1b[" + std::to_string(31 + i % 7) + "m[" + std::to_string(i) + "]\x1b[0m ";
      for (int w = 0; w < 10; ++w) {
        if (w % 4 == 1) line += "\x1b[1m";
        line += words[(i + w) % 8];
        if (w % 4 == 1) line += "\x1b[22m";
        line += ' ';
      }
      line += "\x1b[38;5;" + std::to_string(i % 256) + "mdone\x1b[0m\n";
      out << line;
      written += line.size();
    }
    std::atexit([] { std::error_code ec; fs::remove(corpus(), ec); });
    return p;
  }();
  return *path;
}

// Starts what every spawn shares once per process (the subreaper and its
// reaper thread, the spawner thread for children that die with the app), so
// that whichever benchmark runs first does not pay it alone.
void warm_process_facility() {
  static const bool warmed = [] {
    qv::core::SpawnOptions o;
    o.program = "true";
    o.die_with_app = true;
    (void)qv::core::run_captured(o, std::chrono::minutes(1));
    return true;
  }();
  (void)warmed;
}

// Every benchmark times the same number of runs, its first one included
// (nothing is warmed up for either side of a comparison); the first run's
// time is also shown on its own, since it includes one-off costs such as
// faulting in a fresh capture buffer.
void report(benchmark::State& state, double seconds) {
  state.SetIterationTime(seconds);
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(fs::file_size(corpus())) / 1e6,
                                              benchmark::Counter::kIsIterationInvariantRate);
  if (!state.counters.count("first_ms")) state.counters["first_ms"] = seconds * 1000;
}

void BM_TerminalPump(benchmark::State& state) {
  warm_process_facility();
  for (auto _ : state) {
    qv::shell::PtySpawnRequest req;
    req.run_id = "bench";
    req.command = "cat";
    req.program = "cat";
    req.args = {corpus().string()};
    req.cwd = "/";
    req.env = qv::shell::child_environment({}, true);
    req.mode = qv::shell::PtySessionMode::UserShell;
    auto start = Clock::now();
    auto s = qv::shell::spawn_in_pty(nullptr, req);
    if (!s) {
      state.SkipWithError(s.error().c_str());
      return;
    }
    while (qv::shell::pty_exit_state(**s).first == qv::shell::PtyStatus::Running) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    report(state, std::chrono::duration<double>(Clock::now() - start).count());
  }
}

void BM_TmuxCat(benchmark::State& state) {
  if (!qv::core::find_executable("tmux")) {
    state.SkipWithError("tmux is not installed");
    return;
  }
  warm_process_facility();
  std::string socket = "qv-bench-" + std::to_string(::getpid());
  auto tmux = [&](std::vector<std::string> args) {
    qv::core::SpawnOptions o;
    o.program = "tmux";
    o.args = {"-L", socket, "-f", "/dev/null"};
    o.args.insert(o.args.end(), args.begin(), args.end());
    return qv::core::run_captured(o, std::chrono::minutes(10));
  };
  for (auto _ : state) {
    auto start = Clock::now();
    tmux({"new-session", "-d", "-x", "120", "-y", "40", "cat " + corpus().string() + "; tmux -L " + socket +
                                                           " wait-for -S qv-done"});
    tmux({"wait-for", "qv-done"});
    report(state, std::chrono::duration<double>(Clock::now() - start).count());
    tmux({"kill-server"});
  }
}

// `saved`: with an output folder, so the run also writes its output file as
// run_shell does.
void pipe_runner(benchmark::State& state, bool saved) {
  ::setenv("QUORVIK_NO_PTY", "1", 1);
  warm_process_facility();
  auto folder = fs::temp_directory_path() / ("qv-bench-shell-out-" + std::to_string(::getpid()));
  for (auto _ : state) {
    qv::shell::ShellRunRequest req;
    req.run_id = "bench-pipe";
    req.command = "cat " + corpus().string();
    req.workspace = "/";
    req.wait_ms = 300000;
    if (saved) req.output_folder = folder;
    req.sink = [](const std::string&, std::string chunk) { benchmark::DoNotOptimize(chunk.data()); };
    auto start = Clock::now();
    auto r = qv::shell::run_shell_command(req);
    if (!r) {
      state.SkipWithError(r.error().c_str());
      return;
    }
    report(state, std::chrono::duration<double>(Clock::now() - start).count());
    if (saved && !r->output_path) state.SkipWithError("no output file was written");
  }
  std::error_code ec;
  fs::remove_all(folder, ec);
}

void BM_PipeRunner(benchmark::State& state) { pipe_runner(state, false); }
void BM_PipeRunnerSaved(benchmark::State& state) { pipe_runner(state, true); }

void BM_BareCat(benchmark::State& state) {
  warm_process_facility();
  for (auto _ : state) {
    qv::core::SpawnOptions o;
    o.program = "bash";
    o.args = {"-c", "cat " + corpus().string() + " > /dev/null"};
    auto start = Clock::now();
    (void)qv::core::run_captured(o, std::chrono::minutes(10));
    report(state, std::chrono::duration<double>(Clock::now() - start).count());
  }
}

// Drains `cat` through a pipe grown and read as the runner's reader does,
// keeping nothing.
void BM_PipeDrainOnly(benchmark::State& state) {
  warm_process_facility();
  auto buf = std::make_unique_for_overwrite<char[]>(qv::core::kPipeBulkReadBytes);
  for (auto _ : state) {
    qv::core::SpawnOptions o;
    o.program = "bash";
    o.args = {"-c", "cat " + corpus().string()};
    o.out = qv::core::Stdio::Pipe;
    auto start = Clock::now();
    auto child = qv::core::spawn_process(o);
    if (!child) {
      state.SkipWithError(child.error().c_str());
      return;
    }
    auto fd = child->take_stdout();
    (void)::fcntl(fd.get(), F_SETPIPE_SZ, static_cast<int>(qv::core::kPipeBufferBytes));
    while (::read(fd.get(), buf.get(), qv::core::kPipeBulkReadBytes) > 0) {
    }
    (void)child->wait();
    report(state, std::chrono::duration<double>(Clock::now() - start).count());
  }
}

BENCHMARK(BM_TerminalPump)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TmuxCat)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
// The pipe runner and bare `cat` are compared: the same runs each.
constexpr int kPipeRuns = 5;
BENCHMARK(BM_PipeRunner)->UseManualTime()->Iterations(kPipeRuns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PipeRunnerSaved)->UseManualTime()->Iterations(kPipeRuns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareCat)->UseManualTime()->Iterations(kPipeRuns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PipeDrainOnly)->UseManualTime()->Iterations(kPipeRuns)->Unit(benchmark::kMillisecond);

}  // namespace
