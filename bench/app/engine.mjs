// What the app benchmarks share: starting the real app or the bare engine
// (WebKitGTK's MiniBrowser) the same way, through WebKitWebDriver, measuring
// the memory of a whole process tree, and medians.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { appBinary, appEnv, freePort, makeHome, root, sleep } from '../../tests/e2e/harness.mjs';

// selenium-webdriver is installed with the end-to-end tests.
const requireE2e = createRequire(path.join(root, 'tests/e2e/package.json'));
const { Builder } = requireE2e('selenium-webdriver');

export { appBinary, makeHome, root, sleep };

/** The bare engine: the MiniBrowser that ships with WebKitGTK. */
export const miniBrowser = ['/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser', '/usr/libexec/webkit2gtk-4.1/MiniBrowser']
  .find((p) => fs.existsSync(p));

async function waitForPort(port, ms) {
  const { connect } = await import('node:net');
  const end = Date.now() + ms;
  while (Date.now() < end) {
    const ok = await new Promise((resolve) => {
      const s = connect(port, '127.0.0.1', () => { s.end(); resolve(true); });
      s.on('error', () => resolve(false));
    });
    if (ok) return;
    await sleep(20);
  }
  throw new Error(`WebKitWebDriver did not listen on ${port}`);
}

/**
 * Starts `binary` (the app or MiniBrowser) under WebKitWebDriver with its own
 * HOME. The clock starts when the session is asked for, after the driver
 * listens. Resolves {driver, wd, started, stop}.
 */
export async function startEngine({ binary, args = [], home = makeHome('bench'), env = {}, browserName = 'Quorvik' }) {
  const port = await freePort();
  const wd = spawn('/usr/bin/WebKitWebDriver', [`--port=${port}`], { env: appEnv(home, env), stdio: 'ignore' });
  await waitForPort(port, 10000);
  const caps = { browserName, 'webkitgtk:browserOptions': { binary, args: ['--automation', ...args] } };
  const started = performance.now();
  const driver = await new Builder().usingServer(`http://127.0.0.1:${port}`).withCapabilities(caps).build();
  const stop = async () => {
    try { await driver.quit(); } catch { /* already gone */ }
    if (wd.exitCode === null && wd.signalCode === null) {
      const exited = new Promise((r) => wd.once('exit', r));
      wd.kill('SIGTERM');
      const killer = setTimeout(() => wd.kill('SIGKILL'), 3000);
      await exited;
      clearTimeout(killer);
    }
    fs.rmSync(home, { recursive: true, force: true });
  };
  return { driver, wd, started, home, stop };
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
export function treePss(wdPid) {
  let total = 0;
  const todo = children(wdPid);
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
  const ratio = figure / anchor;
  const goal = target ? ` (target <= ${target}x)` : '';
  console.log(`ratio: ${what}: ${unit(figure)} against ${unit(anchor)} = ${ratio.toFixed(2)}x${goal}`);
}

/** One result line for a figure whose anchor is a fixed target. */
export function printFigure(what, figure, target, unit = ms) {
  console.log(`figure: ${what}: ${unit(figure)} (target <= ${unit(target)}, ratio ${(figure / target).toFixed(2)}x)`);
}

/** Runs `fn` with `QV_BENCH_RUNS` (default `runs`) as the number of runs. */
export function runCount(runs) {
  const n = Number(process.env.QV_BENCH_RUNS);
  return Number.isInteger(n) && n > 0 ? n : runs;
}
