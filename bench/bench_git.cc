// git_exec against git alone: `log -p` of a generated repository whose
// patch text is about 4 MiB (just under what git_exec keeps), through the
// command's blocking body (protected form, capture, decoding), against
// `git log -p > /dev/null` started from a shell.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/process.h"
#include "core/process_run.h"
#include "workbench/git_exec.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// 100 commits, each rewriting one of ten files with 300 new lines of 60
// characters: every patch removes and adds about 18 KB.
const fs::path& repository() {
  static const fs::path* path = [] {
    auto* p = new fs::path(fs::temp_directory_path() / ("qv-bench-git-" + std::to_string(::getpid())));
    fs::create_directories(*p);
    qv::core::SpawnOptions o;
    o.program = "bash";
    o.cwd = *p;
    o.args = {"-ec",
              "git init -q -b main . && git config user.name B && git config user.email b@example.test\n"
              "for i in $(seq 1 100); do\n"
              "  awk -v s=$i 'BEGIN { for (l = 0; l < 300; l++) printf \"%06d line %04d of commit %04d %s\\n\", "
              "s * 1000 + l, l, s, \"abcdefghijklmnopqrstuvwx\" }' > f$((i % 10)).txt\n"
              "  git add -A && git commit -q -m \"commit $i\"\n"
              "done"};
    auto made = qv::core::run_captured(o, std::chrono::minutes(5));
    if (!made || !made->status || made->status->code != 0) std::abort();
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(repository(), ec);
    });
    return p;
  }();
  return *path;
}

void BM_GitExecLogPatch(benchmark::State& state) {
  const fs::path& repo = repository();
  std::size_t bytes = 0;
  for (auto _ : state) {
    qv::workbench::GitExecRequest req{repo.string(), {"log", "-p"}, 60000};
    auto start = Clock::now();
    auto r = qv::workbench::run_git_blocking(req);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (!r || r->exit_code != 0) {
      state.SkipWithError(r ? r->err.c_str() : r.error().c_str());
      return;
    }
    bytes = r->out.size();
  }
  state.counters["MiB"] = static_cast<double>(bytes) / 1048576.0;
}

void BM_GitLogPatchToDevNull(benchmark::State& state) {
  const fs::path& repo = repository();
  for (auto _ : state) {
    qv::core::SpawnOptions o;
    o.program = "bash";
    o.cwd = repo;
    o.args = {"-c", "git log -p > /dev/null"};
    auto start = Clock::now();
    (void)qv::core::run_captured(o, std::chrono::minutes(1));
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
}

// The same runs each, the first included.
constexpr int kRuns = 20;
BENCHMARK(BM_GitExecLogPatch)->UseManualTime()->Iterations(kRuns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GitLogPatchToDevNull)->UseManualTime()->Iterations(kRuns)->Unit(benchmark::kMillisecond);

}  // namespace
