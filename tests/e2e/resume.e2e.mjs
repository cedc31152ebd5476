// Turns that end before their answer, end to end in the real app against the scripted model: a
// stopped turn and one that failed upstream are taken on with Continue, Wrap up and "Compact,
// then continue", and every resumed request carries the conversation where it stopped. Then
// "/compact" in the composer summarizes the history without asking the model anything.
//
// The tests run in order on one app session and one conversation, and build on each other.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { isAgentRequest, latestMarker, root, saveScreenshot, scriptedChat, sendWithEnter, shown, signIn, sleep, transcript, turnDone, until } from './harness.mjs';

export const tests = [];
const test = (name, fn) => tests.push([name, fn]);

const FILE = 'inventory.txt';
const FILE_TEXT = 'Inventory\nbolts: 40\nnuts: 12\n';
const STOP = 'E2E-RESUME-STOP';
const FAIL = 'E2E-RESUME-FAIL';
const AFTER = 'E2E-RESUME-AFTER';
const MARKERS = [STOP, FAIL, AFTER];
const QUESTIONS = {
  [STOP]: `${STOP}: read ${FILE} and write a long report on it.`,
  [FAIL]: `${FAIL}: read ${FILE} again and count the parts.`,
};
const READS = { [STOP]: 'call_stop_read', [FAIL]: 'call_fail_read' };
// Long answers, so that the history is worth compacting afterwards; words in a scrambled order,
// since an answer that repeats one passage is stopped as a model stuck repeating itself.
const WORDS = ['bolt', 'nut', 'shelf', 'washer', 'crate', 'count', 'left', 'right', 'upper', 'lower', 'spare', 'box', 'row', 'bin', 'tag'];
let seed = 7;
const FILLER = Array.from({ length: 3000 }, () => {
  seed = (seed * 1103515245 + 12345) % 2147483648;
  return WORDS[Math.floor(seed / 65536) % WORDS.length];
}).join(' ');
const STALLED = {
  start: 'Report part one: there are forty bolts on the shelf, ',
  continue: 'Report part two: and twelve nuts beside them, ',
  wrapUp: 'Report part three, wrapping up: the counts above ',
};
const FINALS = {
  [STOP]: `Report finished after compaction. ${FILLER}`,
  [FAIL]: `Counted after compaction: 52 parts. ${FILLER}`,
};
const SUMMARIES = {
  [STOP]: 'SUMMARY-STOP: the user wants a report on inventory.txt (40 bolts, 12 nuts); two parts were written.',
  [FAIL]: 'SUMMARY-FAIL: the user wants the parts of inventory.txt counted; the file was read, the upstream failed.',
  history: 'SUMMARY-HISTORY: a report on inventory.txt was written and its 52 parts were counted.',
};
const UPSTREAM_ERROR = 'upstream refused the request (e2e)';
const AFTER_ANSWER = 'Picked up from the summary.';
const COMPACTION_PROMPT = 'Your task is to create a detailed summary of the conversation so far';
const CONTINUE_NOTE = '[SYSTEM] Your previous reply was interrupted. Continue from exactly where it stopped';
const WRAP_UP_NOTE = '[SYSTEM] WRAP UP NOW. This turn was stopped before it finished';
const WRAP_UP_SEAMLESS = 'Your own last message above was cut off mid-way and its partial text is ALREADY VISIBLE to the user';
const CONTINUATION = '[SYSTEM] This session is being continued from a conversation that ran out of context.';

const en = JSON.parse(fs.readFileSync(path.join(root, 'web/src/locales/shell.en-US.json'), 'utf8')).shell;

// ---- The scripted model --------------------------------------------------------------------

// What the user pressed last; the model answers by it and every request is kept with it.
const rig = { phase: 'start', asked: [], workspace: null };

function scriptedModel(record) {
  const raw = record.raw ?? '';
  const turn = latestMarker(raw, MARKERS);
  const agent = isAgentRequest(record);
  const summary = !agent && raw.includes(COMPACTION_PROMPT);
  rig.asked.push({ phase: rig.phase, turn, agent, summary, raw });
  if (summary) {
    const text = rig.phase === 'history' ? SUMMARIES.history : SUMMARIES[turn];
    return { turn: { text: `<analysis>Looked at the turn.</analysis>\n<summary>${text}</summary>` } };
  }
  if (!agent) return { turn: { text: 'Inventory report' } };
  if (turn === AFTER) return { turn: { text: AFTER_ANSWER } };
  if (rig.phase === 'compact' && raw.includes(SUMMARIES[turn])) return { turn: { text: FINALS[turn], pieces: 6 } };
  if (!raw.includes(READS[turn])) return { turn: { toolCalls: [{ id: READS[turn], name: 'read_file', args: { path: FILE } }] } };
  if (turn === FAIL) return { status: 400, json: { error: { message: UPSTREAM_ERROR, type: 'invalid_request_error' } } };
  // A few pieces of text, then the stream goes silent until the user stops it.
  return { stall: 'body', turn: { text: `${STALLED[rig.phase]}${'and so on '.repeat(30)}`, pieces: 8 }, after: 3 };
}

