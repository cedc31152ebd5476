// Preview frames in the real app: each frame is cut off from the command channel, from the
// page, from its sibling and from the network outside the preview policy.
import assert from 'node:assert/strict';
import http from 'node:http';
import { freePort, kitCheck, startApp, visualProbe, waitBooted } from './harness.mjs';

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

test('kit pages: prepared in the app page without policy violations, a broken island caught by the render check', async () => {
  app = await startApp();
  const { driver } = app;
  await waitBooted(driver);
  const island = (code) => `<script type="text/tsx">${code}</script>`;
  const good = island(
    "import { Button } from '@/components/ui/button';\nimport { Rocket } from 'lucide-react';\n" +
      'export default () => <Button className="m-2"><Rocket />Go</Button>;',
  );
  const page = (second) => `<!doctype html><html lang="en"><head></head><body><h1 class="p-4">Kit</h1>${good}${second}</body></html>`;

  const broken = await kitCheck(
    driver,
    page(island('function Gauge(): never { throw new Error("gauge exploded"); }\nexport default () => <Gauge />;')),
  );
  assert.equal(broken.error, undefined, JSON.stringify(broken));
  assert.equal(broken.prepared, true);
  assert.deepEqual(broken.violations, []);
  assert.ok(
    broken.problems.some((p) => /^\[console\] \[visual island 2\] Error: gauge exploded \(in Gauge\)/.test(p)),
    JSON.stringify(broken.problems),
  );
  assert.ok(!broken.problems.some((p) => p.includes('visual island 1')), JSON.stringify(broken.problems));

  const clean = await kitCheck(
    driver,
    page(island("import { Badge } from '@/components/ui/badge';\nexport default () => <Badge>ok</Badge>;")),
  );
  assert.deepEqual(clean, { prepared: true, problems: [], violations: [] });
});
