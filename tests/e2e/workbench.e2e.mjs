// The workbench around a conversation in the real app, against the fake service and its
// scripted model: a file link's open-with menu and the editors installed on this machine.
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
const MARKERS = ['E2E-WB-LINK'];

function scriptedModel(record) {
  const raw = record.raw ?? '';
  if (!isAgentRequest(record)) return { turn: { text: 'Workbench' } };
  if (latestMarker(raw, MARKERS) === 'E2E-WB-LINK') return { turn: { text: `The plan is in [${FILE}](${FILE}).` } };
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

const state = { workspace: null };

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
