// Reads the JSON files Google Benchmark wrote (--benchmark_out) and prints
// each paired figure with its anchor from the same run and their ratio.
// Higher ratios are better: throughput over the anchor's throughput.
//
// usage: node scripts/bench-ratios.mjs <file.json>...
import fs from 'node:fs';

// [binary, benchmark, anchor, what]
const PAIRS = [
  ['qv_bench_model_fetch', 'BM_ModelFetchRead', 'BM_PlainCurlDownload', 'model_fetch_read, 64 MiB loopback body, vs plain libcurl'],
  ['qv_bench_shell', 'BM_PipeRunner', 'BM_BareCat', 'pipe runner, all runs incl. the first, vs `cat > /dev/null`'],
  ['qv_bench_shell', 'BM_PipeRunnerSaved', 'BM_BareCat', 'pipe runner writing its output file, vs `cat > /dev/null`'],
  // What a pipe allows at all, and what the runner costs beyond it.
  ['qv_bench_shell', 'BM_PipeDrainOnly', 'BM_BareCat', 'a reader that only drains the pipe, vs `cat > /dev/null`'],
  ['qv_bench_shell', 'BM_PipeRunner', 'BM_PipeDrainOnly', 'pipe runner, vs a reader that only drains the pipe'],
  ['qv_bench_shell', 'BM_TerminalPump', 'BM_TmuxCat', 'terminal session `cat`, vs tmux'],
  ['qv_bench_git', 'BM_GitExecLogPatch', 'BM_GitLogPatchToDevNull', 'git_exec `log -p` (~4 MiB), vs `git log -p > /dev/null`'],
];

// Mean seconds per iteration: the real time Google Benchmark reports is the
// mean over every timed iteration (the first included with fixed iterations).
function seconds(run) {
  const scale = { ns: 1e-9, us: 1e-6, ms: 1e-3, s: 1 }[run.time_unit ?? 'ns'];
  return run.real_time * scale;
}

const runs = new Map();
for (const file of process.argv.slice(2)) {
  let report;
  try {
    report = JSON.parse(fs.readFileSync(file, 'utf8'));
  } catch {
    continue;  // a benchmark that crashed left no report; run-bench says so
  }
  const binary = (report.context?.executable ?? '').split('/').pop();
  for (const run of report.benchmarks ?? []) {
    if (run.run_type === 'aggregate' || run.error_occurred) continue;
    // What follows the name ("/iterations:5", "/real_time") says how it was run.
    runs.set(`${binary}/${run.name.split('/')[0]}`, run);
  }
}

const fmt = (s) => (s >= 1 ? `${s.toFixed(2)} s` : `${(s * 1000).toFixed(1)} ms`);
for (const [binary, name, anchor, what] of PAIRS) {
  const a = runs.get(`${binary}/${name}`);
  const b = runs.get(`${binary}/${anchor}`);
  if (!a || !b) continue;
  const ratio = seconds(b) / seconds(a);
  console.log(`ratio: ${what}: ${fmt(seconds(a))} against ${fmt(seconds(b))} = ${ratio.toFixed(2)}x`);
}
