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
 * The page's viewport in the app on the benchmarks' screen: its first-launch window, 1280 x 860,
 * has no frame or toolbar around the page. MiniBrowser opens at 1024 x 768 with a toolbar, a page
 * of 1024 x 730; painting and the windows' buffers grow with the page's area, so the bare engine
 * is measured with the app's viewport (matchAppViewport).
 */
export const APP_VIEWPORT = { width: 1280, height: 860 };

/** Sizes the bare engine's window so that its page gets APP_VIEWPORT. */
export async function matchAppViewport(driver) {
  const [w, h] = await driver.executeScript('return [outerWidth - innerWidth, outerHeight - innerHeight]');
  await driver.manage().window().setRect({ width: APP_VIEWPORT.width + w, height: APP_VIEWPORT.height + h });
  await driver.wait(async () => {
    const [iw, ih] = await driver.executeScript('return [innerWidth, innerHeight]');
    return iw === APP_VIEWPORT.width && ih === APP_VIEWPORT.height;
  }, 10000, "the bare engine's page did not take the app's viewport");
}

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
    // A helper of the app may still be writing into its HOME after the app quit: retry, and
    // when it still will not go, leave it (named) rather than lose the run's figures.
    try {
      fs.rmSync(app.home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
    } catch (error) {
      console.warn(`left ${app.home} behind: ${error.code ?? error.message}`);
    }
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
 * The proportional memory of every process under the driver's child (the
 * browser and its web, network and GPU processes), the driver itself left
 * out: one row per process with its name (from /proc/PID/comm) and its PSS
 * in bytes, split into anonymous, file-backed and shared-memory pages.
 */
export function treePssByProcess(driverPid) {
  const rows = [];
  const todo = children(driverPid);
  const seen = new Set();
  while (todo.length) {
    const pid = todo.pop();
    if (seen.has(pid)) continue;
    seen.add(pid);
    try {
      const rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(rollup)?.[1] ?? 0) * 1024;
      const name = fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
      rows.push({ pid, name, pss: field('Pss'), anon: field('Pss_Anon'), file: field('Pss_File'), shmem: field('Pss_Shmem') });
    } catch { /* gone */ }
    todo.push(...children(pid));
  }
  return rows;
}

/** The PSS (bytes) of the whole tree under the driver (see treePssByProcess). */
export function treePss(driverPid) {
  return treePssByProcess(driverPid).reduce((sum, r) => sum + r.pss, 0);
}

/**
 * Per process name, the median over runs of each PSS figure; `runs` holds one
 * treePssByProcess result per run. Processes of one name in one run are summed.
 */
export function medianSplit(runs) {
  const perName = new Map();
  for (const rows of runs) {
    const sums = new Map();
    for (const r of rows) {
      const s = sums.get(r.name) ?? { pss: 0, anon: 0, file: 0, shmem: 0 };
      for (const k of ['pss', 'anon', 'file', 'shmem']) s[k] += r[k];
      sums.set(r.name, s);
    }
    for (const [name, s] of sums) perName.set(name, [...(perName.get(name) ?? []), s]);
  }
  return [...perName].map(([name, list]) => ({
    name,
    runs: list.length,
    ...Object.fromEntries(['pss', 'anon', 'file', 'shmem'].map((k) => [k, median(list.map((s) => s[k]))])),
  }));
}

/** One line per process name of a medianSplit result, largest first. */
export function printSplit(label, split) {
  for (const s of [...split].sort((a, b) => b.pss - a.pss)) {
    console.log(`${label}: ${s.name}: PSS ${mb(s.pss)} (anon ${mb(s.anon)}, file ${mb(s.file)}, shmem ${mb(s.shmem)}; ${s.runs} runs)`);
  }
}

export function median(values) {
  const s = [...values].sort((a, b) => a - b);
  const mid = Math.floor(s.length / 2);
  return s.length % 2 ? s[mid] : (s[mid - 1] + s[mid]) / 2;
}

export const ms = (v) => `${v.toFixed(0)} ms`;
export const mb = (v) => `${(v / 1048576).toFixed(1)} MB`;

/**
 * One result line: the figure, its anchor, and figure/anchor (lower is better). With a target
 * ratio the line says whether it is met, from the unrounded ratio: a ratio printed as the bound
 * itself can lie on either side of it.
 */
export function printRatio(what, figure, anchor, unit = ms, target) {
  const ratio = figure / anchor;
  const goal = target ? ` (target <= ${target}x: ${ratio <= target ? 'met' : 'not met'})` : '';
  console.log(`ratio: ${what}: ${unit(figure)} against ${unit(anchor)} = ${ratio.toFixed(3)}x${goal}`);
}

/** `QV_BENCH_RUNS` when set, else `runs`. */
export function runCount(runs) {
  const n = Number(process.env.QV_BENCH_RUNS);
  return Number.isInteger(n) && n > 0 ? n : runs;
}
