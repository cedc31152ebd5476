// The session list in the real app, against the fake service and its scripted model: a turn
// that finishes while the user is in another conversation marks its row, and opening the
// conversation clears the mark, on the page and in the stored session meta; in the workbench
// layout a conversation pinned from its menu shows the pin mark, and its row says how long ago it
// was last active.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { currentSession, isAgentRequest, latestMarker, pick, root, saveScreenshot, scriptedChat, sendWithEnter, shown, signIn, sleep, until } from './harness.mjs';

export const tests = [];
const test = (name, fn) => tests.push([name, fn]);

const en = JSON.parse(fs.readFileSync(path.join(root, 'web/src/locales/shell.en-US.json'), 'utf8'));
const MARKERS = ['E2E-BACKGROUND'];
const ANSWER = 'The slow answer arrived while you were elsewhere.';

function scriptedModel(record) {
  if (!isAgentRequest(record)) return { turn: { text: 'Background turn' } };
  // Paced, so the turn is still running when the user leaves the conversation.
  if (latestMarker(record.raw ?? '', MARKERS) === 'E2E-BACKGROUND') return { turn: { text: ANSWER, pieces: 12 }, perSecond: 2 };
  return { turn: { text: 'ok' } };
}

const chat = scriptedChat('session-list', scriptedModel, { markers: MARKERS });
const state = { id: null };
const withLog = chat.withLog;
export const cleanup = chat.cleanup;

/** The stored unseen mark of a conversation (undefined when there is none). */
function storedMark(id) {
  const file = path.join(chat.home, '.local/share/com.tarvell.quorvik/session-meta.json');
  if (!fs.existsSync(file)) return undefined;
  return JSON.parse(fs.readFileSync(file, 'utf8')).doc?.[id]?.u;
}

async function waitFor(check, ms) {
  const deadline = Date.now() + ms;
  while (Date.now() < deadline && !check()) await sleep(100);
}

test('a turn that finishes in the background marks its row unseen until the conversation is opened', withLog(async () => {
  const { driver } = await chat.launch();
  await signIn(driver);
  await sendWithEnter(driver, 'E2E-BACKGROUND: answer slowly, please.');
  const id = await currentSession(driver);
  state.id = id;
  await until(driver, 'return document.querySelector(`[data-testid="session-row-${arguments[0]}"]`)?.dataset.running === "true"',
    'the conversation row never showed it running', 30000, id);
  // Leave for a new conversation while the answer is still streaming.
  await (await shown(driver, 'nav-new-chat')).click();
  await until(driver, 'return document.querySelector(\'[data-testid="chat-page"]\')?.dataset.session !== arguments[0]', 'the new conversation did not open', 10000, id);
  assert.equal(await driver.executeScript('return !!document.querySelector(`[data-testid="session-unseen-${arguments[0]}"]`)', id), false,
    'the row was marked before its turn finished');

  const mark = await shown(driver, `session-unseen-${id}`, 60000);
  assert.equal(await mark.getAttribute('title'), en.shell.session.unseen);
  assert.equal(await driver.executeScript('return document.querySelector(`[data-testid="session-row-${arguments[0]}"]`).dataset.running ?? null', id), null);
  await waitFor(() => typeof storedMark(id) === 'number', 5000);
  assert.equal(typeof storedMark(id), 'number', 'the mark is not in the stored session meta');

  // Opening the conversation is seeing its results: the mark goes, on the page and on disk.
  await (await shown(driver, `session-row-${id}`)).click();
  await until(driver, 'return document.querySelector(\'[data-testid="chat-page"]\')?.dataset.session === arguments[0]', 'the conversation did not open', 10000, id);
  await until(driver, 'return !document.querySelector(`[data-testid="session-unseen-${arguments[0]}"]`)', 'opening the conversation left its unseen mark', 10000, id);
  await waitFor(() => storedMark(id) === undefined, 5000);
  assert.equal(storedMark(id), undefined, 'the stored mark outlived opening the conversation');
  await chat.stop();
}));

test('in the workbench layout a conversation pinned from its menu shows the pin mark and a relative time', withLog(async () => {
  const id = state.id;
  assert.ok(id, 'an earlier step did not leave a conversation');
  const { driver } = await chat.launch();
  await shown(driver, 'composer-input', 30000);
  await (await shown(driver, 'nav-settings')).click();
  await pick(driver, 'settings-visual-theme', 'workbench');
  await until(driver, 'return !!document.querySelector(\'[data-layout-variant="workbench"]\')', 'the workbench layout did not come', 10000);
  const row = await shown(driver, `session-row-${id}`, 15000);
  assert.match(await row.getAttribute('title'), /\nLast active: (Just now|\d+ minutes? ago)$/);
  assert.equal(await driver.executeScript('return !!document.querySelector(`[data-testid="session-pin-${arguments[0]}"]`)', id), false,
    'the row shows a pin before it was pinned');

  await driver.executeScript(`const box = arguments[0].getBoundingClientRect();
    arguments[0].dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: box.left + 10, clientY: box.top + 5 }));`, row);
  const menu = await shown(driver, `session-context-menu-${id}`);
  const pin = await until(driver, 'return [...arguments[0].querySelectorAll(\'[role="menuitem"], button\')].find((e) => e.textContent.trim() === arguments[1]) ?? null',
    'the menu has no "Pin" item', 5000, menu, en.shell.session.pin);
  await pin.click();
  const mark = await shown(driver, `session-pin-${id}`, 10000);
  assert.equal(await mark.getAttribute('aria-label'), en.shell.session.pinned);
  await saveScreenshot('session-list-pinned-workbench', { driver });
}));

test('a new tag shows as a tinted chip with its count in the strip, and pressing it filters the list', withLog(async () => {
  const id = state.id;
  const { driver } = chat.app ?? {};
  assert.ok(id && driver, 'an earlier step did not leave the workbench layout');
  const row = await shown(driver, `session-row-${id}`);
  await driver.executeScript(`const box = arguments[0].getBoundingClientRect();
    arguments[0].dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: box.left + 10, clientY: box.top + 5 }));`, row);
  await (await shown(driver, `session-new-tag-${id}`)).click();
  await (await shown(driver, `session-new-tag-dialog-${id}-input`)).sendKeys('release');
  await (await shown(driver, `session-new-tag-dialog-${id}-save`)).click();
  const chip = await until(driver, 'return document.querySelector(\'[data-testid="tag-filter-scroll"] [data-testid^="tag-chip-"]\')',
    'the tag strip shows no chip', 15000);
  assert.equal(await chip.getAttribute('title'), 'Only "release" (1)');
  assert.equal((await chip.getText()).replace(/\s+/g, ''), 'release1');
  assert.match(await chip.getAttribute('class'), /\btag-tone tag-color-(?!neutral)/);
  const strip = await shown(driver, 'tag-filter-scroll');
  assert.equal(await strip.getAttribute('data-overflow'), 'none');
  assert.equal(await driver.executeScript('return getComputedStyle(arguments[0]).flexWrap', strip), 'nowrap');
  await chip.click();
  await until(driver, 'return arguments[0].getAttribute("aria-pressed") === "true"', 'the chip did not turn on', 5000, chip);
  await shown(driver, 'tag-clear-filter');
  await shown(driver, `session-row-${id}`);
  await saveScreenshot('session-list-tag-strip', { driver });
  await chat.stop();
}));
