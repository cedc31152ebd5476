// This computer as a remote-control executor, end to end: the real app (remote control allowed in
// its settings) signs in against the fake service and connects to the fake relay; a scripted
// controller of raw frames attaches, is held until the user clicks "Allow", then lists the
// conversations, reads a file and runs a turn whose escalated command it approves.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import WebSocket from 'ws';
import { attachFakeRelay } from '../fakes/relay/server.mjs';
import { isAgentRequest, latestMarker, makeHome, scriptedChat, shown, signIn, until } from './harness.mjs';

export const tests = [];
const test = (name, fn) => tests.push([name, fn]);

const MARKER = 'E2E-REMOTE';
const QUESTION = `${MARKER}: record that the controller approved.`;
const COMMAND = 'echo from-controller > remote.txt';
// An environment entry that changes how the shell starts makes the command escalated.
const COMMAND_ENV = { BASH_ENV: '/dev/null' };
const ANSWER = 'Recorded from the controller.';
const TITLE = 'Remote approval';

function scriptedModel(record) {
  const raw = record.raw ?? '';
  if (!isAgentRequest(record)) return { turn: { text: TITLE } };
  if (latestMarker(raw, [MARKER]) !== MARKER) return { turn: { text: 'Nothing scripted.' } };
  if (!raw.includes('call_remote_shell'))
    return { turn: { toolCalls: [{ id: 'call_remote_shell', name: 'run_shell', args: { command: COMMAND, env: COMMAND_ENV } }] } };
  return { turn: { text: ANSWER } };
}

const chat = scriptedChat('remote', scriptedModel, { markers: [MARKER] });
const rig = { relay: null, controller: null, folder: '' };

export async function cleanup() {
  rig.controller?.close();
  if (rig.relay) await rig.relay.detach();
  await chat.cleanup();
}

/** A controller speaking raw relay frames on a plain node. */
async function connectController(url, token) {
  const ws = new WebSocket(url);
  const frames = [];
  const waiters = [];
  ws.on('message', (data) => {
    const frame = JSON.parse(String(data));
    frames.push(frame);
    for (const w of [...waiters]) if (w.predicate(frame)) { waiters.splice(waiters.indexOf(w), 1); w.resolve(frame); }
  });
  await new Promise((resolve, reject) => { ws.once('open', resolve); ws.once('error', reject); });
  let counter = 0;
  const controller = {
    frames,
    close: () => ws.close(),
    send: (frame) => ws.send(JSON.stringify({ v: 1, ...frame })),
    waitFor(predicate, what, ms = 30000) {
      const seen = frames.find(predicate);
      if (seen) return Promise.resolve(seen);
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`controller: no ${what}; got ${frames.map((f) => f.type).join(', ')}`)), ms);
        waiters.push({ predicate, resolve: (f) => { clearTimeout(timer); resolve(f); } });
      });
    },
    async request(type, payload, what) {
      counter += 1;
      const id = `e2e-${counter}`;
      controller.send({ type, id, payload });
      return controller.waitFor((f) => f.id === id, what ?? type);
    },
    async rpc(scope, method, args) {
      return (await controller.request('rpc.request', { scope, method, args }, `${scope} ${method}`)).payload;
    },
  };
  controller.send({ type: 'auth', payload: { token, role: 'controller' } });
  const authed = await controller.waitFor((f) => f.type === 'auth.ok' || f.type === 'error', 'auth.ok');
  assert.equal(authed.type, 'auth.ok', JSON.stringify(authed));
  return controller;
}

const hello = () =>
  rig.controller.rpc('host', 'controller.hello', {
    deviceId: 'e2e-phone',
    name: 'E2E phone',
    platform: 'android',
    appVersion: '1.4.0',
    key: 'e2e-phone-key',
  });

