// Starts the real app under WebKitWebDriver with a temporary HOME and hands
// the test a selenium driver. Each app gets its own HOME, so single-instance
// sockets, settings and window state never leak between tests.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Builder } from 'selenium-webdriver';

const here = path.dirname(fileURLToPath(import.meta.url));
export const root = path.resolve(here, '../..');
export const appBinary = process.env.QV_APP ?? path.join(root, 'build', 'quorvik');

export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
    srv.on('error', reject);
  });
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function waitForPort(port, ms) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    const ok = await new Promise((resolve) => {
      const s = net.connect(port, '127.0.0.1', () => { s.end(); resolve(true); });
      s.on('error', () => resolve(false));
    });
    if (ok) return;
    await sleep(50);
  }
  throw new Error(`WebKitWebDriver did not listen on ${port}`);
}

export function makeHome(name) {
  return fs.mkdtempSync(path.join(os.tmpdir(), `qv-e2e-${name}-`));
}

export function appEnv(home, extra = {}) {
  const env = { ...process.env, HOME: home, ...extra };
  for (const k of ['XDG_DATA_HOME', 'XDG_CONFIG_HOME', 'XDG_CACHE_HOME', 'XDG_RUNTIME_DIR']) delete env[k];
  // Software rendering: Xvfb has no GPU.
  env.WEBKIT_DISABLE_DMABUF_RENDERER = '1';
  env.LIBGL_ALWAYS_SOFTWARE = '1';
  return env;
}

/**
 * Starts the app through WebKitWebDriver. Returns {driver, home, log, stop}.
 * `log()` gives the app's and driver's output so far (console messages
 * included, which WebKit writes to standard output).
 */
export async function startApp({ home = makeHome('app'), args = [], env = {} } = {}) {
  const port = await freePort();
  let output = '';
  const wd = spawn('/usr/bin/WebKitWebDriver', [`--port=${port}`], {
    env: appEnv(home, env),
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  wd.stdout.on('data', (d) => { output += d; });
  wd.stderr.on('data', (d) => { output += d; });
  await waitForPort(port, 10000);
  const caps = {
    browserName: 'Quorvik',
    'webkitgtk:browserOptions': { binary: appBinary, args: ['--automation', ...args] },
  };
  const driver = await new Builder().usingServer(`http://127.0.0.1:${port}`).withCapabilities(caps).build();
  const stop = async () => {
    try { await driver.quit(); } catch { /* the app may already be gone */ }
    if (wd.exitCode === null && wd.signalCode === null) {
      const exited = new Promise((r) => wd.once('exit', r));
      wd.kill('SIGTERM');
      const killer = setTimeout(() => wd.kill('SIGKILL'), 3000);
      await exited;
      clearTimeout(killer);
    }
  };
  return { driver, home, stop, log: () => output };
}

/** Waits until the page has set its booted flag. */
export async function waitBooted(driver, ms = 30000) {
  await driver.wait(async () => driver.executeScript('return window.__QUORVIK_BOOTED__ === true'), ms, 'page did not boot');
}

/** Calls a command through the page's own channel; resolves {ok, value} or {ok:false, error}. */
export async function call(driver, command, args = {}, headers = {}) {
  return driver.executeAsyncScript(
    `const [command, args, headers, done] = arguments;
     const i = window.__QUORVIK_INTERNALS__;
     fetch('ipc://localhost/' + encodeURIComponent(command), {
       method: 'POST',
       headers: { ...headers, 'x-qv-invoke-key': i.invokeKey, 'Content-Type': 'application/json' },
       body: JSON.stringify(args),
     }).then(async (r) => {
       const text = await r.text();
       done(r.ok ? { ok: true, value: text === '' ? null : JSON.parse(text) } : { ok: false, error: text });
     }, (e) => done({ ok: false, error: 'fetch failed: ' + e }));`,
    command, args, headers,
  );
}
