// Starts the real app under WebKitWebDriver with a temporary HOME and hands
// the test a selenium driver. Each app gets its own HOME, so single-instance
// sockets, settings and window state never leak between tests.
import { execFile, execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import zlib from 'node:zlib';
import { Builder } from 'selenium-webdriver';

const here = path.dirname(fileURLToPath(import.meta.url));
export const root = path.resolve(here, '../..');
export const appBinary = process.env.QV_APP ?? path.join(root, 'build', 'quorvik');
/** Where a run leaves what a person reviews afterwards (screenshots). */
export const artifactsDir = process.env.QV_E2E_ARTIFACTS ?? path.join(here, 'artifacts');
/** The title of the app's main window. */
export const mainWindowName = 'Quorvik';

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

// ---- X11 helpers ----------------------------------------------------------------

const toolSource = path.join(here, 'tools', 'x11_tool.cc');
const toolBinary = path.join(here, 'tools', 'build', 'x11-tool');

/**
 * The path of the small X client in tools/ (XDND source, window capture),
 * compiled on first use and again whenever its source is newer.
 */
export function x11Tool() {
  const stale = !fs.existsSync(toolBinary) || fs.statSync(toolBinary).mtimeMs < fs.statSync(toolSource).mtimeMs;
  if (stale) {
    fs.mkdirSync(path.dirname(toolBinary), { recursive: true });
    const flags = execFileSync('pkg-config', ['--cflags', '--libs', 'xcb'], { encoding: 'utf8' }).trim().split(/\s+/).filter(Boolean);
    // Built beside the target and renamed, so a concurrent run never sees half a file.
    const tmp = `${toolBinary}.${process.pid}`;
    execFileSync('c++', ['-std=c++20', '-O2', '-Wall', '-o', tmp, toolSource, ...flags], { stdio: ['ignore', 'ignore', 'pipe'], timeout: 120000 });
    fs.renameSync(tmp, toolBinary);
  }
  return toolBinary;
}

/** Runs the X tool; never outlives `ms` (the tool also bounds itself). Resolves {stdout, stderr} or throws. */
function runX11Tool(args, { ms = 15000, encoding = 'utf8' } = {}) {
  const bin = x11Tool();
  return new Promise((resolve, reject) => {
    execFile(bin, [...args, '--timeout-ms', String(ms - 2000)], { timeout: ms, killSignal: 'SIGKILL', maxBuffer: 1 << 28, encoding },
      (error, stdout, stderr) => {
        if (error) reject(new Error(`x11-tool ${args[0]} failed (${error.code ?? error.signal}): ${String(stderr).trim()}\n${encoding === 'utf8' ? stdout : ''}`));
        else resolve({ stdout, stderr });
      });
  });
}

/**
 * Drags `paths` from a separate X client onto the window over XDND and drops
 * them (or, with `leave`, moves away without dropping). `at` is the first
 * pointer position relative to the window; the source then moves 5 px right
 * and down before it drops. With `passes` > 1 the drag leaves and comes back
 * that many times less one first. With `hold`, the source keeps its window
 * until `hold()` resolves, as a source application that stays open does.
 * Resolves the tool's protocol log.
 */
export async function dropFiles(paths, { at = [100, 200], leave = false, passes = 1, hold, window = mainWindowName, ms = 20000 } = {}) {
  const uris = paths.map((p) => pathToFileURL(p).href);
  const args = ['drop', '--name', window, '--at', `${at[0]},${at[1]}`, '--passes', String(passes),
    ...(leave ? ['--leave'] : []), ...(hold ? ['--hold'] : []), '--timeout-ms', String(ms - 2000), ...uris];
  const child = spawn(x11Tool(), args, { stdio: ['pipe', 'pipe', 'pipe'] });
  let stdout = '';
  let stderr = '';
  child.stdout.on('data', (d) => { stdout += d; });
  child.stderr.on('data', (d) => { stderr += d; });
  const killer = setTimeout(() => child.kill('SIGKILL'), ms);
  const exited = new Promise((resolve) => child.once('close', (code, signal) => resolve(code ?? signal)));
  exited.then(() => clearTimeout(killer));
  try {
    if (hold) {
      const held = await Promise.race([
        new Promise((resolve) => child.stdout.on('data', () => { if (/^holding$/m.test(stdout)) resolve(true); })),
        exited.then(() => false),
      ]);
      if (held) await hold();
    }
  } finally {
    child.stdin.end();
  }
  const status = await exited;
  if (status !== 0) throw new Error(`x11-tool drop failed (${status}): ${stderr.trim()}\n${stdout}`);
  return stdout;
}

const crcTable = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();
function crc32(buf) {
  if (zlib.crc32) return zlib.crc32(buf);
  let c = 0xffffffff;
  for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function pngChunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'latin1');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

/** PNG bytes of an RGB image ({width, height, pixels}, 3 bytes a pixel). */
export function encodePng({ width, height, pixels }) {
  const row = width * 3;
  if (pixels.length !== row * height) throw new Error(`${pixels.length} bytes for ${width}x${height} RGB`);
  const raw = Buffer.alloc((row + 1) * height);
  for (let y = 0; y < height; y++) pixels.copy(raw, y * (row + 1) + 1, y * row, (y + 1) * row);  // filter byte 0
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);  // 8-bit RGB, no interlace
  return Buffer.concat([
    Buffer.from('89504e470d0a1a0a', 'hex'),
    pngChunk('IHDR', ihdr),
    pngChunk('IDAT', zlib.deflateSync(raw, { level: 6 })),
    pngChunk('IEND', Buffer.alloc(0)),
  ]);
}

