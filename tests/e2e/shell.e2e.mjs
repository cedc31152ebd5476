// The desktop shell end to end: boot, command channel, events, policy,
// permission sets, window properties, quit and restart, single instance.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import {
  appBinary, appEnv, appProcesses, call, captureWindow, dropFiles, freePort, makeHome, saveScreenshot, send, settle, sleep, startApp, waitBooted, windowId, xExec,
} from './harness.mjs';

export const tests = [];
const test = (name, fn) => tests.push([name, fn]);

let main = null;
let servicePort = 0;
async function mainApp() {
  if (!main) {
    servicePort = await freePort();
    // The service's loopback fake for the HTTP plugin.
    const fake = http.createServer((req, res) => {
      if (req.url === '/api/ping') {
        res.writeHead(200, { 'content-type': 'application/json', 'x-fake': '1' });
        res.end(JSON.stringify({ pong: true, method: req.method }));
      } else if (req.url === '/api/away') {
        res.writeHead(302, { location: 'http://127.0.0.1:9/elsewhere' });
        res.end();
      } else {
        res.writeHead(404);
        res.end();
      }
    });
    await new Promise((r) => fake.listen(servicePort, '127.0.0.1', r));
    fake.unref();
    main = await startApp({ args: ['--service-origin', `http://127.0.0.1:${servicePort}`, 'quorvik://start/Link?x=1'] });
    await waitBooted(main.driver);
    // Record every event the page receives, in front of the page's own dispatcher.
    await main.driver.executeScript(`
      const i = window.__QUORVIK_INTERNALS__;
      window.__events = [];
      const page = i.deliver;
      i.deliver = (e) => { window.__events.push(e); return page(e); };`);
  }
  return main;
}
export async function cleanup() {
  if (main) await main.stop();
  main = null;
}

const events = (d, name) => d.executeScript('return window.__events.filter((e) => e.event === arguments[0])', name);


test('the page boots inside the shell and both kinds of command answer', async () => {
  const { driver } = await mainApp();
  assert.equal(await driver.executeScript('return typeof window.__QUORVIK_INTERNALS__.invokeKey'), 'string');
  const urls = await call(driver, 'get_app_urls');
  assert.equal(urls.ok, true, urls.error);
  assert.equal(urls.value.appVersion, '1.5.1');
  assert.equal(urls.value.envs[0].site, `http://127.0.0.1:${servicePort}`);
  const version = await call(driver, 'plugin:app|version');
  assert.deepEqual(version, { ok: true, value: '1.5.1' });
  const rid = await call(driver, 'plugin:store|load', { path: 'e2e.json' });
  assert.equal(rid.ok, true, rid.error);
  assert.deepEqual((await call(driver, 'plugin:store|set', { rid: rid.value, key: 'k', value: [1, 'two'] })).ok, true);
  assert.deepEqual((await call(driver, 'plugin:store|get', { rid: rid.value, key: 'k' })).value, [[1, 'two'], true]);
  const change = (await events(driver, 'store://change')).filter((e) => e.payload.key === 'k');
  assert.deepEqual(change.at(-1).payload, { resourceId: rid.value, key: 'k', value: [1, 'two'], exists: true });
});

test('an event emitted from the native side reaches the page', async () => {
  const { driver } = await mainApp();
  const r = await call(driver, 'plugin:event|emit', { event: 'e2e/ping', payload: { n: 1, s: 'ü\u2028' } });
  assert.equal(r.ok, true, r.error);
  await driver.wait(async () => (await events(driver, 'e2e/ping')).length === 1, 5000);
  assert.deepEqual((await events(driver, 'e2e/ping'))[0].payload, { n: 1, s: 'ü\u2028' });
});

/** The web processes of the app started with `home` from `binary`, with the modules each maps. */
function webProcesses(home, binary) {
  const children = (pid) => {
    try {
      return fs.readdirSync(`/proc/${pid}/task`).flatMap((t) => {
        try { return fs.readFileSync(`/proc/${pid}/task/${t}/children`, 'utf8').trim().split(/\s+/).filter(Boolean).map(Number); } catch { return []; }
      });
    } catch { return []; }
  };
  return appProcesses(home, binary).flatMap(children).flatMap((pid) => {
    try {
      if (fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim() !== 'WebKitWebProces') return [];
      return [{ pid, maps: fs.readFileSync(`/proc/${pid}/maps`, 'utf8') }];
    } catch { return []; }
  });
}

