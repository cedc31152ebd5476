// Start-up: the real app from the session request to its booted page, and the
// proportional memory of its whole process tree 3 s after boot, against the
// bare engine (MiniBrowser under WebKitWebDriver, showing a one-line page).
// The two start alternately; medians of several runs. The bare engine's memory
// is taken in a start of its own whose window first gets the app's viewport
// (its own window is smaller, and the windows' buffers grow with the page's
// area); its start-up time in a start without that step. Each side's memory is
// also printed per process (the browser, its web and network processes), to
// show which process holds the difference. The app starts twice over: on a
// fresh HOME (its first screen is the sign-in page), and signed in (the sign-in
// kept from an earlier start, so it opens on the workbench with its composer).
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { signIn } from '../../tests/e2e/harness.mjs';
import { APP_VIEWPORT, appBinary, matchAppViewport, mb, median, medianSplit, miniBrowser, ms, printRatio, printSplit, runCount, sleep, startEngine, treePssByProcess } from './engine.mjs';
import { scriptedChat } from './page.mjs';

const RUNS = runCount(5);
// How often the waits below look at the page. The driver's default of 200 ms would add up to
// 200 ms to a start, depending on where in a poll the page got there (the app's figures came out
// in two bands 250-300 ms apart); the bare engine's page load returns when it happens.
const POLL_MS = 5;

async function app() {
  const e = await startEngine({ binary: appBinary });
  try {
    await e.driver.wait(async () => e.driver.executeScript('return window.__QUORVIK_BOOTED__ === true'), 60000, 'page did not boot', POLL_MS);
    const boot = performance.now() - e.started;
    const [width, height] = await e.driver.executeScript('return [innerWidth, innerHeight]');
    if (width !== APP_VIEWPORT.width || height !== APP_VIEWPORT.height) {
      console.warn(`startup: the app's viewport is ${width} x ${height}, not the ${APP_VIEWPORT.width} x ${APP_VIEWPORT.height} the bare engine gets`);
    }
    await sleep(3000);
    const split = treePssByProcess(e.driverPid);
    return { boot, pss: split.reduce((sum, r) => sum + r.pss, 0), split };
  } finally {
    await e.stop();
  }
}

/** A signed-in start on `chat`'s HOME: to the booted page with the composer shown. */
async function signedIn(chat) {
  const started = performance.now();
  const { driver, driverPid } = await chat.launch({ bootPollMs: POLL_MS });
  await driver.wait(async () => driver.executeScript(
    "return !!document.querySelector('[data-testid=\"composer-input\"]')"), 60000, 'no composer after a signed-in start', POLL_MS);
  const boot = performance.now() - started;
  await sleep(3000);
  const split = treePssByProcess(driverPid);
  await chat.stop();
  return { boot, pss: split.reduce((sum, r) => sum + r.pss, 0), split };
}

/**
 * The bare engine on `page`. `sized`: its window first gets the app's viewport, for the memory
 * figures; the start-up time is taken without that step, which a bare start does not have.
 */
async function bare(page, { sized = false } = {}) {
  const e = await startEngine({ binary: miniBrowser, browserName: 'MiniBrowser' });
  try {
    if (sized) await matchAppViewport(e.driver);
    await e.driver.get(page);
    await e.driver.wait(async () => e.driver.executeScript('return document.readyState === "complete"'), 60000, 'the bare page did not load', POLL_MS);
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
const theirsSized = [];
const kept = [];
const chat = scriptedChat('bench-startup', () => ({ turn: { text: 'ok' } }));
try {
  await signIn((await chat.launch()).driver);
  await chat.stop();
  for (let i = 0; i < RUNS; i += 1) {
    ours.push(await app());
    theirs.push(await bare(pathToFileURL(page).href));
    theirsSized.push(await bare(pathToFileURL(page).href, { sized: true }));
    kept.push(await signedIn(chat));
  }
} finally {
  await chat.cleanup();
  fs.rmSync(dir, { recursive: true, force: true });
}
console.log(`startup: ${RUNS} runs each; app boots ${ours.map((r) => ms(r.boot)).join(' ')}; signed in ${kept.map((r) => ms(r.boot)).join(' ')}; engine ${theirs.map((r) => ms(r.boot)).join(' ')}`);
const engineBoot = median(theirs.map((r) => r.boot));
// Memory against the bare engine with the app's viewport (see APP_VIEWPORT).
const enginePss = median(theirsSized.map((r) => r.pss));
console.log(`startup: the bare engine's PSS with the app's ${APP_VIEWPORT.width} x ${APP_VIEWPORT.height} page ${mb(enginePss)}, with its own default window ${mb(median(theirs.map((r) => r.pss)))}`);
printRatio('start-up to the booted page, vs the bare engine', median(ours.map((r) => r.boot)), engineBoot, ms, 1.5);
printRatio('PSS of the process tree 3 s after boot, vs the bare engine', median(ours.map((r) => r.pss)), enginePss, mb, 1.3);
printRatio('signed-in start-up to the composer, vs the bare engine', median(kept.map((r) => r.boot)), engineBoot, ms, 1.5);
printRatio('signed in: PSS of the process tree 3 s after the composer, vs the bare engine', median(kept.map((r) => r.pss)), enginePss, mb, 1.3);
printSplit('PSS split, app', medianSplit(ours.map((r) => r.split)));
printSplit('PSS split, app signed in', medianSplit(kept.map((r) => r.split)));
printSplit('PSS split, engine', medianSplit(theirsSized.map((r) => r.split)));
