// Preview frames in the real app: each frame is cut off from the command channel, from the
// page, from its sibling and from the network outside the preview policy.
import assert from 'node:assert/strict';
import http from 'node:http';
import { freePort, startApp, visualProbe, waitBooted } from './harness.mjs';

export const tests = [];
const test = (name, fn) => tests.push([name, fn]);

let app = null;
export async function cleanup() {
  if (app) await app.stop();
  app = null;
}

test('preview frames are isolated: own origin, no bridge, nothing outside the policy', async () => {
  // A local server the frames must never reach (fetch or image).
  const seen = [];
  const port = await freePort();
  const server = http.createServer((req, res) => {
    seen.push(req.url);
    res.end('reached');
  });
  await new Promise((r) => server.listen(port, '127.0.0.1', r));
  try {
    app = await startApp();
    const { driver } = app;
    await waitBooted(driver);
    assert.equal(await driver.executeScript('return window.__QUORVIK_INTERNALS__.automation'), true);
    const reports = await visualProbe(driver, { loopbackPort: port });
    assert.ok(Array.isArray(reports), JSON.stringify(reports));
    assert.equal(reports.length, 2);
    assert.notEqual(reports[0].origin, reports[1].origin);
    for (const r of reports) {
      assert.equal(r.bridge, true, 'the bootstrap reported the bridge down');
      assert.equal(r.origin, r.expectedOrigin);
      const failed = r.lines.filter((l) => !l.ok);
      assert.deepEqual(failed, [], JSON.stringify(r.lines));
      const checks = r.lines.map((l) => l.check);
      for (const c of ['no shell object', 'no message handlers', 'parent unreachable', 'top unreachable',
        'siblings unreachable', 'command channel blocked', 'command channel (http form) blocked',
        'loopback port blocked', 'outside site blocked', 'clipboard command blocked']) {
        assert.ok(checks.includes(c), `probe line ${c}`);
      }
      assert.ok(r.errors.some((e) => e.kind === 'js' && e.message.includes('qv-probe-uncaught')), JSON.stringify(r.errors));
      // The policy header is in force: the frame itself reports what it blocked.
      assert.ok(r.errors.some((e) => e.kind === 'csp' && e.message.includes('https://example.com')), JSON.stringify(r.errors));
    }
    assert.deepEqual(seen, []);
  } finally {
    server.close();
  }
});
