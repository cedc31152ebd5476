// The workbench around a conversation in the real app, against the fake service and its
// scripted model: a file link's open-with menu and the editors installed on this machine, and
// links in a workspace of two folders: one that neither folder holds warns instead of opening, and
// one that both hold opens in the folder the turn's tools worked in.
//
// The tests run in order on one app session and build on each other.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { isAgentRequest, latestMarker, saveScreenshot, scriptedChat, sendWithEnter, shown, signIn, sleep, turnDone, until } from './harness.mjs';

export const tests = [];
const test = (name, fn) => tests.push([name, fn]);

const FILE = 'plan.md';
const LINK_TURN = 'E2E-WB-LINK: where is the plan?';
const MISSING = 'notes/gone.md';
const MISSING_TURN = 'E2E-WB-MISSING: where are the notes?';
const TWICE = 'lib/twice.md';
const HINT_TURN = 'E2E-WB-HINT: which of the two twice files did you read?';
const MARKERS = ['E2E-WB-LINK', 'E2E-WB-MISSING', 'E2E-WB-HINT'];
const WORKSPACES_FILE = '.local/share/com.tarvell.quorvik/workspaces-v2.json';

function scriptedModel(record) {
  const raw = record.raw ?? '';
  if (!isAgentRequest(record)) return { turn: { text: 'Workbench' } };
  if (latestMarker(raw, MARKERS) === 'E2E-WB-LINK') return { turn: { text: `The plan is in [${FILE}](${FILE}).` } };
  if (latestMarker(raw, MARKERS) === 'E2E-WB-MISSING') return { turn: { text: `The notes were in [the notes](${MISSING}).` } };
  if (latestMarker(raw, MARKERS) === 'E2E-WB-HINT') {
    // First a read in the second folder, by its absolute path; then the answer links the file relatively.
    if (!raw.includes('call_read_twice')) {
      return {
        turn: {
          toolCalls: [{ id: 'call_read_twice', name: 'read_file', args: { path: path.join(state.second, TWICE) } }],
        },
      };
    }
    return { turn: { text: `I read [the twice file](${TWICE}).` } };
  }
  return { turn: { text: 'ok' } };
}

const chat = scriptedChat('workbench', scriptedModel, { markers: MARKERS });
const withLog = chat.withLog;

// A stand-in for an installed editor: records the arguments it was started with.
const bin = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-e2e-editors-'));
const record = path.join(bin, 'code-args');
fs.writeFileSync(path.join(bin, 'code'), `#!/bin/sh\nprintf '%s\\n' "$@" > ${record}.tmp && mv ${record}.tmp ${record}\n`, { mode: 0o755 });

export async function cleanup() {
  await chat.cleanup();
  fs.rmSync(bin, { recursive: true, force: true });
}

const state = { workspace: null, second: null };

function need(value, what) {
  assert.ok(value, `an earlier step did not leave ${what}`);
  return value;
}

test('a file link\'s open-with menu lists the installed editor, which opens the absolute path', withLog(async () => {
  const { driver } = await chat.launch({ env: { PATH: `${bin}:${process.env.PATH}` } });
  state.workspace = await signIn(driver);
  const file = path.join(state.workspace, FILE);
  fs.writeFileSync(file, '# Plan\n');
  await sendWithEnter(driver, LINK_TURN);
  await turnDone(driver, 0);

  // The right-click menu of the link in the answer.
  await until(driver, `const a = [...document.querySelectorAll('[data-testid="answer-segment"] a')].find((e) => e.textContent === arguments[0]);
    if (!a) return false;
    const box = a.getBoundingClientRect();
    a.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: box.left + 2, clientY: box.top + 2 }));
    return true;`, 'the answer shows no link to the file', 30000, FILE);
  const row = await shown(driver, 'file-link-editor-vscode');
  assert.equal((await row.getAttribute('textContent')).trim(), 'Open in Visual Studio Code');
  await saveScreenshot('workbench-open-with-editor', { driver });
  await row.click();
  const deadline = Date.now() + 10000;
  while (!fs.existsSync(record) && Date.now() < deadline) await sleep(100);
  assert.equal(fs.existsSync(record) ? fs.readFileSync(record, 'utf8') : null, `${file}\n`);
}));

