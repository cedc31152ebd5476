// The relay's addresses from inside the real page. The content security policy that the native
// half generates from the service configuration must admit the relay's nodes and its fallback
// endpoint on the service's origin (the only WebSocket origin a loopback fake can have), so the
// page's own WebSocket completes the relay's handshake there; an address outside the
// configuration stays closed.
import assert from 'node:assert/strict';
import net from 'node:net';
import { attachFakeRelay } from '../fakes/relay/server.mjs';
import { startFakeService } from '../fakes/service/server.mjs';
import { freePort, startApp, waitBooted } from './harness.mjs';

export const tests = [];
const test = (name, fn) => tests.push([name, fn]);

const rig = { service: null, relay: null, app: null, stray: null };

export async function cleanup() {
  if (rig.app) await rig.app.stop();
  if (rig.relay) await rig.relay.detach();
  if (rig.service) await rig.service.close();
  if (rig.stray) await new Promise((resolve) => rig.stray.close(resolve));
}

async function launch() {
  if (rig.app) return rig.app.driver;
  rig.service = await startFakeService();
  rig.relay = attachFakeRelay(rig.service);
  rig.app = await startApp({ args: ['--service-origin', rig.service.url] });
  await waitBooted(rig.app.driver);
  return rig.app.driver;
}

/**
 * Opens a WebSocket in the page, sends `first` once open and answers the first message, or how
 * it failed: {constructed, open, message?, error?}.
 */
function pageSocket(driver, url, first) {
  return driver.executeAsyncScript(
    `const [url, first, done] = arguments;
     let ws;
     try { ws = new WebSocket(url); } catch (e) { done({ constructed: false, open: false, error: String(e) }); return; }
     const timer = setTimeout(() => done({ constructed: true, open: false, error: 'timeout' }), 15000);
     ws.onopen = () => ws.send(first);
     ws.onmessage = (event) => { clearTimeout(timer); ws.close(); done({ constructed: true, open: true, message: String(event.data) }); };
     ws.onerror = () => { clearTimeout(timer); done({ constructed: true, open: false, error: 'error event' }); };`,
    url,
    first,
  );
}

const auth = (token, role) => JSON.stringify({ v: 1, type: 'auth', payload: { token, role, device: { deviceId: 'e2e-desk', name: 'E2E desk' } } });

test('the page authenticates on a relay node of the service origin', async () => {
  const driver = await launch();
  const uid = [...rig.service.users.values()][0].uid;
  for (const node of ['origin', 'sealed-1']) {
    const ticket = rig.relay.issueTicket({ uid, deviceId: 'e2e-desk', role: 'executor' });
    const answer = await pageSocket(driver, rig.relay.nodeUrl(node), auth(ticket, 'executor'));
    assert.equal(answer.open, true, `node ${node}: ${answer.error}`);
    assert.equal(JSON.parse(answer.message).type, 'auth.ok', answer.message);
  }
});

test('the page authenticates on the fallback endpoint with a device token', async () => {
  const driver = await launch();
  const uid = [...rig.service.users.values()][0].uid;
  rig.service.runtimeTokens.set('rk-e2e-device', { uid, group: 'default', deviceId: 'e2e-desk', expiresAt: Date.now() + 3_600_000 });
  const answer = await pageSocket(driver, rig.relay.fallbackUrl, auth('rk-e2e-device', 'executor'));
  assert.equal(answer.open, true, answer.error);
  assert.equal(JSON.parse(answer.message).type, 'auth.ok', answer.message);
  assert.ok(rig.relay.traffic.some((frame) => frame.fallback && frame.type === 'auth'), 'the fallback endpoint received no auth frame');
});

test('a WebSocket outside the service configuration is blocked', async () => {
  const driver = await launch();
  const port = await freePort();
  let reached = false;
  rig.stray = net.createServer((socket) => {
    reached = true;
    socket.destroy();
  });
  await new Promise((resolve) => rig.stray.listen(port, '127.0.0.1', resolve));
  const answer = await pageSocket(driver, `ws://127.0.0.1:${port}/relay/node/origin`, '{}');
  assert.equal(answer.open, false, `the page opened a WebSocket to an unlisted origin: ${JSON.stringify(answer)}`);
  assert.equal(reached, false, 'the unlisted server saw a connection');
});
