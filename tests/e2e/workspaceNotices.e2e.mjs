// What a new user meets around a turn that changes files: the approval it asks for waits in the
// notification list only until it is answered; the opened changes bar stays in view above the
// composer at the default window size (1280×860) and at 1024×700; and a workspace folder deleted
// while the app is open is said so in plain words, with no tool run against it and no file
// claimed as changed.
//
// The tests run in order on one app session and build on each other.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import {
  byTestId, currentSession, isAgentRequest, latestMarker, root, saveScreenshot, scriptedChat, sendWithEnter, settle, shown,
  signIn, turnDone, until, windowId, xExec,
} from './harness.mjs';

export const tests = [];
const test = (name, fn) => tests.push([name, fn]);

const FILE = 'notes.txt';
const ORIGINAL = Array.from({ length: 40 }, (_, i) => `line ${i + 1}: red`).join('\n') + '\n';
const EDITED = ORIGINAL.replaceAll('red', 'blue');
// An environment entry that changes how the shell starts makes the command ask first.
const COMMAND = 'echo checked > checked.txt';
const SIZES = [[1280, 860], [1024, 700]];
const MARKERS = ['E2E-EDIT', 'E2E-GONE'];
const EDIT = 'E2E-EDIT: make every line of notes.txt blue, then run the check.';
const GONE = 'E2E-GONE: read notes.txt again.';

const shellTexts = JSON.parse(fs.readFileSync(path.join(root, 'web/src/locales/shell.en-US.json'), 'utf8'));
const agentTexts = JSON.parse(fs.readFileSync(path.join(root, 'web/src/locales/agent.en-US.json'), 'utf8'));
const noticeTexts = JSON.parse(fs.readFileSync(path.join(root, 'web/src/locales/notifications.en-US.json'), 'utf8'));
const fill = (text, values) => text.replace(/\{\{(\w+)\}\}/g, (_, key) => values[key]);

function scriptedModel(record) {
  const raw = record.raw ?? '';
  if (!isAgentRequest(record)) return { turn: { text: 'Blue notes' } };
  switch (latestMarker(raw, MARKERS)) {
    case 'E2E-EDIT':
      if (!raw.includes('call_notice_write')) {
        return { turn: { toolCalls: [{ id: 'call_notice_write', name: 'write_file', args: { path: FILE, content: EDITED } }] } };
      }
      if (!raw.includes('call_notice_shell')) {
        return { turn: { toolCalls: [{ id: 'call_notice_shell', name: 'run_shell', args: { command: COMMAND, env: { BASH_ENV: '/dev/null' } } }] } };
      }
      return { turn: { text: 'Every line is blue now.' } };
    case 'E2E-GONE':
      // Never asked when the turn stops before its first step; if it were, it would read.
      return { turn: { toolCalls: [{ id: 'call_notice_read', name: 'read_file', args: { path: FILE } }] } };
    default:
      return { turn: { text: 'ok' } };
  }
}

const chat = scriptedChat('notices', scriptedModel, { markers: MARKERS });
const withLog = chat.withLog;
export const cleanup = chat.cleanup;
const state = { workspace: null };

function need(value, what) {
  assert.ok(value, `an earlier step did not leave ${what}`);
  return value;
}

/** The bell's list as shown: opens the popover, reads each item's kind and title, closes it. */
async function bellItems(driver) {
  const bell = await driver.wait(async () => {
    for (const b of await driver.findElements(byTestId('notification-bell'))) if (await b.isDisplayed()) return b;
    return null;
  }, 10000, 'no notification bell is shown');
  await bell.click();
  await shown(driver, 'notification-popover');
  const items = await driver.executeScript(`return [...document.querySelectorAll('[data-testid="notification-popover"] [data-testid^="notification-"][data-read]')]
    .map((e) => ({ id: e.dataset.testid.slice('notification-'.length), text: e.textContent }))`);
  await bell.click();
  await until(driver, 'return !document.querySelector(\'[data-testid="notification-popover"]\')', 'the bell did not close', 5000);
  return items;
}

async function resize(driver, width, height) {
  xExec(['xdotool', 'windowsize', '--sync', windowId(), String(width), String(height)]);
  await until(driver, 'return innerWidth === arguments[0] && innerHeight === arguments[1]', `the page did not become ${width}×${height}`, 10000, width, height);
  await settle(driver);
}