test('a link that neither folder of the workspace holds shows the warning instead of opening', withLog(async () => {
  need(chat.app, 'a signed-in app');
  await chat.stop();
  // The current workspace gets a second folder; the linked file is in neither.
  const second = path.join(chat.home, 'second-folder');
  fs.mkdirSync(path.join(second, 'notes'), { recursive: true });
  state.second = second;
  const file = path.join(chat.home, WORKSPACES_FILE);
  const stored = JSON.parse(fs.readFileSync(file, 'utf8'));
  const current = stored.doc.workspaces.find((w) => w.id === stored.doc.currentId) ?? stored.doc.workspaces[0];
  assert.ok(current, `no workspace is stored: ${JSON.stringify(stored).slice(0, 400)}`);
  current.roots.push({ path: second, addedAt: Date.now() });
  fs.writeFileSync(file, JSON.stringify(stored));

  const { driver } = await chat.launch({ env: { PATH: `${bin}:${process.env.PATH}` } });
  await shown(driver, 'composer-input', 30000);
  await sendWithEnter(driver, MISSING_TURN);
  const link = await until(driver, `return [...document.querySelectorAll('[data-testid="md-file-link"]')].find((e) => e.textContent === 'the notes') ?? null`,
    'the answer shows no link to the notes', 60000);
  const warning = `None of the 2 workspace folders has ${MISSING}`;

  // Its card says so.
  await driver.executeScript(`const box = arguments[0].getBoundingClientRect();
    arguments[0].dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: box.left + 2, clientY: box.top + 2 }));`, link);
  const line = await shown(driver, 'file-link-missing', 15000);
  assert.equal((await line.getAttribute('textContent')).trim(), warning);
  await driver.executeScript("document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))");
  await until(driver, 'return !document.querySelector(\'[data-testid="file-link-card"]\')', 'the card stayed open', 5000);

  // Opening it warns and opens no viewer.
  await link.click();
  const toast = await shown(driver, 'toast', 15000);
  assert.equal((await toast.getText()).trim().split('\n')[0], warning);
  await saveScreenshot('workbench-missing-file-link', { driver });
  const viewers = await driver.executeScript("return document.querySelectorAll('[data-testid=\"file-viewer\"]').length");
  assert.equal(viewers, 0, 'a viewer opened for a file that does not exist');
}));

test('a link both folders hold opens in the folder the turn read from', withLog(async () => {
  const { driver } = need(chat.app, 'a signed-in app');
  const second = need(state.second, 'a second folder');
  for (const [root, text] of [[need(state.workspace, 'the first folder'), 'Kept in the first folder'], [second, 'Kept in the second folder']]) {
    fs.mkdirSync(path.join(root, 'lib'), { recursive: true });
    fs.writeFileSync(path.join(root, TWICE), `${text}\n`);
  }
  // Without the turn's read the first folder would win: it is the workspace's first root.
  await sendWithEnter(driver, HINT_TURN);
  const link = await until(driver, `return [...document.querySelectorAll('[data-testid="md-file-link"]')].find((e) => e.textContent === 'the twice file') ?? null`,
    'the answer shows no link to the twice file', 60000);
  await link.click();
  await until(driver, `const v = document.querySelector('[data-testid="file-viewer"]'); return !!v && v.textContent.includes(arguments[0]);`,
    'the viewer did not show the second folder\'s file', 20000, 'Kept in the second folder');
  await saveScreenshot('workbench-link-in-hinted-folder', { driver });
  const first = await driver.executeScript(`return document.querySelector('[data-testid="file-viewer"]').textContent.includes('Kept in the first folder')`);
  assert.equal(first, false, 'the viewer shows the first folder\'s file');
}));
