// Start-up: the real app from the session request to its booted page, and the
// proportional memory of its whole process tree 3 s after boot, against the
// bare engine (MiniBrowser under WebKitWebDriver, showing a one-line page).
// The two start alternately; medians of several runs. Each side's memory is
// also printed per process (the browser, its web and network processes), to
// show which process holds the difference.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { appBinary, mb, median, medianSplit, miniBrowser, ms, printRatio, printSplit, runCount, sleep, startEngine, treePssByProcess } from './engine.mjs';

const RUNS = runCount(5);

async function app() {
  const e = await startEngine({ binary: appBinary });
  try {
    await e.driver.wait(async () => e.driver.executeScript('return window.__QUORVIK_BOOTED__ === true'), 60000, 'page did not boot');
    const boot = performance.now() - e.started;
    await sleep(3000);
    const split = treePssByProcess(e.driverPid);
    return { boot, pss: split.reduce((sum, r) => sum + r.pss, 0), split };
  } finally {
    await e.stop();
  }
}

async function bare(page) {
  const e = await startEngine({ binary: miniBrowser, browserName: 'MiniBrowser' });
  try {
    await e.driver.get(page);
    await e.driver.wait(async () => e.driver.executeScript('return document.readyState === "complete"'), 60000);
    const boot = performance.now() - e.started;
    await sleep(3000);
    const split = treePssByProcess(e.driverPid);
    return { boot, pss: split.reduce((sum, r) => sum + r.pss, 0), split };
  } finally {
    await e.stop();
  }
}

if (!miniBrowser) {
  console.log('startup: MiniBrowser is not installed (libwebkit2gtk-4.1-0)');
  process.exit(1);
}
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-bench-page-'));
const page = path.join(dir, 'index.html');
fs.writeFileSync(page, '<!doctype html><title>one line</title><p>One line of text.</p>\n');
const ours = [];
const theirs = [];
for (let i = 0; i < RUNS; i += 1) {
  ours.push(await app());
  theirs.push(await bare(pathToFileURL(page).href));
}
fs.rmSync(dir, { recursive: true, force: true });
console.log(`startup: ${RUNS} runs each; app boots ${ours.map((r) => ms(r.boot)).join(' ')}; engine ${theirs.map((r) => ms(r.boot)).join(' ')}`);
printRatio('start-up to the booted page, vs the bare engine', median(ours.map((r) => r.boot)), median(theirs.map((r) => r.boot)), ms, 1.5);
printRatio('PSS of the process tree 3 s after boot, vs the bare engine', median(ours.map((r) => r.pss)), median(theirs.map((r) => r.pss)), mb, 1.3);
printSplit('PSS split, app', medianSplit(ours.map((r) => r.split)));
printSplit('PSS split, engine', medianSplit(theirs.map((r) => r.split)));
