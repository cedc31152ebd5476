// What a user does to turns in the real app, against the fake service and its scripted model:
// a model picked while a turn runs, queued messages edited, moved and held back, regenerating
// the last answer, deleting a question with its answer, and rewinding to the first question
// (its file edit put back on disk).
//
// The tests run in order on one app session and build on each other.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import {
  byTestId, currentSession, isAgentRequest, latestMarker, pick, scriptedChat, sendWithEnter, shown, signIn, transcript,
  turnDone, until,
} from './harness.mjs';

export const tests = [];
const test = (name, fn) => tests.push([name, fn]);

const FILE = 'colours.txt';
const ORIGINAL = 'sky: grey\nsea: green\n';
const EDITED = 'sky: blue\nsea: green\n';
const EDIT_ASK = 'E2E-EDIT: make the sky in colours.txt blue.';
const SLOW_ASK = 'E2E-SLOW: read colours.txt slowly and tell me about it.';
const QUEUED_A = 'E2E-QA: first queued question.';
const QUEUED_B = 'E2E-QB: second queued question.';
const QUEUED_B_EDITED = 'E2E-QB: second queued question, reworded before it went.';
const PICKED = 'claude-fake';
const MARKERS = ['E2E-EDIT', 'E2E-SLOW', 'E2E-QA', 'E2E-QB'];
const turnOf = (raw) => latestMarker(raw, MARKERS);

// How often the model was asked the first queued question: a regenerate asks it again.
let askedA = 0;
const ANSWER_A = (n) => `Answer number ${n} to the first queued question.`;

function scriptedModel(record) {
  const raw = record.raw ?? '';
  if (!isAgentRequest(record)) return { turn: { text: 'Sky colour' } };
  switch (turnOf(raw)) {
    case 'E2E-EDIT':
      if (!raw.includes('call_e2e_edit')) {
        return { turn: { toolCalls: [{ id: 'call_e2e_edit', name: 'edit', args: { path: FILE, old_string: 'sky: grey', new_string: 'sky: blue' } }] } };
      }
      return { turn: { text: 'The sky is blue now.' } };
    case 'E2E-SLOW':
      // Both steps stream slowly, so the user can pick a model and queue messages meanwhile.
      if (!raw.includes('call_e2e_slow_read')) {
        return { perSecond: 2, turn: { text: `Reading ${'slowly '.repeat(12)}`, pieces: 14, toolCalls: [{ id: 'call_e2e_slow_read', name: 'read_file', args: { path: FILE } }] } };
      }
      return { perSecond: 2, turn: { text: `The file names two colours ${'and more '.repeat(10)}`, pieces: 12 } };
    case 'E2E-QA':
      askedA += 1;
      return { turn: { text: ANSWER_A(askedA) } };
    case 'E2E-QB':
      return { turn: { text: 'Answer to the reworded question.' } };
    default:
      return { turn: { text: 'ok' } };
  }
}

const chat = scriptedChat('turn-edits', scriptedModel, { markers: MARKERS });
const withLog = chat.withLog;
export const cleanup = chat.cleanup;

const state = { workspace: null, sessionId: null };

function need(value, what) {
  assert.ok(value, `an earlier step did not leave ${what}`);
  return value;
}

const agentRequests = (marker) => chat.fake.provider.requests.filter((r) => isAgentRequest(r) && turnOf(r.raw ?? '') === marker);
const userTexts = async (driver) => (await transcript(driver)).filter((m) => m.role === 'user').map((m) => m.text);
const queuedRows = (driver) => driver.executeScript(
  "return [...document.querySelectorAll('[data-testid^=\"pending-queue-\"] [data-testid=\"pending-text\"]')].map((e) => e.textContent)");

test('a first turn edits a file in the workspace', withLog(async () => {
  const { driver } = await chat.launch();
  state.workspace = await signIn(driver);
  fs.writeFileSync(path.join(state.workspace, FILE), ORIGINAL);
  // Messages typed while a turn runs are queued for after it.
  await (await shown(driver, 'nav-settings')).click();
  await (await shown(driver, 'settings-tab-models')).click();
  await pick(driver, 'settings-mid-turn', 'queue');
  await (await shown(driver, 'nav-new-chat')).click();
  await sendWithEnter(driver, EDIT_ASK);
  state.sessionId = await currentSession(driver);
  await turnDone(driver, 0);
  assert.equal(fs.readFileSync(path.join(state.workspace, FILE), 'utf8'), EDITED);
}));

