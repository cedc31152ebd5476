// What the app benchmarks share: starting the real app or the bare engine
// (WebKitGTK's MiniBrowser) the same way, through the end-to-end harness,
// measuring the memory of a whole process tree, and medians.
import fs from 'node:fs';
import { appBinary, sleep, startApp } from '../../tests/e2e/harness.mjs';

export { appBinary, sleep };

/** The bare engine: the MiniBrowser that ships with WebKitGTK. */
export const miniBrowser = ['/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser', '/usr/libexec/webkit2gtk-4.1/MiniBrowser']
  .find((p) => fs.existsSync(p));

/**
 * Starts `binary` (the app or MiniBrowser) under WebKitWebDriver with its own
 * HOME. `started` is when the start was asked for. Resolves the harness's
 * {driver, driverPid, stop} with `started`; stop also removes the HOME.
 */
export async function startEngine({ binary = appBinary, browserName = 'Quorvik' } = {}) {
  const started = performance.now();
  const app = await startApp({ binary, browserName });
  const stop = async () => {
    await app.stop();
    fs.rmSync(app.home, { recursive: true, force: true });
  };
  return { ...app, started, stop };
}

function children(pid) {
  const out = [];
  const dir = `/proc/${pid}/task`;
  let tasks = [];
  try { tasks = fs.readdirSync(dir); } catch { return out; }
  for (const t of tasks) {
    try {
      for (const c of fs.readFileSync(`${dir}/${t}/children`, 'utf8').trim().split(/\s+/)) if (c) out.push(Number(c));
    } catch { /* gone */ }
  }
  return out;
}

/**
 * The proportional set size (bytes) of every process under the driver's
 * child (the browser and its web, network and GPU processes), the driver
 * itself left out.
 */
export function treePss(driverPid) {
  let total = 0;
  const todo = children(driverPid);
  const seen = new Set();
  while (todo.length) {
    const pid = todo.pop();
    if (seen.has(pid)) continue;
    seen.add(pid);
    try {
      const m = /^Pss:\s+(\d+) kB/m.exec(fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
      if (m) total += Number(m[1]) * 1024;
    } catch { /* gone */ }
    todo.push(...children(pid));
  }
  return total;
}

export function median(values) {
  const s = [...values].sort((a, b) => a - b);
  const mid = Math.floor(s.length / 2);
  return s.length % 2 ? s[mid] : (s[mid - 1] + s[mid]) / 2;
}

export const ms = (v) => `${v.toFixed(0)} ms`;
export const mb = (v) => `${(v / 1048576).toFixed(0)} MB`;

/** One result line: the figure, its anchor, and figure/anchor (lower is better). */
export function printRatio(what, figure, anchor, unit = ms, target) {
  const goal = target ? ` (target <= ${target}x)` : '';
  console.log(`ratio: ${what}: ${unit(figure)} against ${unit(anchor)} = ${(figure / anchor).toFixed(2)}x${goal}`);
}

/** `QV_BENCH_RUNS` when set, else `runs`. */
export function runCount(runs) {
  const n = Number(process.env.QV_BENCH_RUNS);
  return Number.isInteger(n) && n > 0 ? n : runs;
}