/**
 * The window's pixels as the X server holds them: {width, height, pixels}
 * with 3 bytes (RGB) per pixel, rows top to bottom. Fails within a bounded
 * time; never hangs the run.
 */
export async function captureWindow({ window = mainWindowName } = {}) {
  const { stdout } = await runX11Tool(['capture', '--name', window], { encoding: 'buffer' });
  const m = /^P6\s+(\d+)\s+(\d+)\s+255\s/.exec(stdout.subarray(0, 64).toString('latin1'));
  if (!m) throw new Error('x11-tool capture wrote no binary PPM');
  const width = Number(m[1]);
  const height = Number(m[2]);
  const pixels = stdout.subarray(m[0].length);
  if (pixels.length !== width * height * 3) throw new Error(`capture has ${pixels.length} bytes for ${width}x${height}`);
  return { width, height, pixels };
}

/** Resolves once the page has been through two more rendering updates. */
export async function settle(driver) {
  await driver.executeAsyncScript('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
}

/**
 * Saves the window to `<artifacts>/<name>.png` and resolves the file's path.
 * Given the page's driver, waits for the page to draw first. The capture comes
 * from the X server: WebKitWebDriver's own screenshot waits for a frame that
 * an idle page never draws, and hangs.
 */
export async function saveScreenshot(name, { driver, window = mainWindowName } = {}) {
  if (!/^[\w.-]+$/.test(name)) throw new Error(`bad screenshot name: ${name}`);
  if (driver) await settle(driver);
  const image = await captureWindow({ window });
  fs.mkdirSync(artifactsDir, { recursive: true });
  const file = path.join(artifactsDir, `${name}.png`);
  fs.writeFileSync(file, encodePng(image));
  return file;
}

// ---- Secret Service ----------------------------------------------------------------

function secretServiceOwned() {
  try {
    const reply = execFileSync('dbus-send', ['--session', '--print-reply', '--dest=org.freedesktop.DBus', '/org/freedesktop/DBus',
      'org.freedesktop.DBus.NameHasOwner', 'string:org.freedesktop.secrets'], { encoding: 'utf8', timeout: 5000, stdio: ['ignore', 'pipe', 'ignore'] });
    return /boolean true/.test(reply);
  } catch {
    return false;
  }
}

/**
 * Starts an unlocked keyring (gnome-keyring's Secret Service) on the test's session bus, its
 * files under `home`, as a desktop login does. Without one, the bus activates a keyring with
 * no login collection, which asks for a password through a prompt nobody can answer.
 * Resolves {home, stop}.
 */
export async function startKeyring(home = makeHome('keyring')) {
  const run = path.join(home, 'run');
  fs.mkdirSync(run, { recursive: true, mode: 0o700 });
  const daemon = spawn('/bin/sh', ['-c', 'printf %s e2e-keyring-password | exec gnome-keyring-daemon --foreground --unlock --components=secrets'], {
    env: { ...process.env, HOME: home, XDG_RUNTIME_DIR: run, XDG_DATA_HOME: path.join(home, '.local/share'), XDG_CONFIG_HOME: path.join(home, '.config') },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let stderr = '';
  daemon.stderr.on('data', (d) => { stderr += d; });
  const end = Date.now() + 15000;
  while (!secretServiceOwned()) {
    if (daemon.exitCode !== null || Date.now() > end) {
      daemon.kill('SIGKILL');
      throw new Error(`the keyring did not come up on the session bus: ${stderr.trim()}`);
    }
    await sleep(100);
  }
  const stop = async () => {
    if (daemon.exitCode !== null || daemon.signalCode !== null) return;
    const exited = new Promise((r) => daemon.once('exit', r));
    daemon.kill('SIGTERM');
    const killer = setTimeout(() => daemon.kill('SIGKILL'), 3000);
    await exited;
    clearTimeout(killer);
  };
  return { home, stop };
}