const chat = scriptedChat('resume', scriptedModel, { markers: MARKERS });
export const cleanup = chat.cleanup;

// ---- Page helpers --------------------------------------------------------------------------

const LAST = `const all = [...document.querySelectorAll('[data-testid="message-assistant"]')];
  const a = all[all.length - 1];`;

/** The requests the model got since the user pressed `phase`'s button in the turn `turn`. */
const askedIn = (turn, phase) => rig.asked.filter((r) => r.turn === turn && r.phase === phase);

/** Waits for the newest answer to stream, then presses Stop and waits for it to settle stopped. */
async function stopWhenStreaming(driver, text) {
  await until(driver, `${LAST} return a && (a.dataset.status === 'streaming' || a.dataset.status === 'pending') && a.innerText.includes(arguments[0])`,
    `the answer never streamed "${text}"`, 60000, text);
  await (await shown(driver, 'composer-stop')).click();
  await until(driver, `${LAST} return a.dataset.stopped === 'true' && a.dataset.status === 'done'`, 'the answer did not settle stopped', 30000);
  await shown(driver, 'composer-send');
}

/** The element with `testId` inside the newest answer, once it is shown. */
async function inLastAnswer(driver, testId, ms = 20000) {
  await until(driver, `${LAST} const e = a?.querySelector(\`[data-testid="\${arguments[0]}"]\`); return !!e && e.offsetParent !== null`,
    `the newest answer shows no ${testId}`, ms, testId);
  return driver.executeScript(`${LAST} return a.querySelector(\`[data-testid="\${arguments[0]}"]\`)`, testId);
}

/** The resume buttons under the newest answer, by what they read. */
async function resumeButtons(driver) {
  const row = await inLastAnswer(driver, 'turn-resume');
  return Promise.all((await row.findElements(By.css('button'))).map((b) => b.getText()));
}

async function press(driver, testId, phase) {
  rig.phase = phase;
  await (await inLastAnswer(driver, testId)).click();
}

/** Index of the last occurrence of each text in `raw`, failing on one that is missing. */
function order(raw, texts) {
  return texts.map((t) => {
    const at = raw.lastIndexOf(t);
    assert.ok(at >= 0, `the request does not carry "${t}"`);
    return at;
  });
}

const ascending = (list) => list.every((v, i) => i === 0 || list[i - 1] < v);

/** Resolves once the model got a request of `turn` after the user pressed `phase`'s button. */
async function waitAsked(turn, phase, ms = 30000) {
  const deadline = Date.now() + ms;
  while (!askedIn(turn, phase).length) {
    assert.ok(Date.now() < deadline, `no request of ${turn} after ${phase}`);
    await sleep(100);
  }
}

// ---- The tests -----------------------------------------------------------------------------

test('a stopped turn offers Continue, Wrap up and Compact, then continue, and Continue resumes it', chat.withLog(async () => {
  const { driver } = await chat.launch();
  rig.workspace = await signIn(driver);
  fs.writeFileSync(path.join(rig.workspace, FILE), FILE_TEXT);
  await sendWithEnter(driver, QUESTIONS[STOP]);
  await stopWhenStreaming(driver, 'Report part one');
  assert.deepEqual(await resumeButtons(driver), [en.chat.resume.continue, en.chat.resume.wrapUp, en.chat.resume.compact]);
  await saveScreenshot('resume-stopped', { driver });

  await press(driver, 'turn-continue', 'continue');
  // The same answer streams on; the stop lands in it again.
  await stopWhenStreaming(driver, 'Report part two');
  const [resumed] = askedIn(STOP, 'continue');
  assert.ok(resumed?.agent, 'Continue sent no agent request');
  // The question, the file the turn read, the text it had written, then the note to go on.
  assert.ok(ascending(order(resumed.raw, [QUESTIONS[STOP], READS[STOP], 'bolts: 40', 'Report part one', CONTINUE_NOTE])),
    'the resumed request does not carry the conversation in order');
  assert.equal(resumed.raw.split(CONTINUE_NOTE).length - 1, 1, 'the continue note is there more than once');
  const shown_ = (await transcript(driver)).at(-1);
  assert.equal(shown_.role, 'assistant');
  assert.ok(shown_.text.join(' ').includes('Report part one'), `the continued answer lost its first part: ${shown_.text}`);
  assert.equal((await driver.findElements(By.css('[data-testid="message-assistant"]'))).length, 1, 'Continue added a message');
}));

