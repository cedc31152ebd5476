// Runs every *.e2e.mjs file's tests in order and prints the closing line
// "e2e: N passed, N failed" that the test scripts read.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
// Optional arguments select the tests whose names contain any of them.
const only = process.argv.slice(2);
let passed = 0;
let failed = 0;

// QV_E2E_FILES and QV_E2E_SKIP_FILES (comma lists of file names) pick the files; `run` uses
// them to give tests that own the session bus a bus of their own.
const listed = (name) => (process.env[name] ?? '').split(',').filter(Boolean);
const onlyFiles = listed('QV_E2E_FILES');
const skipFiles = listed('QV_E2E_SKIP_FILES');
const files = fs
  .readdirSync(here)
  .filter((f) => f.endsWith('.e2e.mjs'))
  .filter((f) => (onlyFiles.length === 0 || onlyFiles.includes(f)) && !skipFiles.includes(f))
  .sort();
// Every file runs on this runner's own X display, so any window still named like the
// app once a file has cleaned up is an app that file left behind. It is ended here, so
// that the next file's window searches meet only the apps they start themselves.
function endLeftoverApps(file) {
  const found = spawnSync('xdotool', ['search', '--name', '^Quorvik$'], { encoding: 'utf8' });
  if (found.status !== 0) return;
  const pids = new Set();
  for (const id of found.stdout.split('\n').filter(Boolean)) {
    const pid = Number(spawnSync('xdotool', ['getwindowpid', id], { encoding: 'utf8' }).stdout.trim());
    if (pid > 1 && pid !== process.pid) pids.add(pid);
  }
  for (const pid of pids) {
    console.log(`note ${file} left an app running (pid ${pid}); ending it`);
    try { process.kill(pid, 'SIGKILL'); } catch { /* already gone */ }
  }
}

for (const file of files) {
  const mod = await import(path.join(here, file));
  for (const [name, fn] of mod.tests) {
    if (only.length && !only.some((o) => name.includes(o))) continue;
    const started = Date.now();
    try {
      await fn();
      passed += 1;
      console.log(`ok   ${file} › ${name} (${Date.now() - started} ms)`);
    } catch (error) {
      failed += 1;
      console.log(`FAIL ${file} › ${name}\n     ${error?.stack ?? error}`);
    }
  }
  await mod.cleanup?.();
  endLeftoverApps(file);
}
console.log(`e2e: ${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
