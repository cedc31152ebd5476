// This computer as a remote-control executor, end to end: the real app (remote control allowed in
// its settings) signs in against the fake service and connects to the fake relay; a scripted
// controller of raw frames attaches, is held until the user clicks "Allow", then lists the
// conversations, reads a file and runs a turn whose escalated command it approves. Then a second
// app, on its own session bus and keyring, takes control of the first through remote mode.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import WebSocket from 'ws';
import { attachFakeRelay } from '../fakes/relay/server.mjs';
import { expectAuthOk, frameInbox, requests } from './relayController.mjs';
import {
  appWindowId, byTestId, currentSession, dropFiles, isAgentRequest, latestMarker, makeHome, pick, root, saveScreenshot, scriptedChat, sendWithEnter, shown, signIn,
  startApp, startKeyring, startSessionBus, turnDone, until, waitBooted,
} from './harness.mjs';

export const tests = [];
const test = (name, fn) => tests.push([name, fn]);

const MARKER = 'E2E-REMOTE';
const QUESTION = `${MARKER}: record that the controller approved.`;
const COMMAND = 'echo from-controller > remote.txt';
// An environment entry that changes how the shell starts makes the command escalated.
const COMMAND_ENV = { BASH_ENV: '/dev/null' };
const ANSWER = 'Recorded from the controller.';
const TITLE = 'Remote approval';

// The second app: its own conversation first, then one on the first app's computer.
const OWN = 'E2E-OWN';
const OWN_QUESTION = `${OWN}: say hello.`;
const OWN_TITLE = 'Own chat';
const TWO = 'E2E-TWO';
const TWO_QUESTION = `${TWO}: record from the other app.`;
const TWO_COMMAND = 'echo from-app-b > two.txt';
const TWO_ANSWER = 'Recorded from the other app.';
const TWO_TITLE = 'Second app';
// The third: a file dropped on the second app's composer, read there by the first app's agent.
const DROP = 'E2E-DROP';
const DROP_NAME = 'dropped-note.txt';
const DROP_TEXT = 'dropped from the controller 7f3a';
const DROP_ANSWER = 'The dropped note was read.';
// The fourth: a turn on the first computer that fails upstream, continued from the second app.
const RESUME = 'E2E-RESUME';
const RESUME_QUESTION = `${RESUME}: read plan.txt, then sum it up.`;
const RESUME_ERROR = 'upstream refused the request (remote e2e)';
const RESUME_ANSWER = 'Summed up after the retry from the other app.';
const CONTINUE_NOTE = '[SYSTEM] Your previous reply was interrupted. Continue from exactly where it stopped';
// The fifth: a model picked on the second app while the first one's turn streams.
const SWITCH = 'E2E-SWITCH';
const SWITCH_QUESTION = `${SWITCH}: read plan.txt slowly, then sum it up.`;
const SWITCH_MODEL = 'claude-fake';
// The sixth: a message queued on the second app while a turn streams there, reworded before it goes.
const QTURN = 'E2E-QTURN';
const QTURN_QUESTION = `${QTURN}: read plan.txt slowly.`;
const QUEUED = 'E2E-QUEUED';
const QUEUED_TEXT = `${QUEUED}: then list the next steps.`;
const QUEUED_REWORDED = `${QUEUED}: then list the next steps, reworded here.`;
const remoteTexts = JSON.parse(fs.readFileSync(path.join(root, 'web/src/locales/remote.en-US.json'), 'utf8'));
// The seventh: thirty outputs too large together for one relay frame reach the second app without their detail.
const DETAIL = 'E2E-DETAIL';
const DETAIL_CALLS = 30;
const DETAIL_ANSWER = 'All the numbers were counted.';
const MARKERS = [MARKER, OWN, TWO, DROP, RESUME, SWITCH, QTURN, QUEUED, DETAIL];
const TITLES = { [MARKER]: TITLE, [OWN]: OWN_TITLE, [TWO]: TWO_TITLE, [DROP]: 'Dropped note', [DETAIL]: 'Counting' };

