// Desktop integration end to end: the tray over D-Bus (our StatusNotifierItem
// and DBusMenu, read as a tray host reads them, with the fake watcher on the
// session bus) and the crash guard.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { createInterface } from 'node:readline';
import {
  call, makeHome, root, sleep, startApp, waitBooted, windowGone,
} from './harness.mjs';

const watcherBinary = path.join(root, 'build', 'qv-fake-sni-watcher');
const cleanups = [];
export async function cleanup() {
  while (cleanups.length) await cleanups.pop()();
}

// Each test ends what it started (apps, watchers, fakes) before the next one begins.
export const tests = [];
const test = (name, fn) =>
  tests.push([
    name,
    async () => {
      try {
        await fn();
      } finally {
        await cleanup();
      }
    },
  ]);

/** The fake StatusNotifierWatcher on the test's session bus; its lines are read in order. */
async function startWatcher(host) {
  const child = spawn(watcherBinary, [host ? '--host' : '--no-host'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = [];
  const waiting = [];
  createInterface({ input: child.stdout }).on('line', (line) => {
    const w = waiting.shift();
    if (w) w(line);
    else lines.push(line);
  });
  const next = (ms = 20000) =>
    lines.length
      ? Promise.resolve(lines.shift())
      : new Promise((resolve, reject) => {
          const timer = setTimeout(() => reject(new Error('the watcher said nothing')), ms);
          waiting.push((l) => { clearTimeout(timer); resolve(l); });
        });
  assert.equal(await next(), 'ready');
  const stop = async () => {
    if (child.exitCode !== null) return;
    const done = new Promise((r) => child.once('exit', r));
    child.kill('SIGTERM');
    await done;
  };
  cleanups.push(stop);
  return {
    next,
    stop,
    setHost: (on) => gdbus(['--dest', 'org.kde.StatusNotifierWatcher', '--object-path', '/StatusNotifierWatcher',
      '--method', 'com.tarvell.QvFakeWatcher.SetHost', String(on)]),
    /** The bus name our item registered under. */
    async item() {
      const line = await next();
      assert.match(line, /^registered :/);
      return line.slice('registered '.length);
    },
  };
}

function gdbus(args) {
  const r = spawnSync('gdbus', ['call', '--session', ...args], { encoding: 'utf8', timeout: 10000 });
  assert.equal(r.status, 0, r.stderr);
  return r.stdout;
}

/** The menu's entries as a tray host reads them: [{id, label}] in GetLayout's order. */
function menuEntries(item) {
  const out = gdbus(['--dest', item, '--object-path', '/MenuBar', '--method', 'com.canonical.dbusmenu.GetLayout', '0', '--', '-1', '[]']);
  return [...out.matchAll(/\((\d+), \{([^}]*)\}/g)]
    .map(([, id, props]) => ({ id: Number(id), label: /'label': <'([^']*)'>/.exec(props)?.[1] ?? (/separator/.test(props) ? '-' : '') }))
    .filter((e) => e.id !== 0);
}

const appRunning = () => spawnSync('xdotool', ['search', '--name', '^Quorvik$']).status === 0;

async function waitFor(check, what, ms = 20000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (await check()) return;
    await sleep(100);
  }
  assert.fail(typeof what === 'function' ? what() : what);
}

async function launch(options = {}) {
  const app = await startApp(options);
  cleanups.push(() => app.stop());
  await waitBooted(app.driver);
  return app;
}

test('a tray host arriving after boot gets the first model in the page language; close hides, Activate restores', async () => {
  const watcher = await startWatcher(false);
  // The interface language chosen in an earlier run: Simplified Chinese.
  const home = makeHome('tray');
  const dataDir = path.join(home, '.local', 'share', 'com.tarvell.quorvik');
  fs.mkdirSync(dataDir, { recursive: true });
  fs.writeFileSync(path.join(dataDir, 'ui.json'), JSON.stringify({ 'quorvik.lang': 'zh-CN' }));
  const app = await launch({ home });
  const item = await watcher.item();
  assert.equal((await call(app.driver, 'platform_capabilities')).value.hasTray, false);

  watcher.setHost(true);
  await waitFor(() => menuEntries(item).some((e) => e.label === '显示主窗口'), () =>
    `the page never sent its labels: ${menuEntries(item).map((e) => e.label).join(' | ')}`);
  await waitFor(() => menuEntries(item).some((e) => e.label === '没有正在运行的会话'), 'the page never sent its model');
  const labels = menuEntries(item).map((e) => e.label);
  assert.equal(labels.length, 13, labels.join(' | '));
  assert.equal(labels[12], '退出 Quorvik');
  assert.equal((await call(app.driver, 'platform_capabilities')).value.hasTray, true);

  // With a tray host, closing the window hides it and the icon brings it back.
  assert.equal((await call(app.driver, 'plugin:window|close', { label: 'main' })).ok, true);
  await waitFor(() => windowGone(), 'the window did not hide');
  assert.ok(appRunning(), 'the app kept running in the tray');
  gdbus(['--dest', item, '--object-path', '/StatusNotifierItem', '--method', 'org.kde.StatusNotifierItem.Activate', '0', '0']);
  await waitFor(() => !windowGone(), 'Activate did not bring the window back');

  // Once the host has gone, closing the window quits.
  await watcher.stop();
  await waitFor(async () => (await call(app.driver, 'platform_capabilities')).value.hasTray === false, 'the host is still counted');
  await call(app.driver, 'plugin:window|close', { label: 'main' });
  await waitFor(() => !appRunning(), 'closing without a tray host did not quit');
});

// SIGABRT: a SIGSEGV sent from outside is taken by the script engine's own fault handler, which
// leaves the process running; an abort ends it the way a crash does. The driver's session ends
// with the page, so the new page is seen through its blackbox: the recorder writes a new scene,
// with a new start time, as soon as the page has booted again.
test('a crashed web process is recorded and the page boots again', async () => {
  const home = makeHome('crash');
  const app = await launch({ home });
  const logs = path.join(home, '.quorvik', 'logs');
  const startedAt = () => {
    try {
      return JSON.parse(fs.readFileSync(path.join(logs, 'blackbox-main.json'), 'utf8')).startedAt;
    } catch {
      return undefined;
    }
  };
  await waitFor(() => startedAt() !== undefined, 'the page left no blackbox');
  const before = startedAt();
  const web = spawnSync('pgrep', ['-n', 'WebKitWebProces'], { encoding: 'utf8' }).stdout.trim();
  assert.ok(web, 'no web process');
  process.kill(Number(web), 'SIGABRT');
  await waitFor(() => app.log().includes('[webview-guard] main: render_exited reason=crashed exit=0x00000000'), 'no guard line', 20000);
  const record = JSON.parse(fs.readFileSync(path.join(logs, 'webview-crashes.jsonl'), 'utf8').trim().split('\n').pop());
  assert.equal(record.kind, 'render_exited');
  assert.equal(record.webview, 'main');
  assert.equal(typeof record.beatAgoMs, 'number', 'the heartbeat of the page that crashed');
  await waitFor(() => (startedAt() ?? before) !== before, 'the page did not boot again', 30000);
});
