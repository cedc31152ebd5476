// A chat turn end to end in the real app, against the fake service and its scripted model:
// sign-in, a turn that reads, edits and runs an approved command, stop, the model picker,
// the microphone where voice input is unavailable, colour schemes and language, the title bar, and
// the conversation after a restart.
//
// The tests run in order on one app session (and one restart) and build on each other.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { By, Key } from 'selenium-webdriver';
import {
  byTestId, currentSession, isAgentRequest, latestMarker, markdownRendered, pick, root, saveScreenshot, scriptedChat, sendWithEnter,
  shown, signIn, sleep, transcript, until, windowGone, windowId, windowOrigin, xExec,
} from './harness.mjs';

export const tests = [];
const test = (name, fn) => tests.push([name, fn]);

const FILE = 'notes.txt';
const ORIGINAL = 'Shopping notes\ncolour: red\nsize: large\n';
const EDITED = 'Shopping notes\ncolour: blue\nsize: large\n';
// An environment entry that changes how the shell starts makes the command escalated; it
// writes a file in the workspace, so the test can tell whether it ran.
const COMMAND = 'echo approved > approved.txt';
const COMMAND_ENV = { BASH_ENV: '/dev/null' };
const FIRST = 'E2E-ONE: make the colour in notes.txt blue, then record that it was approved.';
const SECOND = 'E2E-TWO: tell me a long story.';
const THIRD = 'E2E-THREE: which model answers?';
const FINAL_ANSWER = 'Done: the **colour** in notes.txt is now blue and the command ran.';
const BOLD = 'colour';
const STORY = `Once upon a time there was a very long story that never came to its end because ${'and on '.repeat(40)}`;
const THIRD_ANSWER = 'Answered by the picked model.';
const PICKED = 'claude-fake';

const zh = JSON.parse(fs.readFileSync(path.join(root, 'web/src/locales/shell.zh-CN.json'), 'utf8'));
const en = JSON.parse(fs.readFileSync(path.join(root, 'web/src/locales/shell.en-US.json'), 'utf8'));
const agentTexts = JSON.parse(fs.readFileSync(path.join(root, 'web/src/locales/agent.en-US.json'), 'utf8'));

// ---- The scripted model --------------------------------------------------------------------

const MARKERS = ['E2E-ONE', 'E2E-TWO', 'E2E-THREE'];
const turnOf = (raw) => latestMarker(raw, MARKERS);

/**
 * Answers each model request from what it carries: the first turn goes read → edit → command
 * → answer by the tool results already in the request.
 */
function scriptedModel(record) {
  const raw = record.raw ?? '';
  if (!isAgentRequest(record)) return { turn: { text: 'Colour change' } };
  switch (turnOf(raw)) {
    case 'E2E-ONE':
      if (!raw.includes('call_e2e_read')) {
        return { turn: { text: 'Let me look at the file first.', toolCalls: [{ id: 'call_e2e_read', name: 'read_file', args: { path: FILE } }] } };
      }
      if (!raw.includes('call_e2e_edit')) {
        return { turn: { toolCalls: [{ id: 'call_e2e_edit', name: 'edit', args: { path: FILE, old_string: 'colour: red', new_string: 'colour: blue' } }] } };
      }
      if (!raw.includes('call_e2e_shell')) {
        return { turn: { toolCalls: [{ id: 'call_e2e_shell', name: 'run_shell', args: { command: COMMAND, env: COMMAND_ENV } }] } };
      }
      return { turn: { text: FINAL_ANSWER, pieces: 5 } };
    case 'E2E-TWO':
      // A few pieces of text, then the stream goes silent until the user stops it.
      return { stall: 'body', turn: { text: STORY, pieces: 8 }, after: 3 };
    case 'E2E-THREE':
      return { turn: { text: THIRD_ANSWER } };
    default:
      return { turn: { text: 'ok' } };
  }
}

// ---- Shared state of the run ---------------------------------------------------------------

const chat = scriptedChat('chat', scriptedModel, { markers: MARKERS });
const withLog = chat.withLog;
export const cleanup = chat.cleanup;

const state = {
  workspace: null,
  sessionId: null,
  transcript: null,
};

function need(value, what) {
  assert.ok(value, `an earlier step did not leave ${what}`);
  return value;
}

// ---- The tests -----------------------------------------------------------------------------