function scriptedModel(record) {
  const raw = record.raw ?? '';
  const marker = latestMarker(raw, MARKERS);
  if (!isAgentRequest(record)) return { turn: { text: TITLES[marker] ?? TITLE } };
  if (marker === OWN) return { turn: { text: 'Hello from here.' } };
  if (marker === QTURN) {
    if (!raw.includes('call_qturn_read'))
      return { perSecond: 2, turn: { text: `Reading ${'slowly '.repeat(12)}`, pieces: 14, toolCalls: [{ id: 'call_qturn_read', name: 'read_file', args: { path: 'plan.txt' } }] } };
    return { turn: { text: 'Read it.' } };
  }
  if (marker === QUEUED) return { turn: { text: 'The queued one is answered.' } };
  if (marker === SWITCH) {
    // The first step streams slowly, so the other app can pick a model meanwhile.
    if (!raw.includes('call_switch_read'))
      return { perSecond: 2, turn: { text: `Reading ${'slowly '.repeat(12)}`, pieces: 14, toolCalls: [{ id: 'call_switch_read', name: 'read_file', args: { path: 'plan.txt' } }] } };
    return { turn: { text: 'Summed up by the model picked over there.' } };
  }
  if (marker === TWO) {
    if (!raw.includes('call_two_shell'))
      return { turn: { toolCalls: [{ id: 'call_two_shell', name: 'run_shell', args: { command: TWO_COMMAND, env: COMMAND_ENV } }] } };
    return { turn: { text: TWO_ANSWER } };
  }
  if (marker === DROP) {
    if (!raw.includes('call_drop_read')) {
      // The question names the attachment by the path it has on the computer that runs the turn.
      const named = [...raw.matchAll(/\/[^\s"'`()\[\]\\@]*dropped-note[^\s"'`()\[\]\\]*\.txt/g)].map((m) => m[0]);
      rig.dropNamed = named;
      const where = named.find((p) => !p.startsWith(rig.dropDir ?? '\0')) ?? named[0] ?? DROP_NAME;
      return { turn: { toolCalls: [{ id: 'call_drop_read', name: 'read_file', args: { path: where } }] } };
    }
    rig.dropRead = raw.slice(raw.lastIndexOf('call_drop_read') - 200, raw.lastIndexOf('call_drop_read') + 600);
    return { turn: { text: raw.includes(DROP_TEXT) ? DROP_ANSWER : 'The note could not be read.' } };
  }
  if (marker === RESUME) {
    if (!raw.includes('call_resume_read'))
      return { turn: { toolCalls: [{ id: 'call_resume_read', name: 'read_file', args: { path: 'plan.txt' } }] } };
    // A refused request that carried an output limit is sent once more without one; that
    // second try belongs to the same ask and is refused as well.
    const limited = (body) => body?.max_tokens !== undefined || body?.max_completion_tokens !== undefined;
    const last = rig.resumeAsked.at(-1);
    const again = last && last.refused && limited(last.body) && !limited(record.body);
    if (!again) rig.resumeAsked.push({ raw, body: record.body, refused: false });
    const ask = rig.resumeAsked.at(-1);
    // The first answer after the read fails, and so does the first Continue; the second gets through.
    if (rig.resumeAsked.length <= 2) {
      ask.refused = true;
      return { status: 400, json: { error: { message: RESUME_ERROR, type: 'invalid_request_error' } } };
    }
    return { turn: { text: RESUME_ANSWER } };
  }
  if (marker === DETAIL) {
    if (!raw.includes('call_detail_0')) {
      const toolCalls = Array.from({ length: DETAIL_CALLS }, (_, i) => ({
        id: `call_detail_${i}`,
        name: 'run_shell',
        args: { command: `seq ${i + 1} ${i + 8000}` },
      }));
      return { turn: { toolCalls } };
    }
    // A slow answer keeps the turn running while the second app opens a card.
    return { turn: { text: `${DETAIL_ANSWER} ${'Counting done. '.repeat(40)}`, pieces: 80 }, perSecond: 2 };
  }
  if (marker !== MARKER) return { turn: { text: 'Nothing scripted.' } };
  if (!raw.includes('call_remote_shell'))
    return { turn: { toolCalls: [{ id: 'call_remote_shell', name: 'run_shell', args: { command: COMMAND, env: COMMAND_ENV } }] } };
  return { turn: { text: ANSWER } };
}

const chat = scriptedChat('remote', scriptedModel, { markers: MARKERS });
const rig = { relay: null, controller: null, folder: '', second: [], b: null, resumeAsked: [] };

export async function cleanup() {
  rig.controller?.close();
  for (const stop of rig.second.reverse()) await stop().catch(() => undefined);
  rig.second = [];
  if (rig.relay) await rig.relay.detach();
  await chat.cleanup();
}

/** A controller speaking raw relay frames on a plain node. */
async function connectController(url, token) {
  const ws = new WebSocket(url);
  const inbox = frameInbox();
  ws.on('message', (data) => {
    const frame = JSON.parse(String(data));
    inbox.take(frame);
  });
  await new Promise((resolve, reject) => { ws.once('open', resolve); ws.once('error', reject); });
  const controller = {
    frames: inbox.frames,
    waitFor: inbox.waitFor,
    close: () => ws.close(),
    send: (frame) => ws.send(JSON.stringify({ v: 1, ...frame })),
  };
  Object.assign(controller, requests(controller));
  controller.send({ type: 'auth', payload: { token, role: 'controller' } });
  await expectAuthOk(controller);
  return controller;
}

const PHONE = { deviceId: 'e2e-phone', key: 'e2e-phone-key' };

/** The proof of the key over a pairing's challenge: HMAC-SHA-256 keyed by the key's SHA-256 (hex). */
function helloProof(key, challenge, deviceId) {
  const digest = crypto.createHash('sha256').update(key).digest('hex');
  return crypto.createHmac('sha256', digest).update(`${challenge}|${deviceId}`).digest('hex');
}

/** The challenge of the latest pairing the executor sent this controller. */
async function pairingChallenge() {
  await rig.controller.waitFor((f) => f.type === 'event.pairing', 'the pairing challenge');
  return rig.controller.frames.filter((f) => f.type === 'event.pairing').at(-1).payload.challenge;
}

const hello = async (challenge) =>
  rig.controller.rpc('host', 'controller.hello', {
    deviceId: PHONE.deviceId,
    name: 'E2E phone',
    platform: 'android',
    appVersion: '1.4.0',
    key: PHONE.key,
    proof: helloProof(PHONE.key, challenge ?? (await pairingChallenge()), PHONE.deviceId),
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
  rig.cid = cid;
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

  // The next pairing brings a new challenge: a hello kept from this one is refused there.
  const kept = await pairingChallenge();
  const challenges = () => rig.controller.frames.filter((f) => f.type === 'event.pairing').length;
  const before = challenges();
  rig.controller.send({ type: 'detach', payload: {} });
  assert.equal((await rig.controller.request('attach', { deviceId: executor.deviceId })).type, 'attach');
  await rig.controller.waitFor(() => challenges() > before, 'the next pairing challenge');
  assert.notEqual(await pairingChallenge(), kept);
  assert.deepEqual(await hello(kept), { ok: true, result: { accepted: false } });
  assert.equal((await rig.controller.rpc('repo', 'listConversations', [])).error?.code, 'CONTROL_REVOKED');
}));

/** The second app's window, saved under the artifacts (both windows have one title). */
async function pageShot(app, name) {
  const windowId = appWindowId(app);
  // The windows overlap; what another covers would come out black.
  execFileSync('xdotool', ['windowraise', windowId]);
  await saveScreenshot(name, { driver: app.driver, windowId });
}

const remoteState = (driver) => driver.executeScript('return window.__qvRemote.state()');

/** The second app takes control of the first computer (its executor connection, found unless given). */
async function takeControl(b, executor = rig.relay.connections().find((c) => c.role === 'executor' && c.authed)) {
  await b.driver.executeAsyncScript(
    'const [id, done] = arguments; window.__qvRemote.enter(id).then(() => done(null), (e) => done(String(e)))',
    executor.deviceId,
  );
  await until(b.driver, 'return window.__qvRemote.state().mode === arguments[0]', 'the second app did not take control again', 60000, executor.deviceId);
  return executor;
}

/** The second app gives control back and is on its own computer again. */
async function giveBackControl(b) {
  await b.driver.executeAsyncScript('const done = arguments[0]; window.__qvRemote.leave().then(() => done(null), (e) => done(String(e)))');
  assert.equal((await remoteState(b.driver)).mode, 'local');
}
const listed = (driver, id) => driver.executeScript('return !!document.querySelector(`[data-testid="session-row-${arguments[0]}"]`)', id);
const rows = (driver) => driver.executeScript("return [...document.querySelectorAll('[data-testid^=\"session-row-\"]')].map((r) => r.dataset.testid)");

test('a second app takes control of this one, runs an approved turn there and leaves', chat.withLog(async () => {
  const a = chat.app;
  assert.ok(a && rig.relay, 'the first test did not leave the executor running');
  rig.controller?.close();
  rig.controller = null;

  // Its own bus and keyring: secret items are named by key only, so two apps on one keyring would
  // overwrite each other's sign-in and device keys.
  const bus = await startSessionBus();
  rig.second.push(bus.stop);
  const keyring = await startKeyring(makeHome('keyring-b'), { bus: bus.address });
  rig.second.push(async () => {
    await keyring.stop();
    fs.rmSync(keyring.home, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
  });
  const homeB = makeHome('remote-b');
  rig.second.push(async () => fs.rmSync(homeB, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 }));
  const b = await startApp({ home: homeB, args: ['--service-origin', chat.fake.url], env: { DBUS_SESSION_BUS_ADDRESS: bus.address } });
  rig.second.push(b.stop);
  rig.b = b;
  await waitBooted(b.driver);
  await signIn(b.driver);

  await sendWithEnter(b.driver, OWN_QUESTION);
  await turnDone(b.driver, 0);
  const own = await currentSession(b.driver);
  await until(b.driver, 'return window.__qvRemote && true', 'the page offers no remote mode to the driver');

  const executor = rig.relay.connections().find((c) => c.role === 'executor' && c.authed);
  assert.ok(executor, 'the first app is not connected as an executor');
  const devices = await b.driver.executeAsyncScript('const done = arguments[0]; window.__qvRemote.devices().then(done, (e) => done(String(e)))');
  assert.ok(Array.isArray(devices) && devices.some((d) => d.deviceId === executor.deviceId), JSON.stringify(devices));

  // Entering waits for someone at the first computer to allow this device.
  await b.driver.executeScript(
    "window.__qvEntered = null; window.__qvRemote.enter(arguments[0]).then((id) => { window.__qvEntered = { id }; }, (e) => { window.__qvEntered = { error: `${e.code ?? ''} ${e.message}` }; });",
    executor.deviceId,
  );
  await until(b.driver, "return window.__qvRemote.state().phase === 'approval'", 'the second app is not waiting for approval');
  const allow = await shown(a.driver, 'remote-control-allow', 30000);
  await allow.click();
  await until(b.driver, 'return window.__qvEntered', 'entering remote mode did not end', 60000);
  const entered = await b.driver.executeScript('return window.__qvEntered');
  assert.deepEqual(entered, { id: executor.deviceId });
  assert.equal((await remoteState(b.driver)).mode, executor.deviceId);

  // The first app's conversations replace the second's own.
  await until(b.driver, 'return !!document.querySelector(`[data-testid="session-row-${arguments[0]}"]`)',
    "the first app's conversation is not listed", 30000, rig.cid).catch(async (error) => {
    error.message += `; rows: ${JSON.stringify(await rows(b.driver))}`;
    throw error;
  });
  assert.equal(await listed(b.driver, own), false, "the second app's own conversation is still listed");
  await pageShot(b, 'remote-two-apps-list');

  await (await shown(b.driver, 'nav-new-chat')).click();
  await sendWithEnter(b.driver, TWO_QUESTION);
  const prompt = await shown(b.driver, 'approval-prompt', 60000);
  assert.match(await prompt.getText(), /from-app-b/);
  // A controller may grant this command, never the workspace for good.
  assert.deepEqual(await prompt.findElements(byTestId('approval-always')), [], JSON.stringify(await remoteState(b.driver)));
  assert.equal(fs.existsSync(path.join(rig.folder, 'two.txt')), false, 'the command ran before it was approved');
  await pageShot(b, 'remote-two-apps-approval');
  await (await prompt.findElement(byTestId('approval-once'))).click();
  await until(b.driver, `return document.body.innerText.includes(${JSON.stringify(TWO_ANSWER)})`, 'the answer did not reach the second app', 60000);
  assert.equal(fs.readFileSync(path.join(rig.folder, 'two.txt'), 'utf8').trim(), 'from-app-b');
  await pageShot(b, 'remote-two-apps-turn');

  await giveBackControl(b);
  await until(b.driver, 'return !!document.querySelector(`[data-testid="session-row-${arguments[0]}"]`)',
    "the second app's own conversation is not listed again", 30000, own);
  assert.equal(await listed(b.driver, rig.cid), false, "the first app's conversation is still listed after leaving");
  await pageShot(b, 'remote-two-apps-left');
}));

test('while controlling, the MCP page names the computer and a dropped file is uploaded there', chat.withLog(async () => {
  const a = chat.app;
  const b = rig.b;
  assert.ok(a && b, 'the second app did not stay from the previous test');
  const executor = rig.relay.connections().find((c) => c.role === 'executor' && c.authed);
  const devices = await b.driver.executeAsyncScript('const done = arguments[0]; window.__qvRemote.devices().then(done, (e) => done(String(e)))');
  const device = devices.find((d) => d.deviceId === executor.deviceId);
  const deviceName = device.name || device.deviceId;
  await takeControl(b, executor);

  // The MCP page manages the first computer's servers and says so.
  if (!(await b.driver.findElements(By.css('[data-nav="/mcp"]'))).length) await (await shown(b.driver, 'codex-nav-extensions')).click();
  await (await shown(b.driver, By.css('[data-nav="/mcp"]'))).click();
  const page = await shown(b.driver, 'mcp-page');
  await until(b.driver, 'return document.querySelector(\'[data-testid="mcp-page"]\').innerText.includes(arguments[0])',
    'the MCP page does not name the controlled computer', 20000, `Manage the MCP servers on "${deviceName}"`);
  await (await shown(b.driver, 'mcp-add')).click();
  await (await shown(b.driver, By.css('[data-testid="mcp-editor"] input[aria-label="Name"]'))).sendKeys('e2e-remote-mcp');
  await (await shown(b.driver, By.css('[data-testid="mcp-editor"] input[aria-label="Command or address"]'))).sendKeys('node server.js');
  assert.match(await (await shown(b.driver, 'mcp-remote-note')).getText(), new RegExp(`config of "${deviceName}"`));
  const save = await shown(b.driver, 'mcp-save');
  assert.equal(await save.getText(), 'Add');
  await save.click();
  // Written to the first computer's config, not to the second's.
  const configA = path.join(chat.home, '.quorvik', 'mcp.json');
  const deadline = Date.now() + 20000;
  while (!(fs.existsSync(configA) && fs.readFileSync(configA, 'utf8').includes('e2e-remote-mcp')) && Date.now() < deadline)
    await new Promise((r) => setTimeout(r, 250));
  assert.match(fs.readFileSync(configA, 'utf8'), /e2e-remote-mcp/);
  // Saving opens the new server's detail, or the list when the page comes back to it.
  await until(b.driver, 'return !!document.querySelector(\'[data-testid="mcp-approval"], [data-testid="mcp-row"][data-server="e2e-remote-mcp"]\')',
    'neither the new server nor its detail is shown', 20000);
  if (!(await b.driver.findElements(byTestId('mcp-approval'))).length)
    await (await shown(b.driver, By.css('[data-testid="mcp-row"][data-server="e2e-remote-mcp"] button'))).click();
  const approval = await shown(b.driver, 'mcp-approval', 20000);
  assert.match(await approval.getText(), new RegExp(`the command above will keep running on "${deviceName}"`));
  assert.equal(await (await shown(b.driver, 'mcp-approve-remote')).getText(),
    `Authorize this config on "${deviceName}" itself; approvals cannot be given from another device.`);
  assert.deepEqual(await approval.findElements(By.xpath('.//button[normalize-space()="Authorize and start"]')), []);
  assert.ok(await page.isDisplayed());
  await pageShot(b, 'remote-two-apps-mcp');
  // Turning the server off is the first computer's decision: it is kept there, not here.
  const detail = await shown(b.driver, 'mcp-detail');
  await (await detail.findElement(By.xpath('.//button[normalize-space()="Turn off"]'))).click();
  const prefsOf = (home) => path.join(home, '.local/share/com.tarvell.quorvik/mcp-prefs.json');
  const disabledIn = (home) => {
    try {
      return JSON.parse(fs.readFileSync(prefsOf(home), 'utf8')).disabled ?? [];
    } catch {
      return [];
    }
  };
  const offBy = Date.now() + 20000;
  while (!disabledIn(chat.home).includes('e2e-remote-mcp') && Date.now() < offBy) await new Promise((r) => setTimeout(r, 250));
  assert.deepEqual(disabledIn(chat.home), ['e2e-remote-mcp'], 'the switch did not reach the first computer');
  assert.deepEqual(disabledIn(b.home), [], "the switch was kept in the second computer's own preferences");
  await (await shown(b.driver, By.xpath('//*[@data-testid="mcp-detail"]//button[normalize-space()="Enable"]'), 20000)).click();
  const onBy = Date.now() + 20000;
  while (disabledIn(chat.home).length && Date.now() < onBy) await new Promise((r) => setTimeout(r, 250));
  assert.deepEqual(disabledIn(chat.home), [], 'turning it on again did not reach the first computer');

  // A file dropped on the composer is read here and uploaded to the first computer.
  rig.dropDir = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-remote-drop-'));
  rig.second.push(async () => fs.rmSync(rig.dropDir, { recursive: true, force: true }));
  const dropped = path.join(rig.dropDir, DROP_NAME);
  fs.writeFileSync(dropped, `${DROP_TEXT}\n`);
  await (await shown(b.driver, 'nav-new-chat')).click();
  await shown(b.driver, 'composer-send');
  execFileSync('xdotool', ['windowraise', appWindowId(b)]);
  await b.driver.executeScript(`
    const i = window.__QUORVIK_INTERNALS__;
    window.__drops = [];
    const page = i.deliver;
    i.deliver = (e) => { if (e.event === 'drag-drop') window.__drops.push(e.payload); return page(e); };`);
  const dropLog = await dropFiles([dropped], { windowId: appWindowId(b) });
  await until(b.driver, 'return document.querySelector(\'[data-testid="composer-files"]\')?.innerText.includes(arguments[0])', 'the dropped file is not attached', 30000, 'dropped-note')
    .catch(async (error) => {
      const drops = await b.driver.executeScript('return window.__drops');
      const text = await b.driver.executeScript('return document.body.innerText');
      throw new Error(`${error.message}; drop: ${dropLog.trim().split('\n').slice(-3).join(' | ')}; events: ${JSON.stringify(drops)}; page: ${text.slice(0, 1500)}`);
    });
  // Gone from here: only the uploaded copy on the first computer can answer.
  fs.rmSync(dropped);
  await sendWithEnter(b.driver, `${DROP}: what does the note say?`);
  await until(b.driver, `return document.body.innerText.includes(${JSON.stringify(DROP_ANSWER)})`, 'the first app did not read the dropped file', 60000)
    .catch((error) => {
      throw new Error(`${error.message}; named ${JSON.stringify(rig.dropNamed)}; read: ${rig.dropRead ?? '(no second request)'}`);
    });
  // The question names the uploaded copy on the first computer, not the file dropped here.
  assert.ok(rig.dropNamed?.length && rig.dropNamed.every((p) => p.startsWith(chat.home)), `the question named ${JSON.stringify(rig.dropNamed)}`);
  await pageShot(b, 'remote-two-apps-drop');

  await giveBackControl(b);
}));

/** Waits as `until` does on app `b`; when it gives up, the error also says what the page showed. */
function untilWithPage(b, script, what, ms, ...args) {
  return until(b.driver, script, what, ms, ...args).catch(async (error) => {
    const text = await b.driver.executeScript('return document.body.innerText');
    throw new Error(`${error.message}; page: ${text.slice(0, 1500)}`);
  });
}

test('while controlling, the git card says git cannot reach that computer and the terminal is its own', chat.withLog(async () => {
  const b = rig.b;
  assert.ok(chat.app && b, 'the second app did not stay from the previous test');
  const executor = rig.relay.connections().find((c) => c.role === 'executor' && c.authed);
  const devices = await b.driver.executeAsyncScript('const done = arguments[0]; window.__qvRemote.devices().then(done, (e) => done(String(e)))');
  const device = devices.find((d) => d.deviceId === executor.deviceId);
  const deviceName = device.name || device.deviceId;
  await takeControl(b, executor);
  await (await shown(b.driver, `session-row-${rig.cid}`, 30000)).click();

  // The workspace panel's git card: this computer's git never reads the other computer's folders.
  await (await shown(b.driver, 'workspace-panel-toggle')).click();
  await untilWithPage(b, 'return [...document.querySelectorAll(\'[data-testid="codex-env-git"]\')].some((e) => e.textContent.includes(arguments[0]))',
    'the git card does not say git is unavailable there', 30000, 'Git is unavailable while controlling another device');
  await pageShot(b, 'remote-two-apps-git');
  await (await shown(b.driver, 'workspace-panel-toggle')).click();

  // The terminal lists the first computer's shells, under its name.
  await (await shown(b.driver, 'terminal-panel-button')).click();
  await until(b.driver, 'return document.querySelector(\'[data-testid="terminal-device"]\')?.textContent === arguments[0]',
    'the terminal does not name the controlled computer', 20000, `on ${deviceName}`);
  await pageShot(b, 'remote-two-apps-terminal');
  await (await shown(b.driver, 'terminal-panel-button')).click();

  await giveBackControl(b);
}));

test("while controlling, the Skills page lists the project skills of that computer's workspace", chat.withLog(async () => {
  const b = rig.b;
  assert.ok(chat.app && b, 'the second app did not stay from the previous test');
  // A project skill only the first computer's workspace holds.
  const skillDir = path.join(rig.folder, '.claude', 'skills', 'e2e-remote-project');
  fs.mkdirSync(skillDir, { recursive: true });
  fs.writeFileSync(path.join(skillDir, 'SKILL.md'),
    '---\nname: e2e-remote-project\ntitle: Remote deploy checklist\ndescription: Only on the first computer\n---\nFollow the steps.\n');
  rig.second.push(async () => fs.rmSync(path.join(rig.folder, '.claude'), { recursive: true, force: true }));
  await takeControl(b);

  if (!(await b.driver.findElements(By.css('[data-nav="/skills"]'))).length) await (await shown(b.driver, 'codex-nav-extensions')).click();
  await (await shown(b.driver, By.css('[data-nav="/skills"]'))).click();
  await untilWithPage(b, 'return document.querySelector(\'[data-testid="skills-project-section"]\')?.innerText.includes(arguments[0])',
    "the Skills page does not list the first computer's project skill", 30000, 'Remote deploy checklist');
  await pageShot(b, 'remote-two-apps-project-skills');

  await giveBackControl(b);
  fs.rmSync(path.join(rig.folder, '.claude'), { recursive: true, force: true });
}));

/** Waits until the first computer's stored settings have hooks on (`true`) or off. */
async function hooksSettingThere(on) {
  const file = path.join(chat.home, '.local', 'share', 'com.tarvell.quorvik', 'ui.json');
  const stored = () => {
    try {
      return JSON.parse(JSON.parse(fs.readFileSync(file, 'utf8'))['quorvik.ui']).state.hooksEnabled !== false;
    } catch {
      return undefined;
    }
  };
  const deadline = Date.now() + 20000;
  while (stored() !== on && Date.now() < deadline) await new Promise((r) => setTimeout(r, 250));
  assert.equal(stored(), on, `the first computer's hooks setting is not ${on ? 'on' : 'off'}`);
}

test('while controlling, the Hooks page shows that computer\'s waiting hooks and switches its hooks', chat.withLog(async () => {
  const b = rig.b;
  assert.ok(chat.app && b, 'the second app did not stay from the previous test');
  // A hook the first computer's repository brought, not trusted there yet.
  const hooksFile = path.join(rig.folder, '.quorvik', 'hooks.json');
  fs.mkdirSync(path.dirname(hooksFile), { recursive: true });
  fs.writeFileSync(hooksFile, JSON.stringify({ hooks: { Stop: [{ id: 'e2e-remote', name: 'E2E remote hook', command: 'true' }] } }));
  rig.second.push(async () => fs.rmSync(path.dirname(hooksFile), { recursive: true, force: true }));
  await takeControl(b);

  if (!(await b.driver.findElements(By.css('[data-nav="/hooks"]'))).length) await (await shown(b.driver, 'codex-nav-extensions')).click();
  await (await shown(b.driver, By.css('[data-nav="/hooks"]'))).click();
  const banner = await shown(b.driver, 'hooks-trust-banner', 30000);
  assert.match(await banner.getText(), /1 hook on the computer you are controlling is new or changed/);
  assert.match(await banner.getText(), /E2E remote hook/);
  assert.match(await banner.getText(), /Review them on that computer\./);
  assert.deepEqual(await b.driver.findElements(byTestId('hooks-trust-button')), []);
  // Its repository's file raises no change marker here, where nothing could mark it seen.
  assert.deepEqual(await b.driver.findElements(byTestId('nav-hooks-marker')), []);
  assert.deepEqual(await b.driver.findElements(byTestId('hooks-change-banner')), []);

  // The master switch is the first computer's setting: turned off here, it is off there.
  const master = await shown(b.driver, 'hooks-master-switch');
  await until(b.driver, 'return document.querySelector(\'[data-testid="hooks-master-switch"]\').checked && !document.querySelector(\'[data-testid="hooks-master-switch"]\').disabled',
    "the switch does not show the first computer's setting", 20000);
  await master.click();
  await until(b.driver, 'return document.body.innerText.includes("Hooks are disabled globally")', 'the switch did not turn off', 20000);
  await hooksSettingThere(false);
  await pageShot(b, 'remote-two-apps-hooks');
  await (await shown(b.driver, 'hooks-master-switch')).click();
  await until(b.driver, 'return document.body.innerText.includes("Hooks are active")', 'the switch did not turn on again', 20000);
  await hooksSettingThere(true);

  await giveBackControl(b);
}));

test('while controlling, a turn that failed there is continued from here, and "/compact" runs there', chat.withLog(async () => {
  const b = rig.b;
  assert.ok(chat.app && b, 'the second app did not stay from the previous test');
  const executor = await takeControl(b);
  await (await shown(b.driver, 'nav-new-chat')).click();
  await shown(b.driver, 'composer-send');
  await sendWithEnter(b.driver, RESUME_QUESTION);
  const LAST = `const all = [...document.querySelectorAll('[data-testid="message-assistant"]')]; const a = all[all.length - 1];`;
  await until(b.driver, `${LAST} return a && a.dataset.status === 'error' && !!a.querySelector('[data-testid="turn-continue"]')`,
    'the failed turn offers no Continue on the controlling app', 60000);
  // The controller shows the executor's word for a turn that did not finish there.
  assert.equal(await b.driver.executeScript(`${LAST} return a.querySelector('[data-testid="message-error"]').innerText`),
    remoteTexts.remote.error.TURN_NOT_COMPLETED);
  await pageShot(b, 'remote-two-apps-failed');
  const pressContinue = async () => (await b.driver.executeScript(`${LAST} return a.querySelector('[data-testid="turn-continue"]')`)).click();
  // A continued turn that fails again did not finish there; it can still be continued.
  await pressContinue();
  for (const deadline = Date.now() + 30000; rig.resumeAsked.length < 2; await new Promise((r) => setTimeout(r, 100)))
    assert.ok(Date.now() < deadline, 'Continue asked nothing of the model there');
  await until(b.driver, `${LAST} return a.dataset.status === 'error' && !!a.querySelector('[data-testid="turn-continue"]')`,
    'the turn that failed again offers no Continue', 60000);
  assert.equal(await b.driver.executeScript(`${LAST} return a.querySelector('[data-testid="message-error"]').innerText`),
    remoteTexts.remote.error.TURN_NOT_COMPLETED);
  await pressContinue();
  await until(b.driver, `return document.body.innerText.includes(${JSON.stringify(RESUME_ANSWER)})`, 'the continued turn did not answer on the controlling app', 60000);
  // The first computer resumed its own checkpoint: the read's result, then the note to go on.
  assert.equal(rig.resumeAsked.length, 3);
  const resumed = rig.resumeAsked[2].raw;
  const at = [RESUME_QUESTION, 'call_resume_read', 'remote plan', CONTINUE_NOTE].map((t) => resumed.lastIndexOf(t));
  assert.ok(at.every((v, i) => v >= 0 && (i === 0 || at[i - 1] < v)), `the continued request reads ${JSON.stringify(at)}`);
  await until(b.driver, `${LAST} return a.dataset.status === 'done' && !a.querySelector('[data-testid="turn-resume"]')`, 'the continued turn still offers to resume', 30000);

  // "/compact" compacts the conversation there; this short one has too little to compact, so
  // the pair goes and the notice says why, with no question to the model.
  const asked = chat.fake.provider.requests.length;
  await sendWithEnter(b.driver, '/compact');
  await until(b.driver, 'return [...document.querySelectorAll(\'[data-tone]\')].some((t) => t.innerText.startsWith(arguments[0]))',
    'no notice that the history was too short to compact', 30000, 'History is short (about ');
  await until(b.driver, 'return document.querySelectorAll(\'[data-testid="message-assistant"]\').length === 1', 'the skipped compaction left its pair');
  assert.equal(chat.fake.provider.requests.length, asked, 'the compaction asked the model');
  await giveBackControl(b);
}));

test('while controlling, a model picked during a turn there is the one its next step asks', chat.withLog(async () => {
  const b = rig.b;
  assert.ok(chat.app && b, 'the second app did not stay from the previous test');
  await takeControl(b);
  await (await shown(b.driver, 'nav-new-chat')).click();
  await shown(b.driver, 'composer-send');
  await sendWithEnter(b.driver, SWITCH_QUESTION);
  const LAST = `const all = [...document.querySelectorAll('[data-testid="message-assistant"]')]; const a = all[all.length - 1];`;
  await until(b.driver, `${LAST} return a && a.innerText.includes('Reading')`, 'the turn there did not stream to the controlling app', 60000);
  const asked = () => chat.fake.provider.requests.filter((r) => isAgentRequest(r) && latestMarker(r.raw ?? '', MARKERS) === SWITCH);
  assert.equal(asked().length, 1, 'the turn there is past its first step already');
  await pick(b.driver, 'model-picker', `default\u0000${SWITCH_MODEL}`);
  await until(b.driver, `${LAST} return a.dataset.status === 'done' && a.innerText.includes('Summed up by the model picked')`,
    'the switched turn did not finish on the controlling app', 90000);
  assert.deepEqual(asked().map((r) => r.body.model), ['gpt-fake', SWITCH_MODEL]);
  await giveBackControl(b);
}));

test('while controlling, a message queued during a turn there is reworded here, then sent there', chat.withLog(async () => {
  const b = rig.b;
  assert.ok(chat.app && b, 'the second app did not stay from the previous test');
  // Messages typed while a turn runs are queued for after it.
  await (await shown(b.driver, 'nav-settings')).click();
  await (await shown(b.driver, 'settings-tab-models')).click();
  await pick(b.driver, 'settings-mid-turn', 'queue');
  await takeControl(b);
  await (await shown(b.driver, 'nav-new-chat')).click();
  await shown(b.driver, 'composer-send');
  await sendWithEnter(b.driver, QTURN_QUESTION);
  const LAST = `const all = [...document.querySelectorAll('[data-testid="message-assistant"]')]; const a = all[all.length - 1];`;
  await until(b.driver, `${LAST} return a && a.innerText.includes('Reading')`, 'the turn there did not stream to the controlling app', 60000);
  await sendWithEnter(b.driver, QUEUED_TEXT);
  // The tray shows the other computer's queue; the edit holds the message there until it is saved.
  const row = await shown(b.driver, By.css('[data-testid^="pending-queue-"]'), 20000);
  await (await row.findElement(byTestId('pending-edit'))).click();
  const input = await shown(b.driver, 'pending-edit-input');
  await input.clear();
  await input.sendKeys(QUEUED_REWORDED);
  await (await shown(b.driver, 'pending-save')).click();
  const asked = () => chat.fake.provider.requests.filter((r) => isAgentRequest(r) && latestMarker(r.raw ?? '', MARKERS) === QUEUED);
  for (const deadline = Date.now() + 90000; asked().length === 0; await new Promise((r) => setTimeout(r, 200)))
    assert.ok(Date.now() < deadline, 'the queued message was never sent there');
  assert.ok(asked()[0].raw.includes('reworded here'), 'the computer there sent the queued message as first typed');
  assert.ok(!asked()[0].raw.includes(`${QUEUED_TEXT}"`), 'the first wording went as well');
  await until(b.driver, "return !document.querySelector('[data-testid=\"pending-tray\"]')", 'the queue there still shows a message', 30000);
  await giveBackControl(b);
}));

test('while controlling, opening a tool card loads the output the relay left out', chat.withLog(async () => {
  const b = rig.b;
  assert.ok(chat.app && b, 'the second app did not stay from the previous test');
  await takeControl(b);

  await (await shown(b.driver, 'nav-new-chat')).click();
  await sendWithEnter(b.driver, `${DETAIL}: count to eight thousand, thirty times.`);
  const card = By.css('[data-testid="message-assistant"][data-status="streaming"] [data-testid="tool-card"][data-tool-id="call_detail_0"]');
  // All thirty outputs together are over a frame: the oldest reach this app without their output.
  await until(b.driver, `const c = document.querySelector(arguments[0]);
    return !!c && c.dataset.toolStatus === 'done' && document.querySelectorAll('[data-testid="tool-card"][data-tool-name="run_shell"][data-tool-status="done"]').length >= ${DETAIL_CALLS}`,
  'the thirty commands did not finish while the answer streams', 90000, card.value);
  const head = await shown(b.driver, By.css(`${card.value} .qv-tool-head`));
  assert.equal(await head.getAttribute('aria-expanded'), 'false');
  await head.click();
  // The output arrives while the answer still streams: loaded on opening, not with the finished turn.
  const stdout = await shown(b.driver, By.css(`${card.value} [data-testid="shell-stdout"] pre`), 30000);
  assert.match(await stdout.getText(), /^1\s+2\s+3\s/);
  assert.equal(await b.driver.findElements(By.css(`${card.value} [data-testid="tool-detail-loading"]`)).then((l) => l.length), 0);
  await pageShot(b, 'remote-two-apps-detail');
  await until(b.driver, `return document.body.innerText.includes(${JSON.stringify(DETAIL_ANSWER)}) && !document.querySelector('[data-testid="message-assistant"][data-status="streaming"]')`,
    'the answer did not finish', 90000);
  // The output stays once the turn is over.
  await shown(b.driver, By.css('[data-testid="tool-card"][data-tool-id="call_detail_0"] [data-testid="shell-stdout"]'), 20000);

  await giveBackControl(b);
}));

test('while controlling, a large dropped file shows its upload and can be cancelled', chat.withLog(async () => {
  const b = rig.b;
  assert.ok(chat.app && b, 'the second app did not stay from the previous test');
  await takeControl(b);

  // 24 MB paced to the relay's rate takes half a minute: long enough to watch and to stop.
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-remote-upload-'));
  rig.second.push(async () => fs.rmSync(dir, { recursive: true, force: true }));
  const big = path.join(dir, 'big-upload.bin');
  fs.writeFileSync(big, Buffer.alloc(24 * 1024 * 1024, 7));
  await (await shown(b.driver, 'nav-new-chat')).click();
  await shown(b.driver, 'composer-send');
  execFileSync('xdotool', ['windowraise', appWindowId(b)]);
  await dropFiles([big], { windowId: appWindowId(b) });
  const row = await shown(b.driver, 'composer-upload', 30000);
  // Part of the file is confirmed, and the row says how much.
  const progress = `const bar = document.querySelector('[data-testid="composer-upload-bar"]');
    const text = document.querySelector('[data-testid="composer-upload-text"]')?.textContent ?? '';
    return bar && Number(bar.value) > 0 && Number(bar.value) < Number(bar.max) ? text : null;`;
  const shownText = await until(b.driver, progress, 'the upload shows no progress', 60000).catch(async (error) => {
    error.message += `; page: ${(await b.driver.executeScript('return document.body.innerText')).slice(0, 1500)}`;
    throw error;
  });
  assert.match(shownText, /^Sending big-upload\.bin · [\d.]+ (KB|MB) of 24\.0 MB$/);
  await pageShot(b, 'remote-two-apps-upload');
  await (await row.findElement(byTestId('composer-upload-cancel'))).click();
  await until(b.driver, "return !document.querySelector('[data-testid=\"composer-upload\"]')", 'the upload row stayed after the cancel', 10000);
  // Nothing was attached and nothing was reported as failed.
  assert.deepEqual(await b.driver.findElements(byTestId('composer-files')), []);
  assert.equal(await b.driver.executeScript("return document.body.innerText.includes(\"Couldn't add the attachment\")"), false);
  // No stored copy appears on the first computer.
  await new Promise((r) => setTimeout(r, 3000));
  const attachments = path.join(chat.home, '.quorvik', 'attachments');
  const stored = fs.existsSync(attachments) ? fs.readdirSync(attachments).filter((n) => n.includes('big-upload')) : [];
  assert.deepEqual(stored, []);

  await giveBackControl(b);
}));

test('the devices dialog connects again without asking; blocking it there ends the control', chat.withLog(async () => {
  const a = chat.app;
  const b = rig.b;
  assert.ok(a && b, 'the second app did not stay from the previous test');
  const executor = rig.relay.connections().find((c) => c.role === 'executor' && c.authed);

  await (await shown(b.driver, 'remote-button')).click();
  const row = await shown(b.driver, `device-row-${executor.deviceId}`, 30000);
  await (await row.findElement(By.css('button'))).click();
  // Allowed before: no one at the first computer is asked again.
  await until(b.driver, 'return window.__qvRemote.state().mode === arguments[0]', 'the dialog did not connect', 60000, executor.deviceId);
  assert.deepEqual(await a.driver.findElements(byTestId('remote-control-allow')), []);
  await shown(b.driver, 'remote-banner');
  await pageShot(b, 'remote-two-apps-dialog');

  await (await shown(a.driver, 'nav-settings')).click();
  await (await shown(a.driver, 'settings-tab-connections')).click();
  const current = await shown(a.driver, 'remote-control-current');
  await until(a.driver, "return !!document.querySelector('[data-testid=\"remote-control-block\"]')", 'the connections tab does not show the controller', 20000);
  const allowed = await (await shown(a.driver, 'remote-control-allowed')).getText();
  assert.ok(allowed.trim().length > 0, 'the allowed list is empty');
  await (await shown(a.driver, 'remote-control-block')).click();
  assert.ok(await current.isDisplayed());

  // The controller is sent back to its own conversations and told why.
  await until(b.driver, "return window.__qvRemote.state().mode === 'local'", 'blocking did not end the control', 30000);
  await until(b.driver, "return window.__qvRemote.state().notices.includes('control-revoked')", 'the controller was not told its control was revoked', 10000);
  await until(b.driver, "return !document.querySelector('[data-testid=\"remote-banner\"]')", 'the banner stayed after the control ended', 10000);
  await until(a.driver, "return !!document.querySelector('[data-testid=\"remote-control-blocked\"] li')", 'the blocked list is empty', 10000);
}));
