// The script the booted page loads: the built page (web/dist) served on loopback and opened in
// Debian's Chromium with no native host, so it boots as in a plain browser. Reports, 3 s after
// the load event (when the start-up benchmark reads the memory) and again once the idle work
// has run, how many scripts were fetched, their bytes, and the page's JS heap after a collection.
// No key or pointer input reaches the page, as in the start-up benchmark.
// Needs no native build and no display. Medians of QV_BOOT_RUNS runs (3).
//
//   node bench/app/bootScripts.mjs [dist] [--against dist]   (--against: the figures of another
//                                                             build, and the ratio to them)
import fs from 'node:fs';
import http from 'node:http';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const { chromium } = createRequire(path.join(repo, 'web/package.json'))('playwright-core');

const CHROMIUM = process.env.QV_CHROMIUM ?? '/usr/bin/chromium';
/** Taken as the start-up benchmark takes its memory figure. */
const BOOTED_MS = 3000;
/** Long enough for the idle work scheduled at start-up (its longest time-out is 15 s). */
const SETTLED_MS = 17000;
const BIG_SCRIPT = 100 * 1024;

const TYPES = {
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.html': 'text/html',
  '.json': 'application/json',
  '.png': 'image/png',
  '.woff2': 'font/woff2',
  '.svg': 'image/svg+xml',
};

function parseArgs(argv) {
  const builds = [];
  let against = null;
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--against') against = argv[++i];
    else builds.push(argv[i]);
  }
  const dist = path.resolve(builds[0] ?? path.join(repo, 'web/dist'));
  return { dist, against: against && path.resolve(against) };
}

/** Serves a build folder; unknown paths get the page itself, as the app's scheme does. */
async function serve(root) {
  const server = http.createServer((req, res) => {
    const wanted = path.normalize(decodeURIComponent(new URL(req.url, 'http://local').pathname));
    let file = path.join(root, wanted);
    if (!file.startsWith(root + path.sep) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
      file = path.join(root, 'index.html');
    }
    res.writeHead(200, {
      'content-type': TYPES[path.extname(file)] ?? 'application/octet-stream',
    });
    fs.createReadStream(file).pipe(res);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return server;
}

async function snapshot(page, cdp) {
  await cdp.send('HeapProfiler.collectGarbage');
  const { usedSize } = await cdp.send('Runtime.getHeapUsage');
  const scripts = await page.evaluate(() =>
    performance
      .getEntriesByType('resource')
      .filter((e) => /\.m?js(\?|$)/.test(e.name))
      .map((e) => ({
        name: e.name.split('/').pop(),
        bytes: e.decodedBodySize,
      })),
  );
  return {
    heap: usedSize,
    scripts,
    bytes: scripts.reduce((sum, s) => sum + s.bytes, 0),
  };
}

async function measure(dist, browser) {
  if (!fs.existsSync(path.join(dist, 'index.html'))) throw new Error(`no built page in ${dist} (run npm run build)`);
  const server = await serve(dist);
  const context = await browser.newContext();
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  // Without idle callbacks the page runs its idle work on its time-out fallback, at a fixed
  // time well inside the first 3 s, so the figures do not depend on when Chromium goes idle.
  await page.addInitScript(() => {
    window.requestIdleCallback = undefined;
  });
  try {
    const cdp = await context.newCDPSession(page);
    await page.goto(`http://127.0.0.1:${server.address().port}/`, {
      waitUntil: 'load',
    });
    await page.waitForTimeout(BOOTED_MS);
    const booted = await snapshot(page, cdp);
    await page.waitForTimeout(SETTLED_MS - BOOTED_MS);
    const settled = await snapshot(page, cdp);
    const painted = await page.evaluate(() => (document.getElementById('root')?.childElementCount ?? 0) > 0);
    return { booted, settled, painted, errors };
  } finally {
    await context.close();
    server.close();
  }
}

const kb = (n) => `${(n / 1024).toFixed(0)} KiB`;
const mb = (n) => `${(n / 1048576).toFixed(1)} MiB`;

function report(label, r, base) {
  const ratio = (a, b) => (b ? ` (${(a / b).toFixed(2)}x)` : '');
  for (const [when, s] of [
    ['3 s after load', r.booted],
    ['after idle work', r.settled],
  ]) {
    const b = base && (when === '3 s after load' ? base.booted : base.settled);
    console.log(
      `${label} ${when}: ${s.scripts.length} scripts, ${kb(s.bytes)}${ratio(s.bytes, b?.bytes)}; ` +
        `JS heap ${mb(s.heap)}${ratio(s.heap, b?.heap)}`,
    );
  }
  const big = r.booted.scripts.filter((s) => s.bytes >= BIG_SCRIPT).sort((a, b) => b.bytes - a.bytes);
  console.log(`${label} large scripts at boot: ${big.map((s) => `${s.name} ${kb(s.bytes)}`).join(', ') || 'none'}`);
  // What the idle work fetched after the boot sample (warm-ups), largest first.
  const atBoot = new Set(r.booted.scripts.map((s) => s.name));
  const later = r.settled.scripts.filter((s) => !atBoot.has(s.name)).sort((a, b) => b.bytes - a.bytes);
  console.log(`${label} fetched by the idle work: ${later.map((s) => `${s.name} ${kb(s.bytes)}`).join(', ') || 'none'}`);
  if (!r.painted) console.log(`${label}: the page drew nothing`);
  for (const e of r.errors) console.log(`${label} page error: ${e.slice(0, 200)}`);
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

/** The figures of several runs: median bytes (with that run's scripts) and median heap. */
function medianRun(runs) {
  const pick = (key) => {
    const bytes = median(runs.map((r) => r[key].bytes));
    const run = runs.find((r) => r[key].bytes === bytes);
    return { ...run[key], heap: median(runs.map((r) => r[key].heap)) };
  };
  return {
    booted: pick('booted'),
    settled: pick('settled'),
    painted: runs.every((r) => r.painted),
    errors: [...new Set(runs.flatMap((r) => r.errors))],
  };
}

const { dist, against } = parseArgs(process.argv.slice(2));
const runs = Math.max(1, Number(process.env.QV_BOOT_RUNS ?? 3));
const browser = await chromium.launch({ executablePath: CHROMIUM, args: ['--no-sandbox'] });
try {
  // Alternately, so that a warmer disk cache or machine favours neither build.
  const mine = [];
  const theirs = [];
  for (let i = 0; i < runs; i++) {
    if (against) theirs.push(await measure(against, browser));
    mine.push(await measure(dist, browser));
  }
  const base = against ? medianRun(theirs) : null;
  if (base) report('anchor', base, null);
  const current = medianRun(mine);
  report(base ? 'this build' : 'boot scripts', current, base);
  if (!current.painted) process.exitCode = 1;
} finally {
  await browser.close();
}