test('an approval waits in the notification list until it is answered, then leaves it', withLog(async () => {
  const { driver } = await chat.launch();
  const workspace = await signIn(driver);
  state.workspace = workspace;
  fs.writeFileSync(path.join(workspace, FILE), ORIGINAL);
  await sendWithEnter(driver, EDIT);
  const prompt = await shown(driver, 'approval-prompt', 60000);
  assert.equal(await prompt.getAttribute('data-kind'), 'shell');

  const waiting = noticeTexts.notifications.template.approval.shell;
  const before = await bellItems(driver);
  const asked = before.filter((item) => item.id.startsWith('approval.shell:'));
  assert.equal(asked.length, 1, `the list holds ${JSON.stringify(before)}`);
  assert.match(asked[0].text, new RegExp(waiting));

  await (await prompt.findElement(byTestId('approval-once'))).click();
  await turnDone(driver, 0);
  assert.equal(fs.readFileSync(path.join(workspace, 'checked.txt'), 'utf8'), 'checked\n');
  const after = await bellItems(driver);
  assert.deepEqual(after.filter((item) => item.id.startsWith('approval.') || item.text.includes(waiting)), [],
    `an answered approval is still listed: ${JSON.stringify(after)}`);
}));

test('the opened changes bar stays in view above the composer at 1280×860 and 1024×700', withLog(async () => {
  const { driver } = need(chat.app, 'a signed-in app');
  for (const [width, height] of SIZES) {
    await resize(driver, width, height);
    const toggle = await shown(driver, 'changes-toggle');
    if ((await toggle.getAttribute('aria-expanded')) !== 'true') await toggle.click();
    const file = await shown(driver, `changes-file-${FILE}`);
    if ((await file.getAttribute('aria-expanded')) !== 'true') await file.click();
    await shown(driver, By.css('[data-testid="changes-bar"] .qv-diff-row'));
    // Placed: two polls agree on the bar's box.
    const box = await until(driver, `const bar = document.querySelector('[data-testid="changes-bar"]');
      const composer = document.querySelector('[data-testid="composer"]');
      const scroller = document.querySelector('[data-testid="chat-scroller"]');
      if (!bar || !composer || !scroller) return null;
      const r = bar.getBoundingClientRect();
      const key = [r.top, r.bottom].map(Math.round).join(',');
      if (bar.dataset.qvLastBox !== key) { bar.dataset.qvLastBox = key; return null; }
      const c = composer.getBoundingClientRect();
      const s = scroller.getBoundingClientRect();
      const x = r.left + 12;
      const seen = (y) => bar.contains(document.elementFromPoint(x, y));
      return { bar: { top: r.top, bottom: r.bottom }, composerTop: c.top, scroller: { top: s.top, bottom: s.bottom },
        topSeen: seen(r.top + 4), bottomSeen: seen(Math.min(r.bottom, s.bottom) - 4) };`,
    `${width}×${height}: the changes bar did not settle`, 10000);
    const where = `${width}×${height}: ${JSON.stringify(box)}`;
    assert.ok(box.bar.bottom <= box.composerTop, `the opened bar runs under the composer (${where})`);
    assert.ok(box.bar.top >= box.scroller.top && box.bar.bottom <= box.scroller.bottom, `the opened bar is not wholly in view (${where})`);
    assert.ok(box.topSeen && box.bottomSeen, `another layer covers the bar (${where})`);
    await saveScreenshot(`changes-bar-open-${width}x${height}`, { driver });
  }
  await resize(driver, ...SIZES[0]);
}));

test('a workspace folder deleted while open is said so, runs no tool and claims no changed file', withLog(async () => {
  const { driver } = need(chat.app, 'a signed-in app');
  const workspace = need(state.workspace, 'the workspace');
  const sessionId = await currentSession(driver);
  await shown(driver, 'changes-toggle');
  fs.rmSync(workspace, { recursive: true, force: true });
  const asked = () => chat.fake.provider.requests.filter((r) => isAgentRequest(r) && latestMarker(r.raw ?? '', MARKERS) === 'E2E-GONE').length;

  await sendWithEnter(driver, GONE);
  await turnDone(driver, 1);
  assert.equal(await currentSession(driver), sessionId);
  const answer = await driver.executeScript('return [...document.querySelectorAll(\'[data-testid="message-assistant"]\')][1].textContent');
  const said = fill(agentTexts.workspaces.folderMissing, { path: workspace });
  assert.ok(answer.includes(said), `the answer reads: ${answer}`);
  assert.doesNotMatch(answer, /os error|No such file|WORKSPACE_UNAVAILABLE|not_found/);
  assert.equal(await driver.executeScript('return document.querySelectorAll(\'[data-testid="message-assistant"]\')[1].querySelectorAll(\'[data-testid="tool-card"]\').length'), 0);
  assert.equal(asked(), 0, 'the model was asked to act in the missing folder');

  // The changes bar says the folder is gone instead of listing the file as deleted.
  const notice = await shown(driver, 'changes-folder-missing', 15000);
  assert.equal(await notice.getText(), fill(shellTexts.shell.changes.folderMissing, { path: workspace }));
  assert.equal((await driver.findElements(byTestId('changes-toggle'))).length, 0);
  assert.equal(fs.existsSync(workspace), false, 'something made the folder again');
  await saveScreenshot('workspace-folder-missing', { driver });
}));
