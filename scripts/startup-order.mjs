// Writes native/app/startup.order, the list of the app's own functions that a start runs, which
// the link places together at the front of the program's code (see native/app/CMakeLists.txt).
// The kernel maps a program's code 64 KB around each page a start touches; with the functions a
// start runs spread over the whole program, most of it ends up mapped, and none of it is used again.
//
// It runs the built app under callgrind (valgrind) three times over, as a user meets it:
//   1. a fresh start to the sign-in page (3 s after boot),
//   2. a signed-in start to the workbench with its composer (3 s after it shows),
//   3. one chat turn in that start, against the test suite's fake service,
// and lists what each step ran that the ones before it did not, step by step, each sorted by
// name. Run it again when start-up code changes much; names it lists that a newer build no longer
// has are skipped by the link, and functions it does not list still link, after the listed ones.
//
//   scripts/startup-order [build-dir]
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const real = path.resolve(root, process.argv[2] ?? 'build', 'quorvik');
const target = path.join(root, 'native', 'app', 'startup.order');
if (!fs.existsSync(real)) throw new Error(`no app at ${real}: build it first (make build)`);
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-startup-order-'));
const wrapper = path.join(work, 'quorvik');
fs.writeFileSync(wrapper, `#!/bin/sh\nexec valgrind --tool=callgrind --demangle=no --dump-instr=no --callgrind-out-file='${work}/cg.%p' '${real}' "$@"\n`, { mode: 0o755 });
// The harness reads the app's path when it loads.
process.env.QV_APP = wrapper;
const { scriptedChat, sendWithEnter, shown, signIn, turnDone, waitBooted } = await import('../tests/e2e/harness.mjs');
const { sleep, startEngine } = await import('../bench/app/engine.mjs');
// Under callgrind the app runs 20-50 times slower than it does on its own.
const SLOW_MS = 600000;

/** Dumps the running app's profile so far (and starts the next from zero); returns its file. */
function dump() {
  const before = new Set(fs.readdirSync(work));
  execFileSync('callgrind_control', ['--dump'], { stdio: 'ignore' });
  const added = fs.readdirSync(work).filter((f) => f.startsWith('cg.') && !before.has(f));
  if (added.length !== 1) throw new Error(`expected one new profile, found ${added.length}`);
  return path.join(work, added[0]);
}

/** The functions of the app's own program that ran in a callgrind profile (mangled names). */
function functionsRun(file) {
  const names = new Map();
  const objects = new Map();
  const ran = new Set();
  let object = '';
  // Profiles name each object and function once in full, as "(id) name", and by "(id)" after.
  const named = (table, rest) => {
    const m = /^\((\d+)\)(?: (.*))?$/.exec(rest);
    if (!m) return rest;
    if (m[2] !== undefined) table.set(m[1], m[2]);
    return table.get(m[1]) ?? '';
  };
  for (const line of fs.readFileSync(file, 'utf8').split('\n')) {
    if (line.startsWith('ob=')) object = named(objects, line.slice(3));
    else if (line.startsWith('cob=')) named(objects, line.slice(4));
    else if (line.startsWith('cfn=')) named(names, line.slice(4));
    else if (line.startsWith('fn=')) {
      const name = named(names, line.slice(3));
      if (object === real) ran.add(name.replace(/'\d+$/, ''));
    }
  }
  // Code without a symbol (the program's call stubs) and callgrind's own frames are not ordered.
  for (const name of ran) if (!/^[_A-Za-z]/.test(name)) ran.delete(name);
  return ran;
}

const steps = [];
try {
  const fresh = await startEngine({ binary: wrapper });
  try {
    await waitBooted(fresh.driver, SLOW_MS);
    await sleep(3000);
    steps.push(['a fresh start to the sign-in page', functionsRun(dump())]);
  } finally {
    await fresh.stop();
  }
  const chat = scriptedChat('startup-order', () => ({ turn: { text: 'Done: the answer.' } }));
  try {
    // The sign-in itself happens once per user, and is not ordered.
    await signIn((await chat.launch()).driver);
    await chat.stop();
    const { driver } = await chat.launch();
    await shown(driver, 'composer-input', SLOW_MS);
    await sleep(3000);
    steps.push(['a signed-in start to the composer', functionsRun(dump())]);
    await driver.manage().setTimeouts({ script: SLOW_MS });
    await sendWithEnter(driver, 'Say done.');
    await turnDone(driver, 0, 'the turn did not finish', SLOW_MS);
    steps.push(['one chat turn', functionsRun(dump())]);
  } finally {
    await chat.cleanup();
  }
} finally {
  fs.rmSync(work, { recursive: true, force: true });
}

const seen = new Set();
const lines = [
  '# The app\'s own functions a start runs, placed first in its code by the link.',
  '# Written by scripts/startup-order; one mangled name per line.',
];
for (const [what, ran] of steps) {
  const added = [...ran].filter((name) => !seen.has(name)).sort();
  for (const name of added) seen.add(name);
  lines.push(`# ${what}: ${added.length}`, ...added);
  console.log(`${what}: ${added.length} functions more`);
}
fs.writeFileSync(target, `${lines.join('\n')}\n`);
console.log(`wrote ${path.relative(root, target)}: ${seen.size} functions`);
