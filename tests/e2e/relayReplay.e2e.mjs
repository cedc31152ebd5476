// A relay node holds no key, yet it sees every sealed frame a controller sends through it. Here
// the real app serves a controller through a sealing node of the fake relay; the controller, a
// script of raw frames sealed with libsodium, opens a terminal on this computer and types a
// command into it. The node then sends the controller's frames again, in the same pairing and in
// the next: the command does not run a second time.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import WebSocket from 'ws';
import { attachFakeRelay } from '../fakes/relay/server.mjs';
import { makeHome, root, scriptedChat, shown, signIn, sleep } from './harness.mjs';
import { expectAuthOk, frameInbox, requests } from './relayController.mjs';

export const tests = [];
const test = (name, fn) => tests.push([name, fn]);

const chat = scriptedChat('relay-replay', () => ({ turn: { text: 'Nothing scripted.' } }));
const rig = { relay: null, controller: null, sealer: null };

export async function cleanup() {
  rig.controller?.close();
  rig.sealer?.close();
  if (rig.relay) await rig.relay.detach();
  await chat.cleanup();
}

const SEALED = ['rpc.', 'turn.', 'draft.', 'approval.', 'question.', 'event.'];
const sealedType = (type) => SEALED.some((prefix) => type.startsWith(prefix));