test('a controller is held until allowed here, then runs an approved turn', chat.withLog(async () => {
  chat.home = makeHome('remote');
  const dataDir = path.join(chat.home, '.local', 'share', 'com.tarvell.quorvik');
  fs.mkdirSync(dataDir, { recursive: true });
  fs.writeFileSync(path.join(dataDir, 'ui.json'), JSON.stringify({
    'quorvik.ui': JSON.stringify({ state: { remoteControlEnabled: true }, version: 11 }),
  }));
  const app = await chat.launch();
  rig.relay = attachFakeRelay(chat.fake);
  rig.relay.state.nodes = ['origin'];
  rig.folder = await signIn(app.driver);
  fs.writeFileSync(path.join(rig.folder, 'plan.txt'), 'remote plan\n');

  await rig.relay.waitFor(() => rig.relay.connections().some((c) => c.role === 'executor' && c.authed), 30000);
  const executor = rig.relay.connections().find((c) => c.role === 'executor' && c.authed);
  const ticket = rig.relay.issueTicket({ uid: executor.uid, deviceId: 'e2e-phone', role: 'controller' });
  rig.controller = await connectController(rig.relay.nodeUrl(executor.node), ticket);
  const attached = await rig.controller.request('attach', { deviceId: executor.deviceId });
  assert.equal(attached.type, 'attach', JSON.stringify(attached));

  // Held: nothing is served before the user answers.
  assert.deepEqual(await rig.controller.rpc('repo', 'listConversations', []), {
    ok: false,
    error: { code: 'PROTO_MISMATCH', message: 'controller.hello must come first' },
  });
  assert.deepEqual(await hello(), { ok: true, result: { accepted: false, pending: true } });
  assert.equal((await rig.controller.rpc('host', 'info')).ok, false);
  const allow = await shown(app.driver, 'remote-control-allow', 15000);
  assert.match(await (await shown(app.driver, 'remote-control-ask')).getText(), /E2E phone/);
  await allow.click();
  await rig.controller.waitFor((f) => f.type === 'event.emit' && f.payload?.action === 'allowed', 'the allowed notice');
  assert.equal((await hello()).result.accepted, true);

  const listed = await rig.controller.rpc('repo', 'listConversations', []);
  assert.equal(listed.ok, true, JSON.stringify(listed));
  const read = await rig.controller.rpc('native', 'workspace_read_text', { path: path.join(rig.folder, 'plan.txt'), maxBytes: 100000 });
  assert.equal(read.ok, true, JSON.stringify(read));
  assert.match(JSON.stringify(read.result), /remote plan/);
  const shell = await rig.controller.rpc('native', 'run_shell', { command: 'id' });
  assert.equal(shell.error.code, 'SCOPE_DENIED');

  const cid = `e2e-remote-${Date.now().toString(36)}`;
  rig.controller.send({
    type: 'turn.start',
    cid,
    payload: { clientTurnId: 'turn-1', model: 'gpt-fake', groupCode: 'default', question: QUESTION, deltaOk: true },
  });
  const approval = await rig.controller.waitFor((f) => f.type === 'approval.request' && f.payload?.kind === 'shell', 'the shell approval');
  assert.match(JSON.stringify(approval.payload.payload), /from-controller/);
  rig.controller.send({ type: 'approval.response', payload: { requestId: approval.payload.requestId, approved: true } });
  const done = await rig.controller.waitFor((f) => f.type === 'turn.done' || f.type === 'turn.error', 'the turn end', 60000);
  assert.equal(done.type, 'turn.done', JSON.stringify(done.payload));
  assert.ok(rig.controller.frames.some((f) => f.type === 'draft.snapshot' && f.cid === cid), 'no streamed draft');
  assert.equal(fs.readFileSync(path.join(rig.folder, 'remote.txt'), 'utf8').trim(), 'from-controller');

  await until(app.driver, `return document.body.innerText.includes(${JSON.stringify(TITLE)}) || !!document.querySelector('[data-session-id="${cid}"]')`,
    'the conversation is not in the session list', 20000).catch(async () => {
    // The list may show the question when no title was made yet.
    await until(app.driver, `return document.body.innerText.includes(${JSON.stringify(MARKER)})`, 'the conversation is not in the session list', 10000);
  });
  const entries = await app.driver.executeScript("return JSON.parse(localStorage.getItem('quorvik.remote.connections') || '[]')");
  assert.equal(entries.length, 1, JSON.stringify(entries));
  assert.equal(entries[0].deviceId, 'e2e-phone');
}));