test('a model picked while a turn runs is the one its next step asks; queued messages wait, edited and reordered', withLog(async () => {
  const { driver } = need(chat.app, 'a signed-in app');
  need(state.sessionId, 'a conversation');
  await sendWithEnter(driver, SLOW_ASK);
  await until(driver, `const a = [...document.querySelectorAll('[data-testid="message-assistant"]')][1];
    return a && a.innerText.includes('Reading')`, 'the slow turn did not start streaming', 60000);
  assert.equal(agentRequests('E2E-SLOW').length, 1, 'the slow turn is past its first step already');
  await pick(driver, 'model-picker', `default\u0000${PICKED}`);

  // Two messages queued while it runs, then the queue is held back.
  await sendWithEnter(driver, QUEUED_A);
  await sendWithEnter(driver, QUEUED_B);
  await until(driver, "return document.querySelectorAll('[data-testid^=\"pending-queue-\"]').length === 2", 'the two messages were not queued', 10000);
  await (await shown(driver, 'pending-pause')).click();
  await until(driver, "return document.querySelector('[data-testid=\"pending-tray\"]')?.dataset.paused === 'true'", 'the queue was not held back', 5000);

  await turnDone(driver, 1, 'the slow turn did not finish', 90000);
  const slow = agentRequests('E2E-SLOW');
  assert.equal(slow.length, 2, `the slow turn made ${slow.length} agent requests`);
  assert.equal(slow[0].body.model, 'gpt-fake');
  assert.equal(slow[1].body.model, PICKED, 'the step after the pick did not ask the picked model');
  // The turn records the switch where it happened.
  await until(driver, `const a = [...document.querySelectorAll('[data-testid="message-assistant"]')][1];
    const row = a && a.querySelector('[data-testid="turn-model-switch"]');
    return row && row.dataset.compactStatus === 'done' && row.textContent.includes(arguments[0])`,
  'the answer shows no model switch to the picked model', 10000, PICKED);

  // Held back: nothing of the queue went while the user edits it.
  assert.deepEqual(await queuedRows(driver), [QUEUED_A, QUEUED_B]);
  assert.equal(agentRequests('E2E-QA').length + agentRequests('E2E-QB').length, 0, 'a held-back message was sent');
  const second = (await driver.findElements(By.css('[data-testid^="pending-queue-"]')))[1];
  await (await second.findElement(byTestId('pending-edit'))).click();
  const input = await shown(driver, 'pending-edit-input');
  await input.clear();
  await input.sendKeys(QUEUED_B_EDITED);
  await (await shown(driver, 'pending-save')).click();
  const edited = (await driver.findElements(By.css('[data-testid^="pending-queue-"]')))[1];
  await (await edited.findElement(byTestId('pending-up'))).click();
  await until(driver, `return JSON.stringify([...document.querySelectorAll('[data-testid^="pending-queue-"] [data-testid="pending-text"]')].map((e) => e.textContent)) === arguments[0]`,
    'the reworded message did not move to the front', 5000, JSON.stringify([QUEUED_B_EDITED, QUEUED_A]));

  // Let go: the reworded one goes first, the other after it.
  await (await shown(driver, 'pending-resume')).click();
  await until(driver, "return document.querySelectorAll('[data-testid=\"message-assistant\"]').length === 4", 'the queued messages were not both sent', 90000);
  await turnDone(driver, 3);
  assert.deepEqual((await userTexts(driver)).slice(2), [QUEUED_B_EDITED, QUEUED_A]);
  const b = agentRequests('E2E-QB');
  assert.ok(b.length >= 1 && b[0].raw.includes('reworded before it went'), 'the model was not asked the reworded text');
  assert.ok(!b.some((r) => r.raw.includes('E2E-QA')), 'the reworded message went after the other one');
}));

test('regenerate asks the last question again and replaces its answer', withLog(async () => {
  const { driver } = need(chat.app, 'a signed-in app');
  const before = await transcript(driver);
  assert.deepEqual(before.at(-1).text, [ANSWER_A(1)]);
  const answers = await driver.findElements(byTestId('message-assistant'));
  // Only the newest answer offers it.
  assert.equal((await answers[2].findElements(byTestId('message-regenerate'))).length, 0);
  await (await answers[3].findElement(byTestId('message-regenerate'))).click();
  await until(driver, `const a = [...document.querySelectorAll('[data-testid="message-assistant"]')];
    return a.length === 4 && a[3].dataset.status === 'done' && a[3].innerText.includes(arguments[0])`,
  'the regenerated answer did not replace the last one', 60000, ANSWER_A(2));
  const after = await transcript(driver);
  assert.equal(after.length, before.length);
  assert.deepEqual(after.map((m) => m.text).slice(0, -1), before.map((m) => m.text).slice(0, -1));
  // The question went once more, with the history before it and without the old answer.
  const again = agentRequests('E2E-QA').at(-1);
  assert.ok(again.raw.includes('E2E-SLOW') && !again.raw.includes(ANSWER_A(1)));
}));

test('deleting a question and its answer takes both out of the conversation, after asking', withLog(async () => {
  const { driver } = need(chat.app, 'a signed-in app');
  const answers = await driver.findElements(byTestId('message-assistant'));
  await (await answers[2].findElement(byTestId('message-remove'))).click();
  await (await shown(driver, 'remove-pair-dialog-confirm')).click();
  await until(driver, "return document.querySelectorAll('[data-testid=\"message-assistant\"]').length === 3", 'the pair was not deleted', 10000);
  assert.deepEqual(await userTexts(driver), [EDIT_ASK, SLOW_ASK, QUEUED_A]);
}));

test('rewinding to the first question empties the conversation and puts its file back', withLog(async () => {
  const { driver } = need(chat.app, 'a signed-in app');
  const workspace = need(state.workspace, 'the workspace');
  assert.equal(fs.readFileSync(path.join(workspace, FILE), 'utf8'), EDITED);
  const [first] = await driver.findElements(byTestId('message-user'));
  await (await first.findElement(byTestId('message-rewind'))).click();
  await (await shown(driver, 'rewind-dialog-confirm')).click();
  await until(driver, "return document.querySelectorAll('[data-testid=\"message-user\"], [data-testid=\"message-assistant\"]').length === 0",
    'messages are left after the rewind', 10000);
  await until(driver, "return [...document.querySelectorAll('[data-testid=\"toast\"]')].some((t) => t.textContent.includes('Restored 1 file'))",
    'no rewind summary naming the restored file', 20000);
  assert.equal(fs.readFileSync(path.join(workspace, FILE), 'utf8'), ORIGINAL);
  // The question is back in the composer to send again.
  assert.equal(await (await shown(driver, 'composer-input')).getAttribute('value'), EDIT_ASK);
}));
