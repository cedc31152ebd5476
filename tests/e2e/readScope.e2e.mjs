// The narrow read scope "workspaceAndSystem" end to end: the model may still read what the app
// itself points it to. A shell command prints more than a tool result holds, the app saves the
// whole output in its own folder, and the model's next tool call reads a part from there.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { isAgentRequest, latestMarker, scriptedChat, sendWithEnter, signIn, toolResultText, transcript, turnDone } from './harness.mjs';

export const tests = [];
const test = (name, fn) => tests.push([name, fn]);

const MARKER = 'E2E-SPILL';
const QUESTION = `${MARKER}: list three thousand rows, then look at the middle of the listing.`;
// About 180 KB in 3,000 lines: far more than the tool result keeps, so the middle rows are only in the file.
const COMMAND = "seq -f 'row %04g of the long listing that overflows the tool result' 1 3000";
const MIDDLE = /row 1500 of the long listing/;
const ANSWER = 'The middle of the listing is there.';
const SAVED = /The complete output is saved at (\/[^\s"\\]+)/;

function spillModel(record) {
  const raw = record.raw ?? '';
  if (!isAgentRequest(record)) return { turn: { text: 'Counting' } };
  if (latestMarker(raw, [MARKER]) !== MARKER) return { turn: { text: 'ok' } };
  if (!raw.includes('call_spill_shell')) {
    return { turn: { toolCalls: [{ id: 'call_spill_shell', name: 'run_shell', args: { command: COMMAND } }] } };
  }
  if (!raw.includes('call_spill_read')) {
    const saved = SAVED.exec(raw);
    if (!saved) return { turn: { text: 'The shell result named no saved output.' } };
    return { turn: { toolCalls: [{ id: 'call_spill_read', name: 'read_file', args: { path: saved[1], offset: 1490, limit: 20 } }] } };
  }
  return { turn: { text: ANSWER } };
}

const chat = scriptedChat('read-scope', spillModel, { markers: [MARKER] });
export const cleanup = chat.cleanup;

/** Narrows what the model may read, as the workspace settings store it, while the app is closed. */
function narrowReadScope(home) {
  const file = path.join(home, '.local/share/com.tarvell.quorvik/workspaces-v2.json');
  const stored = JSON.parse(fs.readFileSync(file, 'utf8'));
  const doc = stored.doc;
  doc.defaults.sandbox.readScope = 'workspaceAndSystem';
  for (const workspace of doc.workspaces) if (workspace.security?.sandbox) workspace.security.sandbox.readScope = 'workspaceAndSystem';
  fs.writeFileSync(file, JSON.stringify(stored));
}

test('under the read scope "workspaceAndSystem" a spilled shell output is read back by the next tool call', chat.withLog(async () => {
  let { driver } = await chat.launch();
  await signIn(driver);
  await chat.stop();
  narrowReadScope(chat.home);
  ({ driver } = await chat.launch());

  await sendWithEnter(driver, QUESTION);
  await turnDone(driver, 0, 'the turn did not finish', 90000);
  const [, answer] = await transcript(driver);
  assert.deepEqual(answer.tools, [
    { name: 'run_shell', status: 'done' },
    { name: 'read_file', status: 'done' },
  ]);
  assert.deepEqual(answer.text, [ANSWER]);

  const turn = chat.fake.provider.requests.filter((r) => isAgentRequest(r) && latestMarker(r.raw ?? '', [MARKER]) === MARKER);
  const saved = SAVED.exec(turn.at(-1).raw)?.[1];
  assert.ok(saved, 'the shell result did not name the saved output');
  assert.ok(saved.startsWith(`${chat.home}/.quorvik/shell-output/`), `${saved} is not in the app's shell-output folder`);
  assert.ok(fs.statSync(saved).size > 150000, 'the saved output is not the whole output');
  // The last request carries the read's result: a middle row, which the shell result left out.
  const read = toolResultText(turn.at(-1).body, 'call_spill_read');
  assert.doesNotMatch(read, /OUTSIDE_WORKSPACE/);
  assert.match(read, MIDDLE, `the read answered: ${read.slice(0, 600)}`);
  assert.doesNotMatch(toolResultText(turn.at(-1).body, 'call_spill_shell'), MIDDLE, 'the shell result already held the middle rows');
}));