test('signs in against the service and lands in the chat of the default workspace', withLog(async () => {
  const { driver } = await chat.launch();
  const folder = await signIn(driver);
  assert.equal(chat.fake.requestsTo('/user/login').length, 1);
  // A new user gets the dark codex layout.
  await until(driver, 'return !!document.querySelector(\'[data-layout-variant="codex"]\') && document.documentElement.classList.contains("dark")',
    'a new user did not land in the dark codex layout', 10000);
  // The first launch created the default workspace folder; the turn works in it.
  assert.ok(folder.startsWith(`${chat.home}/`), `${folder} is not under the temporary HOME`);
  assert.ok(fs.statSync(folder).isDirectory());
  state.workspace = folder;
  fs.writeFileSync(path.join(state.workspace, FILE), ORIGINAL);
}));

test('a message sent with Enter reads, edits, runs an approved command and answers', withLog(async () => {
  const { driver } = need(chat.app, 'a signed-in app');
  const workspace = need(state.workspace, 'the workspace');
  const marker = path.join(workspace, 'approved.txt');
  await sendWithEnter(driver, FIRST);
  state.sessionId = await currentSession(driver);

  // The workspace asks before escalated commands, so the turn stops at the prompt.
  const settings = JSON.parse(fs.readFileSync(path.join(chat.home, '.local/share/com.tarvell.quorvik/workspaces-v2.json'), 'utf8')).doc;
  assert.equal(settings.workspaces[0].security?.approvalMode ?? settings.defaults.approvalMode, 'ask');
  const prompt = await shown(driver, 'approval-prompt', 60000);
  assert.equal(await prompt.getAttribute('data-kind'), 'shell');
  assert.equal((await prompt.findElement(byTestId('approval-command')).getText()).trim(), COMMAND);
  assert.match(await prompt.getText(), new RegExp(agentTexts.tools.shellRisk.escalated));
  assert.equal(fs.existsSync(marker), false, 'the command ran before it was approved');
  assert.equal(fs.readFileSync(path.join(workspace, FILE), 'utf8'), EDITED, 'the edit is on disk before the command');
  await (await prompt.findElement(byTestId('approval-once'))).click();

  await until(driver, `const a = [...document.querySelectorAll('[data-testid="message-assistant"]')];
    return a.length === 1 && a[0].dataset.status === 'done'`, 'the turn did not finish', 60000);
  // Markdown is rendered, not shown as source.
  await markdownRendered(driver, BOLD);
  const [user, answer] = await transcript(driver);
  assert.equal(user.text, FIRST);
  assert.deepEqual(answer.text, ['Let me look at the file first.', FINAL_ANSWER.replaceAll('**', '')]);
  assert.deepEqual(answer.tools, [
    { name: 'read_file', status: 'done' },
    { name: 'edit', status: 'done' },
    { name: 'run_shell', status: 'done' },
  ]);
  assert.equal(fs.readFileSync(marker, 'utf8'), 'approved\n');
  assert.equal(fs.readFileSync(path.join(workspace, FILE), 'utf8'), EDITED);

  // The edit card opens on its diff: the removed and the added line.
  await (await shown(driver, By.css('[data-testid="tool-card"][data-tool-name="edit"] .qv-tool-head'))).click();
  const diff = await shown(driver, By.css('[data-testid="tool-card"][data-tool-name="edit"] [data-testid="hunk-diff"]'));
  const diffText = await diff.getText();
  assert.match(diffText, /colour: red/);
  assert.match(diffText, /colour: blue/);
  // Every agent request of the turn named the account's default model.
  const turn = chat.fake.provider.requests.filter((r) => isAgentRequest(r) && turnOf(r.raw) === 'E2E-ONE');
  assert.equal(turn.length, 4, `the turn made ${turn.length} agent requests`);
  assert.deepEqual([...new Set(turn.map((r) => r.body.model))], ['gpt-fake']);
}));