/** The independent sealer (libsodium and zlib in Debian's Python), one request a line. */
function startSealer() {
  const child = spawn('/usr/bin/python3', [path.join(root, 'tests/fakes/relay/sealing.py')], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = readline.createInterface({ input: child.stdout });
  const waiting = [];
  lines.on('line', (line) => waiting.shift()?.(JSON.parse(line)));
  let chain = Promise.resolve();
  return {
    request(body) {
      const answer = chain.then(() => new Promise((resolve) => {
        waiting.push(resolve);
        child.stdin.write(`${JSON.stringify(body)}\n`);
      }));
      chain = answer.catch(() => undefined);
      return answer;
    },
    close: () => child.kill(),
  };
}

/**
 * A controller on a sealing node: frames of its pairing session carry its counter and are bound
 * to the session's challenge; what it sends is kept as the node saw it.
 */
async function connectController(url, token, key) {
  const ws = new WebSocket(url);
  const inbox = frameInbox();
  const sent = [];
  const session = { sid: null, n: 0 };
  const keyB64 = key.key.toString('base64');
  let inbound = Promise.resolve();
  ws.on('message', (data) => {
    const frame = JSON.parse(String(data));
    inbound = inbound.then(async () => {
      if (sealedType(frame.type) && frame.payload && typeof frame.payload === 'object' && frame.payload.e === 1) {
        const bound = frame.type === 'event.pairing' ? {} : { sid: session.sid, from: 'executor' };
        const opened = await rig.sealer.request({ op: 'open', key: keyB64, type: frame.type, cid: frame.cid ?? null, envelope: frame.payload, ...bound });
        frame.payload = opened.ok ? opened.payload : { undecryptable: opened.error };
      }
      if (frame.type === 'event.pairing' && typeof frame.payload?.challenge === 'string') {
        session.sid = frame.payload.challenge;
        session.n = 0;
      }
      inbox.take(frame);
    });
  });
  await new Promise((resolve, reject) => { ws.once('open', resolve); ws.once('error', reject); });
  const controller = {
    frames: inbox.frames,
    waitFor: inbox.waitFor,
    sent,
    session,
    close: () => ws.close(),
    async send(frame) {
      let payload = frame.payload;
      if (sealedType(frame.type)) {
        session.n += 1;
        const sealed = await rig.sealer.request({
          op: 'seal', key: keyB64, kid: key.kid, type: frame.type, cid: frame.cid ?? null, sid: session.sid, from: 'controller', n: session.n, payload,
        });
        payload = sealed.envelope;
      }
      const text = JSON.stringify({ v: 1, ...frame, payload });
      if (sealedType(frame.type)) sent.push(text);
      ws.send(text);
    },
  };
  Object.assign(controller, requests(controller));
  ws.send(JSON.stringify({ v: 1, type: 'auth', payload: { token, role: 'controller' } }));
  await expectAuthOk(controller);
  return controller;
}

const PHONE = { deviceId: 'e2e-phone', key: 'e2e-phone-key' };

function helloProof(key, challenge, deviceId) {
  const digest = crypto.createHash('sha256').update(key).digest('hex');
  return crypto.createHmac('sha256', digest).update(`${challenge}|${deviceId}`).digest('hex');
}

const hello = () =>
  rig.controller.rpc('host', 'controller.hello', {
    deviceId: PHONE.deviceId,
    name: 'E2E phone',
    platform: 'android',
    appVersion: '1.4.0',
    key: PHONE.key,
    proof: helloProof(PHONE.key, rig.controller.session.sid, PHONE.deviceId),
  });

async function attached(executor) {
  const before = rig.controller.frames.filter((f) => f.type === 'event.pairing').length;
  const answer = await rig.controller.request('attach', { deviceId: executor.deviceId });
  assert.equal(answer.type, 'attach', JSON.stringify(answer));
  await rig.controller.waitFor(() => rig.controller.frames.filter((f) => f.type === 'event.pairing').length > before, 'the pairing challenge');
}

const lines = (file) => (fs.existsSync(file) ? fs.readFileSync(file, 'utf8').split('\n').filter(Boolean) : []);

test('frames a sealing node sends again run nothing: not in the same pairing, not in the next', chat.withLog(async () => {
  chat.home = makeHome('relay-replay');
  const dataDir = path.join(chat.home, '.local', 'share', 'com.tarvell.quorvik');
  fs.mkdirSync(dataDir, { recursive: true });
  fs.writeFileSync(path.join(dataDir, 'ui.json'), JSON.stringify({
    'quorvik.ui': JSON.stringify({ state: { remoteControlEnabled: true }, version: 11 }),
  }));
  rig.sealer = startSealer();
  const app = await chat.launch();
  rig.relay = attachFakeRelay(chat.fake);
  rig.relay.state.nodes = ['sealed-1'];
  const folder = await signIn(app.driver);

  await rig.relay.waitFor(() => rig.relay.connections().some((c) => c.role === 'executor' && c.authed), 30000);
  const executor = rig.relay.connections().find((c) => c.role === 'executor' && c.authed);
  assert.equal(executor.node, 'sealed-1');
  const [key] = rig.relay.keysOf(executor.uid);
  const ticket = rig.relay.issueTicket({ uid: executor.uid, deviceId: PHONE.deviceId, role: 'controller' });
  rig.controller = await connectController(rig.relay.nodeUrl('sealed-1'), ticket, key);
  await attached(executor);

  assert.deepEqual(await hello(), { ok: true, result: { accepted: false, pending: true } });
  await (await shown(app.driver, 'remote-control-allow', 15000)).click();
  await rig.controller.waitFor((f) => f.type === 'event.emit' && f.payload?.action === 'allowed', 'the allowed notice');
  assert.equal((await hello()).result?.accepted, true);

  // "Open terminal" and "type": the run id is this computer's, not the one asked for.
  const opened = await rig.controller.rpc('native', 'pty_open_user_shell', { runId: 'term-e2e-chosen', cwd: folder });
  assert.equal(opened.ok, true, JSON.stringify(opened));
  const runId = opened.result;
  assert.match(runId, /^term-global-/);
  const target = path.join(folder, 'replay.txt');
  const typed = await rig.controller.rpc('native', 'pty_write', {
    runId,
    data: Buffer.from('echo ran >> replay.txt\r').toString('base64'),
  });
  assert.equal(typed.ok, true, JSON.stringify(typed));
  for (let i = 0; i < 100 && lines(target).length === 0; i++) await sleep(100);
  assert.deepEqual(lines(target), ['ran']);

  // The node sends the hellos, "open terminal" and "type" again; the next frame of the
  // controller is answered after them.
  const kept = [...rig.controller.sent];
  const replay = async () => {
    for (const text of kept) rig.relay.inject((c) => c.role === 'executor', JSON.parse(text));
    return rig.controller.rpc('host', 'info', {});
  };
  assert.equal((await replay()).ok, true);
  await sleep(1500);
  assert.deepEqual(lines(target), ['ran'], 'a frame sent again ran again');

  // The next pairing: the old frames belong to no session of it.
  rig.controller.send({ type: 'detach', payload: {} });
  await attached(executor);
  assert.equal((await replay()).error?.code, 'PROTO_MISMATCH');
  await sleep(1500);
  assert.deepEqual(lines(target), ['ran'], 'a frame of an earlier pairing ran');
}));