test('Wrap up asks for a text-only answer that goes on from the visible part', chat.withLog(async () => {
  const { driver } = chat.app ?? assert.fail('the app did not start');
  await resumeButtons(driver);
  await press(driver, 'turn-wrap-up', 'wrapUp');
  await stopWhenStreaming(driver, 'Report part three');
  const [wrap] = askedIn(STOP, 'wrapUp');
  assert.ok(wrap?.agent, 'Wrap up sent no agent request');
  assert.ok(ascending(order(wrap.raw, [QUESTIONS[STOP], READS[STOP], 'Report part two', WRAP_UP_NOTE, WRAP_UP_SEAMLESS])),
    'the wrap-up request does not end with the wrap-up note after the turn so far');
  // The note of the earlier Continue stays where it was, and no second one is added.
  assert.ok(wrap.raw.lastIndexOf(CONTINUE_NOTE) < wrap.raw.lastIndexOf('Report part two'));
}));

test('Compact, then continue summarizes the stopped turn and goes on from the summary', chat.withLog(async () => {
  const { driver } = chat.app ?? assert.fail('the app did not start');
  await resumeButtons(driver);
  await press(driver, 'turn-compact', 'compact');
  await turnDone(driver, 0, 'the compacted turn did not finish');
  await until(driver, `${LAST} return !a.querySelector('[data-testid="turn-resume"]')`, 'the finished turn still offers to resume');
  const asked = askedIn(STOP, 'compact');
  assert.deepEqual(asked.map((r) => (r.summary ? 'summary' : r.agent ? 'agent' : 'other')), ['summary', 'agent']);
  // The summary is asked of the turn's checkpoint, without tools (a wrap-up reply leaves the
  // checkpoint as it was).
  assert.ok(ascending(order(asked[0].raw, [QUESTIONS[STOP], READS[STOP], 'Report part two', COMPACTION_PROMPT])));
  // The next request reads the summary in place of the turn's tool log.
  assert.ok(ascending(order(asked[1].raw, [SUMMARIES[STOP], QUESTIONS[STOP], CONTINUATION])));
  assert.equal(asked[1].raw.includes(READS[STOP]), false, 'the compacted request still carries the tool log');
  const row = await inLastAnswer(driver, 'turn-compaction');
  assert.equal(await row.getAttribute('data-compact-trigger'), 'manual');
  assert.equal(await row.getAttribute('data-compact-status'), 'done');
  const answer = (await transcript(driver)).at(-1);
  assert.ok(answer.text.join(' ').includes('Report finished after compaction.'), `the answer reads ${answer.text}`);
}));

test('a turn that failed upstream is continued, wrapped up and compacted the same way', chat.withLog(async () => {
  const { driver } = chat.app ?? assert.fail('the app did not start');
  rig.phase = 'start';
  await sendWithEnter(driver, QUESTIONS[FAIL]);
  const failed = async () => {
    await until(driver, `${LAST} return a.dataset.status === 'error' && !!a.querySelector('[data-testid="turn-resume"]')`,
      'the failed turn offers no way to resume', 60000);
    assert.match(await (await inLastAnswer(driver, 'message-error')).getText(),
      new RegExp(UPSTREAM_ERROR.replace(/[()]/g, '\\$&')));
    assert.deepEqual(await resumeButtons(driver), [en.chat.resume.continue, en.chat.resume.wrapUp, en.chat.resume.compact]);
  };
  await failed();
  await saveScreenshot('resume-failed', { driver });

  await press(driver, 'turn-continue', 'continue');
  await waitAsked(FAIL, 'continue');
  await failed();
  const [resumed] = askedIn(FAIL, 'continue');
  assert.ok(resumed?.agent, 'Continue sent no agent request');
  // The read's result is where the turn stopped; the note follows it.
  assert.ok(ascending(order(resumed.raw, [QUESTIONS[FAIL], READS[FAIL], 'nuts: 12', CONTINUE_NOTE])));

  await press(driver, 'turn-wrap-up', 'wrapUp');
  await waitAsked(FAIL, 'wrapUp');
  await failed();
  const [wrap] = askedIn(FAIL, 'wrapUp');
  assert.ok(wrap?.agent, 'Wrap up sent no agent request');
  assert.ok(ascending(order(wrap.raw, [QUESTIONS[FAIL], READS[FAIL], WRAP_UP_NOTE])));
  // Nothing of the answer was written, so the note does not speak of a visible part.
  assert.equal(wrap.raw.includes(WRAP_UP_SEAMLESS), false);

  await press(driver, 'turn-compact', 'compact');
  await turnDone(driver, 1, 'the compacted failed turn did not finish');
  const asked = askedIn(FAIL, 'compact');
  assert.deepEqual(asked.map((r) => (r.summary ? 'summary' : r.agent ? 'agent' : 'other')), ['summary', 'agent']);
  assert.ok(ascending(order(asked[0].raw, [QUESTIONS[FAIL], READS[FAIL], COMPACTION_PROMPT])));
  assert.ok(ascending(order(asked[1].raw, [SUMMARIES[FAIL], QUESTIONS[FAIL], CONTINUATION])));
  await until(driver, `${LAST} return !a.querySelector('[data-testid="turn-resume"]') && !a.querySelector('[data-testid="message-error"]')`,
    'the recovered turn still shows its failure');
  assert.ok((await transcript(driver)).at(-1).text.join(' ').includes('Counted after compaction'));
}));