test('the stop button leaves a second turn "stopped"', withLog(async () => {
  const { driver } = need(chat.app, 'a signed-in app');
  need(state.sessionId, 'a conversation');
  await sendWithEnter(driver, SECOND);
  // The streamed text shows while the model is still going.
  await until(driver, `const a = [...document.querySelectorAll('[data-testid="message-assistant"]')][1];
    return a && (a.dataset.status === 'streaming' || a.dataset.status === 'pending') && a.innerText.includes('Once upon')`,
  'the second turn never showed its streamed text', 60000);
  await (await shown(driver, 'composer-stop')).click();
  await until(driver, `const a = [...document.querySelectorAll('[data-testid="message-assistant"]')][1];
    return a && a.dataset.stopped === 'true' && a.dataset.status !== 'streaming' && a.dataset.status !== 'pending'`, 'the second turn is not stopped', 30000);
  await shown(driver, 'composer-send');
  const second = (await transcript(driver))[3];
  assert.equal(second.text.length, 1);
  assert.ok(STORY.startsWith(second.text[0]) && second.text[0].length < STORY.trim().length, `the stopped turn kept "${second.text}"`);
}));

test('the model picked in the picker is the one the next request names', withLog(async () => {
  const { driver } = need(chat.app, 'a signed-in app');
  need(state.sessionId, 'a conversation');
  await pick(driver, 'model-picker', `default\u0000${PICKED}`);
  await sendWithEnter(driver, THIRD);
  await until(driver, `const a = [...document.querySelectorAll('[data-testid="message-assistant"]')][2];
    return a && a.dataset.status === 'done'`, 'the third turn did not finish', 60000);
  assert.deepEqual((await transcript(driver))[5].text, [THIRD_ANSWER]);
  const third = chat.fake.provider.requests.filter((r) => isAgentRequest(r) && turnOf(r.raw) === 'E2E-THREE');
  assert.ok(third.length >= 1);
  for (const r of third) assert.equal(r.body.model, PICKED, `${r.path} named ${r.body.model}`);
  // The history went along with it.
  assert.ok(third[0].raw.includes('E2E-ONE') && third[0].raw.includes('E2E-TWO'));
}));

test('the microphone says voice input is not available in this version and leaves the draft alone', withLog(async () => {
  const { driver } = need(chat.app, 'a signed-in app');
  need(state.sessionId, 'a conversation');
  const input = await shown(driver, 'composer-input');
  await input.sendKeys('draft kept');
  const voice = await shown(driver, 'composer-voice');
  // The web view has the media interfaces, but nothing here turns speech into text.
  const UNAVAILABLE = 'Voice input is not available: this version has no speech-to-text service';
  assert.equal(await voice.getAttribute('data-available'), 'false');
  assert.equal(await voice.getAttribute('title'), UNAVAILABLE);
  await voice.click();
  await until(driver, `return [...document.querySelectorAll('[data-testid="toast"]')].some((t) =>
    t.textContent.includes(${JSON.stringify(UNAVAILABLE)}))`, 'no toast says why voice input is unavailable');
  assert.equal(await voice.getAttribute('data-phase'), 'idle');
  assert.equal(await driver.executeScript("return document.querySelector('[data-testid=\"composer-input\"]').value"), 'draft kept');
  await saveScreenshot('chat-voice-unavailable', { driver });
  await input.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
  await until(driver, "return document.querySelector('[data-testid=\"composer-input\"]').value === ''", 'the draft was not cleared');
}));

test('the chat in both colour schemes, then in Chinese', withLog(async () => {
  const { driver } = need(chat.app, 'a signed-in app');
  const id = need(state.sessionId, 'a conversation');
  const openChat = async () => {
    await (await shown(driver, `session-row-${id}`)).click();
    await shown(driver, 'chat-messages');
    await until(driver, 'return document.querySelectorAll(\'[data-testid="message-assistant"]\').length === 3', 'the conversation did not open');
    // The edit card open on its diff, for the person who looks at the screenshots.
    await (await shown(driver, By.css('[data-testid="tool-card"][data-tool-name="edit"] .qv-tool-head'))).click();
    await shown(driver, By.css('[data-testid="tool-card"][data-tool-name="edit"] [data-testid="hunk-diff"]'));
  };
  for (const scheme of ['light', 'dark']) {
    await (await shown(driver, 'nav-settings')).click();
    await pick(driver, 'settings-theme', scheme);
    await until(driver, 'return document.documentElement.classList.contains("dark") === arguments[0]', `the page is not ${scheme}`, 5000, scheme === 'dark');
    await openChat();
    const file = await saveScreenshot(`chat-${scheme}`, { driver });
    assert.ok(fs.statSync(file).size > 1000);
  }
  await (await shown(driver, 'nav-settings')).click();
  await pick(driver, 'settings-language', 'zh-CN');
  await until(driver, 'return document.documentElement.lang === "zh-CN"', 'the page language did not change', 5000);
  const label = await (await shown(driver, 'settings-language')).getAttribute('aria-label');
  assert.equal(label, zh.shell.settings.language);
  assert.notEqual(label, en.shell.settings.language);
  await openChat();
  const input = await shown(driver, 'composer-input');
  assert.equal(await input.getAttribute('placeholder'), zh.shell.composer.placeholder);
  assert.equal((await (await shown(driver, 'composer-send')).getText()).trim(), zh.shell.composer.send);
  await markdownRendered(driver, BOLD);
  state.transcript = await transcript(driver);
}));