test('events reach the page through the web process module, and through evaluated scripts without it', async () => {
  const { home } = await mainApp();
  const withModule = webProcesses(home, appBinary);
  assert.ok(withModule.length > 0, 'the app has no web process');
  assert.ok(withModule.some((p) => p.maps.includes('/page-extensions/libqv-page-events.so')), 'the module is not loaded');

  // A copy of the executable alone: no module beside it, so the shell evaluates each event.
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-e2e-alone-'));
  const binary = path.join(dir, 'quorvik');
  fs.copyFileSync(appBinary, binary);
  fs.chmodSync(binary, 0o755);
  const alone = await startApp({ binary });
  try {
    await waitBooted(alone.driver);
    assert.ok(webProcesses(alone.home, binary).every((p) => !p.maps.includes('libqv-page-events')));
    await alone.driver.executeScript(`
      const i = window.__QUORVIK_INTERNALS__;
      window.__events = [];
      const page = i.deliver;
      i.deliver = (e) => { window.__events.push(e); return page(e); };`);
    const r = await call(alone.driver, 'plugin:event|emit', { event: 'e2e/alone', payload: { n: 2, s: 'ü\u2028' } });
    assert.equal(r.ok, true, r.error);
    await alone.driver.wait(async () => (await events(alone.driver, 'e2e/alone')).length === 1, 5000);
    assert.deepEqual((await events(alone.driver, 'e2e/alone'))[0].payload, { n: 2, s: 'ü\u2028' });
  } finally {
    await alone.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('raw bodies and their headers reach the native side', async () => {
  const { driver } = await mainApp();
  // write_image takes raw PNG bytes: a broken PNG is refused by the body,
  // a real one (a 1x1 image) is accepted, so the bytes arrived intact.
  const result = await driver.executeAsyncScript(`
    const done = arguments[0];
    const i = window.__QUORVIK_INTERNALS__;
    const send = (name, bytes, headers) => fetch('ipc://localhost/' + encodeURIComponent(name), {
      method: 'POST', body: bytes,
      headers: { ...headers, 'x-qv-invoke-key': i.invokeKey, 'Content-Type': 'application/octet-stream' } })
      .then(async (r) => ({ ok: r.ok, text: await r.text() }));
    const png = Uint8Array.from(atob('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg=='), (c) => c.charCodeAt(0));
    Promise.all([
      send('plugin:clipboard|write_image', png, {}),
      send('plugin:clipboard|write_image', png.slice(0, 20), {}),
      send('model_fetch_start', new Uint8Array([0, 255, 1]), { 'x-qv-fetch': '{"id":"f1"}' }),
    ]).then(done);`);
  assert.equal(result[0].ok, true, result[0].text);
  assert.equal(result[1].ok, false);
  assert.match(result[1].text, /^invalid image/);
  // The image is on the X clipboard as image/png: another client reads it back.
  const targets = spawnSync('xclip', ['-selection', 'clipboard', '-t', 'TARGETS', '-o'], { encoding: 'utf8', timeout: 5000 });
  assert.match(targets.stdout, /^image\/png$/m, targets.stderr);
  const image = spawnSync('xclip', ['-selection', 'clipboard', '-t', 'image/png', '-o'], { timeout: 5000 });
  assert.equal(image.stdout.subarray(0, 8).toString('hex'), '89504e470d0a1a0a');
  // The fetch command answers from its body (or says it is not built yet),
  // never with a channel refusal.
  assert.doesNotMatch(result[2].text, /command channel refused|missing command/);
});

test('the content security policy is enforced by the web view', async () => {
  const { driver, log } = await mainApp();
  assert.doesNotMatch(log(), /Content Security Policy|Refused to/, 'no violation during boot');
  const r = await driver.executeAsyncScript(`
    const [port, done] = arguments;
    const seen = [];
    document.addEventListener('securitypolicyviolation', (e) => seen.push(e.blockedURI + ' ' + e.violatedDirective));
    const s = document.createElement('script');
    s.textContent = 'window.__inlineRan = true';
    document.head.appendChild(s);
    const own = fetch('quorvikapp://localhost/index.html').then(() => 'loaded', () => 'refused');
    let unlisted = 'opened';
    try { new WebSocket('ws://127.0.0.1:7002/'); } catch (e) { unlisted = 'refused'; }
    try { new WebSocket('ws://127.0.0.1:' + port + '/'); } catch (e) {}
    own.then((ownResult) => setTimeout(() => done({ inline: window.__inlineRan === true, own: ownResult, unlisted, seen }), 500));`,
    servicePort);
  assert.equal(r.inline, false, 'inline script must not run');
  assert.equal(r.own, 'refused');
  assert.ok(r.unlisted === 'refused' || r.seen.some((v) => v.includes('7002')), 'WebSocket to an unlisted port');
  assert.ok(!r.seen.some((v) => v.includes(String(servicePort))), `service WebSocket source is listed: ${r.seen}`);
});

test('plugin operations outside the permission sets are refused', async () => {
  const { driver } = await mainApp();
  for (const name of ['plugin:window|set_size', 'plugin:autostart|enable']) {
    assert.deepEqual(await call(driver, name, { label: 'main' }), { ok: false, error: `Command ${name} not allowed by ACL` });
  }
  // A request without this launch's key never reaches a command.
  const keyless = await driver.executeAsyncScript(`
    fetch('ipc://localhost/get_app_urls', { method: 'POST', body: '{}', headers: { 'Content-Type': 'application/json', 'x-qv-invoke-key': 'wrong' } })
      .then((r) => arguments[0]('status ' + r.status), () => arguments[0]('refused'));`);
  assert.notEqual(keyless, 'status 200');
});

test('the HTTP plugin reaches the service and nothing outside its scope', async () => {
  const { driver } = await mainApp();
  const r = await driver.executeAsyncScript(`
    const [port, done] = arguments;
    const i = window.__QUORVIK_INTERNALS__;
    const post = (name, body, headers) => fetch('ipc://localhost/' + encodeURIComponent(name), { method: 'POST', body,
      headers: { ...headers, 'x-qv-invoke-key': i.invokeKey } }).then(async (r) => r.ok
        ? { ok: true, value: (r.headers.get('content-type') || '').startsWith('application/octet-stream') ? [...new Uint8Array(await r.arrayBuffer())] : await r.json() }
        : { ok: false, error: await r.text() });
    const fetchOf = (url) => post('plugin:http|fetch', new Uint8Array(), { 'Content-Type': 'application/octet-stream',
      'x-qv-http': JSON.stringify({ url, method: 'GET', headers: [['accept', 'application/json']] }) });
    const json = (name, args) => post(name, JSON.stringify(args), { 'Content-Type': 'application/json' });
    (async () => {
      const out = {};
      out.outside = await fetchOf('https://example.com/x');
      const rid = (await fetchOf('http://127.0.0.1:' + port + '/api/ping')).value;
      out.sent = await json('plugin:http|fetch_send', { rid });
      out.chunk = await json('plugin:http|fetch_read_body', { rid });
      out.end = await json('plugin:http|fetch_read_body', { rid });
      const away = (await fetchOf('http://127.0.0.1:' + port + '/api/away')).value;
      out.away = await json('plugin:http|fetch_send', { rid: away });
      done(out);
    })();`, servicePort);
  assert.deepEqual(r.outside, { ok: false, error: 'url not allowed on the configured scope: https://example.com/x' });
  assert.equal(r.sent.value.status, 200, JSON.stringify(r.sent));
  assert.ok(r.sent.value.headers.some(([k, v]) => k === 'x-fake' && v === '1'));
  const chunk = r.chunk.value;
  assert.equal(chunk.at(-1), 0);
  assert.deepEqual(JSON.parse(Buffer.from(chunk.slice(0, -1)).toString()), { pong: true, method: 'GET' });
  assert.deepEqual(r.end.value, [1]);
  assert.deepEqual(r.away, { ok: false, error: 'url not allowed on the configured scope: http://127.0.0.1:9/elsewhere' });
});

test('a frame of another origin cannot call a command, even holding the key', async () => {
  const { driver } = await mainApp();
  const key = await driver.executeScript('return window.__QUORVIK_INTERNALS__.invokeKey');
  await driver.executeAsyncScript(`
    const done = arguments[0];
    const f = document.createElement('iframe');
    f.id = 'qv-foreign';
    f.src = 'quorvikpreview://localhost/nothing-here';
    f.onload = () => done();
    document.body.appendChild(f);`);
  await driver.switchTo().frame(await driver.findElement({ id: 'qv-foreign' }));
  try {
    assert.equal(await driver.executeScript('return location.protocol'), 'quorvikpreview:');
    assert.equal(await driver.executeScript('return typeof window.__QUORVIK_INTERNALS__'), 'undefined');
    const r = await driver.executeAsyncScript(`
      const [key, done] = arguments;
      fetch('ipc://localhost/platform_capabilities', { method: 'POST', body: '{}',
        headers: { 'x-qv-invoke-key': key, 'Content-Type': 'application/json' } })
        .then(async (res) => done({ ok: res.ok, status: res.status, text: await res.text() }),
              (e) => done({ ok: false, error: String(e) }));`, key);
    console.log("     foreign frame answer:", JSON.stringify(r));
    assert.equal(r.ok, false, JSON.stringify(r));
    assert.doesNotMatch(JSON.stringify(r), /canRunShell/);
  } finally {
    await driver.switchTo().defaultContent();
    await driver.executeScript("document.getElementById('qv-foreign')?.remove()");
  }
});

test('the window is frameless, 1280x860, centred, with its minimum size', async () => {
  await mainApp();
  const id = windowId();
  const info = xExec(['xwininfo', '-id', id]);
  assert.match(info, /Width: 1280\b/);
  assert.match(info, /Height: 860\b/);
  assert.match(info, /Absolute upper-left X: +160\b/);
  assert.match(info, /Absolute upper-left Y: +76\b/);
  const motif = xExec(['xprop', '-id', id, '_MOTIF_WM_HINTS']);
  // flags with the decorations bit, decorations 0
  assert.match(motif, /= 0x2, 0x[0-9a-f]+, 0x0\b/);
  const hints = xExec(['xprop', '-id', id, 'WM_NORMAL_HINTS']);
  assert.match(hints, /minimum size: 400 by 640/);
});

test('focus changes of the window reach the page', async () => {
  const { driver } = await mainApp();
  const id = windowId();
  xExec(['xdotool', 'windowfocus', '--sync', id]);
  await driver.wait(async () => (await events(driver, 'window-focus')).some((e) => e.payload === true), 5000);
});

// Files a user drags in from a file manager: a folder name with a space, and
// names whose URIs need UTF-8 percent-encoding and escaped '#' and '%'.
function dropFixture() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qv drop '));
  const folder = path.join(dir, 'Bücher und Notizen');
  fs.mkdirSync(folder);
  const files = [path.join(folder, 'plain.txt'), path.join(folder, 'naïve résumé 文件 #1 100%.md'), path.join(dir, 'a folder')];
  fs.writeFileSync(files[0], 'a');
  fs.writeFileSync(files[1], 'b');
  fs.mkdirSync(files[2]);
  return { files, remove: () => fs.rmSync(dir, { recursive: true, force: true }) };
}

async function dragEventsAfter(driver, seen, until) {
  const since = async () => (await events(driver, 'drag-drop')).slice(seen).map((e) => e.payload);
  try {
    await driver.wait(async () => (await since()).some((e) => e.type === until), 10000);
  } catch {
    assert.fail(`no "${until}" drag-drop event; the page had ${JSON.stringify(await since())}`);
  }
  return since();
}

test('files dropped on the window from another X client reach the page with their exact paths', async () => {
  const { driver } = await mainApp();
  const { files, remove } = dropFixture();
  try {
    const seen = (await events(driver, 'drag-drop')).length;
    const log = await dropFiles(files, { at: [100, 200] });
    assert.match(log, /^status \d+,\d+ accept 1$/m, log);
    assert.match(log, /^finished 1 /m, log);
    assert.deepEqual(await dragEventsAfter(driver, seen, 'drop'), [
      { type: 'enter', paths: files, position: { x: 100, y: 200 } },
      { type: 'over', position: { x: 105, y: 205 } },
      { type: 'drop', paths: files, position: { x: 105, y: 205 } },
    ]);
  } finally {
    remove();
  }
});

test('a file drag that leaves the window without dropping ends with "leave"', async () => {
  const { driver } = await mainApp();
  const { files: [file], remove } = dropFixture();
  try {
    const seen = (await events(driver, 'drag-drop')).length;
    let seq;
    await dropFiles([file], { at: [640, 430], leave: true, hold: async () => { seq = await dragEventsAfter(driver, seen, 'leave'); } });
    assert.deepEqual(seq, [
      { type: 'enter', paths: [file], position: { x: 640, y: 430 } },
      { type: 'over', position: { x: 645, y: 435 } },
      { type: 'leave' },
    ]);
  } finally {
    remove();
  }
});

test('a file drag that leaves and comes straight back is a new enter with its paths', async () => {
  const { driver } = await mainApp();
  const { files, remove } = dropFixture();
  try {
    const seen = (await events(driver, 'drag-drop')).length;
    // The same source leaves and enters again at once, then drops.
    await dropFiles(files.slice(1), { at: [300, 300], passes: 2 });
    const pass = [
      { type: 'enter', paths: files.slice(1), position: { x: 300, y: 300 } },
      { type: 'over', position: { x: 305, y: 305 } },
    ];
    assert.deepEqual(await dragEventsAfter(driver, seen, 'drop'), [
      ...pass, { type: 'leave' }, ...pass, { type: 'drop', paths: files.slice(1), position: { x: 305, y: 305 } },
    ]);
  } finally {
    remove();
  }
});

test('the booted window is captured from the X server and saved as a screenshot', async () => {
  const { driver } = await mainApp();
  const magenta = [255, 0, 255];
  const rgb = (image, x, y) => [...image.pixels.subarray((y * image.width + x) * 3, (y * image.width + x) * 3 + 3)];
  // The view presents frames on its own schedule: capture until the page's change shows.
  const captureWhen = async (ready, what) => {
    let image;
    for (let i = 0; i < 40; i++) {
      await settle(driver);
      image = await captureWindow();
      if (ready(image)) return image;
      await sleep(250);
    }
    assert.fail(`the capture never showed ${what}`);
  };
  // A marker the page draws must show up in the capture at its CSS position.
  await driver.executeScript(`const m = document.createElement('div'); m.id = 'qv-shot-marker';
    m.style.cssText = 'position:fixed;left:30px;top:40px;width:50px;height:30px;background:#ff00ff;z-index:2147483647';
    document.body.appendChild(m);`);
  const isMagenta = (i, x, y) => String(rgb(i, x, y)) === String(magenta);
  let image;
  try {
    image = await captureWhen((i) => isMagenta(i, 55, 55), 'the marker');
  } finally {
    await driver.executeScript("document.getElementById('qv-shot-marker')?.remove()");
  }
  assert.deepEqual([image.width, image.height], [1280, 860]);
  assert.deepEqual(rgb(image, 30, 40), magenta);
  assert.deepEqual(rgb(image, 79, 69), magenta);
  assert.notDeepEqual(rgb(image, 29, 55), magenta);
  assert.notDeepEqual(rgb(image, 80, 55), magenta);
  await captureWhen((i) => !isMagenta(i, 55, 55), 'the marker gone');
  const file = await saveScreenshot('shell-booted', { driver });
  const png = fs.readFileSync(file);
  assert.equal(png.subarray(0, 8).toString('hex'), '89504e470d0a1a0a');
  assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [1280, 860]);
});

test('page timers keep their rate while the window is hidden', async () => {
  const { driver } = await mainApp();
  const id = windowId();
  xExec(['xdotool', 'windowunmap', '--sync', id]);
  try {
    const gaps = await driver.executeAsyncScript(`
      const done = arguments[0];
      const gaps = [];
      let last = performance.now();
      const t = setInterval(() => {
        const now = performance.now();
        gaps.push(now - last);
        last = now;
        if (gaps.length === 15) { clearInterval(t); done({ gaps, hidden: document.visibilityState }); }
      }, 100);`);
    const mean = gaps.gaps.reduce((a, b) => a + b, 0) / gaps.gaps.length;
    console.log(`     hidden (${gaps.hidden}) 100 ms interval: mean ${mean.toFixed(1)} ms, max ${Math.max(...gaps.gaps).toFixed(1)} ms`);
    assert.ok(mean < 150, `throttled: mean ${mean} ms`);
  } finally {
    xExec(['xdotool', 'windowmap', '--sync', id]);
  }
});

test('a link given at first launch arrives through the start URL', async () => {
  const { driver } = await mainApp();
  assert.deepEqual(await call(driver, 'plugin:deep-link|get_current'), { ok: true, value: ['quorvik://start/Link?x=1'] });
});

test('a second launch forwards its link to the first instance and exits', async () => {
  const { driver, home } = await mainApp();
  const second = spawnSync(appBinary, ['QUORVIK://second/one'], { env: appEnv(home), timeout: 20000 });
  assert.equal(second.status, 0, String(second.stderr));
  await driver.wait(async () => (await events(driver, 'deep-link')).length === 1, 5000);
  assert.deepEqual((await events(driver, 'deep-link')).map((e) => e.payload), ['quorvik://second/one']);
  const plain = spawnSync(appBinary, [], { env: appEnv(home), timeout: 20000 });
  assert.equal(plain.status, 0);
  await sleep(300);
  assert.equal((await events(driver, 'deep-link')).length, 1);
});

test('page routes and unknown assets are answered with the page', async () => {
  const { driver } = await mainApp();
  for (const route of ['/settings', '/assets/x.js', '/', '/index.html']) {
    await driver.get(`quorvikapp://localhost${route}`);
    await waitBooted(driver);
  }
  await main.stop();
  main = null;
});

test('closing the window without a tray quits after the handshake; settings survive a restart', async () => {
  const home = makeHome('restart');
  let app = await startApp({ home });
  await waitBooted(app.driver);
  const rid = (await call(app.driver, 'plugin:store|load', { path: 'e2e-settings.json' })).value;
  await call(app.driver, 'plugin:store|set', { rid, key: 'e2e-setting', value: 'kept' });
  // The app may be gone before the close's answer reaches the driver: the quit is the answer.
  await send(app.driver, 'plugin:window|close', { label: 'main' });
  const started = Date.now();
  const end = Date.now() + 5000;
  while (Date.now() < end && spawnSync('xdotool', ['search', '--name', '^Quorvik$']).status === 0) await sleep(100);
  assert.notEqual(spawnSync('xdotool', ['search', '--name', '^Quorvik$']).status, 0, 'the app quit');
  // The page acknowledged: the exit came before the 3 s deadline.
  assert.ok(Date.now() - started < 2900, `quit took ${Date.now() - started} ms`);
  assert.equal(JSON.parse(fs.readFileSync(path.join(home, '.local/share/com.tarvell.quorvik/e2e-settings.json'), 'utf8'))['e2e-setting'], 'kept');
  await app.stop();
  app = await startApp({ home });
  await waitBooted(app.driver);
  const rid2 = (await call(app.driver, 'plugin:store|load', { path: 'e2e-settings.json' })).value;
  assert.deepEqual((await call(app.driver, 'plugin:store|get', { rid: rid2, key: 'e2e-setting' })).value, ['kept', true]);
  await app.stop();
});

test('quitting through the handshake ends a background task and its grandchild that left the session', async () => {
  const home = makeHome('quit-tree');
  const pidFile = path.join(home, 'grandchild.pid');
  const app = await startApp({ home });
  await waitBooted(app.driver);
  const command = `setsid bash -c 'trap "" TERM HUP; echo $$ > ${pidFile}; exec sleep 60' </dev/null >/dev/null 2>&1 & sleep 60`;
  const spawned = await call(app.driver, 'shell_task_spawn', { runId: 'e2e-quit', command, workspace: home, approvedRisk: 'escalated' });
  assert.equal(spawned.ok, true, spawned.error);
  // The shell creates the file before `echo` writes into it: wait for the number itself.
  const written = () => {
    try {
      return Number(fs.readFileSync(pidFile, 'utf8').trim()) || 0;
    } catch {
      return 0;
    }
  };
  let end = Date.now() + 5000;
  while (Date.now() < end && !written()) await sleep(50);
  const pid = written();
  assert.ok(pid > 0, 'the grandchild wrote its pid');
  const running = () => {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
    } catch {
      return false;
    }
  };
  assert.ok(running(), 'the grandchild runs before the quit');
  await send(app.driver, 'plugin:window|close', { label: 'main' });
  end = Date.now() + 8000;
  while (Date.now() < end && running()) await sleep(100);
  const left = running();
  if (left) process.kill(pid, 'SIGKILL');
  assert.equal(left, false, `pid ${pid} outlived the app`);
  await app.stop();
});