test('"/compact" summarizes the history without a question to the model; the next turn reads the summary', chat.withLog(async () => {
  const { driver } = chat.app ?? assert.fail('the app did not start');
  rig.phase = 'history';
  const agentBefore = rig.asked.filter((r) => r.agent).length;
  await sendWithEnter(driver, '/compact');
  await turnDone(driver, 2, 'the compaction did not finish');
  const asked = rig.asked.filter((r) => r.phase === 'history');
  assert.deepEqual(asked.map((r) => (r.summary ? 'summary' : r.agent ? 'agent' : 'other')), ['summary']);
  assert.equal(rig.asked.filter((r) => r.agent).length, agentBefore, 'the model was asked a question');
  // The history since the last compaction went into the summary request, with the prompt last:
  // the failed turn compacted its own history, so its summary stands for what came before.
  assert.ok(ascending(order(asked[0].raw, [SUMMARIES[FAIL], 'Counted after compaction', COMPACTION_PROMPT])));
  assert.equal(asked[0].raw.includes(QUESTIONS[STOP]), false, 'the summary request reads turns before the last compaction');
  assert.equal(asked[0].raw.includes('"/compact"'), false, 'the command went to the model as text');
  // The answer is a compaction row, not the summary's markup; the summary is behind "View result".
  const row = await inLastAnswer(driver, 'turn-compaction');
  assert.equal(await row.getAttribute('data-compact-status'), 'done');
  assert.equal((await driver.executeScript(`${LAST} return a.innerText`)).includes('conversation_summary'), false);
  await (await inLastAnswer(driver, 'compaction-view-result')).click();
  const sheet = await shown(driver, 'compaction-summary');
  await until(driver, 'return document.querySelector(\'[data-testid="compaction-summary"]\').innerText.includes(arguments[0])',
    'the summary sheet does not show the summary', 10000, 'SUMMARY-HISTORY');
  await saveScreenshot('resume-compact-command', { driver });
  // A side sheet over the conversation; Escape closes it.
  assert.equal(await (await shown(driver, 'compaction-sheet')).getAttribute('role'), 'dialog');
  await driver.actions().sendKeys('\uE00C').perform();
  await until(driver, 'return !document.querySelector(\'[data-testid="compaction-summary"]\')', 'the summary sheet did not close', 10000);
  assert.ok(sheet);

  // Right after, there is nothing new to compact: the pair goes and the composer says why.
  rig.phase = 'again';
  await sendWithEnter(driver, '/compact');
  await until(driver, 'return [...document.querySelectorAll(\'[data-testid="toast"], [data-tone]\')].some((t) => t.innerText.includes(arguments[0]))',
    'no notice that there was nothing new', 30000, en.composer.compact.nothingNew);
  await until(driver, 'return document.querySelectorAll(\'[data-testid="message-assistant"]\').length === 3', 'the skipped compaction left its pair');
  assert.deepEqual(rig.asked.filter((r) => r.phase === 'again'), []);

  // The next turn reads the summary instead of the turns it replaced.
  rig.phase = 'after';
  await sendWithEnter(driver, `${AFTER}: what is left to do?`);
  await turnDone(driver, 3);
  const [next] = rig.asked.filter((r) => r.phase === 'after' && r.agent);
  assert.ok(next.raw.includes(SUMMARIES.history), 'the next turn does not read the summary');
  assert.equal(next.raw.includes(QUESTIONS[STOP]), false, 'the next turn still reads the compacted turns');
  assert.deepEqual((await transcript(driver)).at(-1).text, [AFTER_ANSWER]);
}));