test('the window moves by its title bar and closes with its close button', withLog(async () => {
  const { driver } = need(chat.app, 'a signed-in app');
  const id = windowId();
  const [wx, wy] = windowOrigin(id);
  const rect = await driver.executeScript(`const r = document.querySelector('[data-testid="titlebar-drag"]').getBoundingClientRect();
    return { x: Math.round(r.left + Math.min(200, r.width / 2)), y: Math.round(r.top + r.height / 2) };`);
  const [sx, sy] = [wx + rect.x, wy + rect.y];
  // A real pointer press, a drag and a release, as a person does it.
  xExec(['xdotool', 'mousemove', '--sync', String(sx), String(sy)]);
  xExec(['xdotool', 'mousedown', '1']);
  await sleep(500);
  for (const step of [10, 40, 80, 120]) {
    xExec(['xdotool', 'mousemove', String(sx + step), String(sy + Math.round(step / 2))]);
    await sleep(100);
  }
  xExec(['xdotool', 'mouseup', '1']);
  let moved;
  const end = Date.now() + 5000;
  do {
    await sleep(100);
    moved = windowOrigin(id);
  } while (Date.now() < end && moved[0] === wx && moved[1] === wy);
  assert.deepEqual([moved[0] - wx, moved[1] - wy], [120, 60], `the window went from ${wx},${wy} to ${moved}`);

  await (await shown(driver, 'titlebar-close')).click();
  const closing = Date.now() + 10000;
  while (Date.now() < closing && !windowGone()) await sleep(100);
  assert.ok(windowGone(), 'the window is still there');
  await chat.stop();
}));

test('after a restart the conversation is listed, opens with the same turns, and revert puts the file back', withLog(async () => {
  const id = need(state.sessionId, 'a conversation');
  const before = need(state.transcript, 'the transcript before the restart');
  const workspace = need(state.workspace, 'the workspace');
  const { driver } = await chat.launch();
  // Still signed in, in the language chosen before.
  const row = await shown(driver, `session-row-${id}`, 30000);
  assert.equal(await driver.executeScript('return document.documentElement.lang'), 'zh-CN');
  await row.click();
  await until(driver, 'return document.querySelectorAll(\'[data-testid="message-assistant"]\').length === 3', 'the conversation did not open');
  await until(driver, 'return [...document.querySelectorAll(\'[data-testid="message-assistant"]\')].every((m) => m.dataset.status !== "streaming")', 'turns still streaming');
  await markdownRendered(driver, BOLD);
  assert.deepEqual(await transcript(driver), before);

  // Undo the conversation's change to the file from its changes bar (a two-step button).
  assert.equal(fs.readFileSync(path.join(workspace, FILE), 'utf8'), EDITED);
  await (await shown(driver, 'changes-toggle')).click();
  await shown(driver, `changes-file-${FILE}`);
  await (await shown(driver, 'changes-undo-all')).click();
  await until(driver, 'return document.querySelector(\'[data-testid="changes-undo-all"]\')?.hasAttribute("data-confirming")', 'the undo button did not ask to confirm', 5000);
  await (await shown(driver, 'changes-undo-all')).click();
  const deadline = Date.now() + 15000;
  while (Date.now() < deadline && fs.readFileSync(path.join(workspace, FILE), 'utf8') !== ORIGINAL) await sleep(200);
  assert.equal(fs.readFileSync(path.join(workspace, FILE), 'utf8'), ORIGINAL);
  // Back at its original, the file is no longer a change.
  await until(driver, 'return !document.querySelector(\'[data-testid="changes-bar"]\')', 'the changes bar stayed after the undo', 15000);
}));
