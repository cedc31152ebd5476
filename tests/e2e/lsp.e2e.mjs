// Language servers end to end: the model edits a broken C file of a workspace whose own
// lsp.json names clangd. Before the user approves that entry in the settings, nothing runs and
// the edit reports no diagnostics; after Approve, the edit's result handed to the model and its
// tool card carry clangd's error.
// When the app quits, no language server is left running.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { isAgentRequest, latestMarker, scriptedChat, sendWithEnter, shown, signIn, sleep, toolResultText, transcript, turnDone, until } from './harness.mjs';

export const tests = [];
const test = (name, fn) => tests.push([name, fn]);

const FILE = 'broken.c';
const MARKERS = ['E2E-LSP-BEFORE', 'E2E-LSP-AFTER'];
const ANSWER = 'The file is edited.';

/** Each marked turn edits the file once (a new undeclared name each time), then answers. */
function lspModel(record) {
  const raw = record.raw ?? '';
  if (!isAgentRequest(record)) return { turn: { text: 'Editing C' } };
  const marker = latestMarker(raw, MARKERS);
  if (!marker) return { turn: { text: 'ok' } };
  const id = `call_${marker.toLowerCase().replace(/-/g, '_')}`;
  if (!raw.includes(id)) {
    const [from, to] = marker === 'E2E-LSP-BEFORE' ? ['return 0;', 'return first;'] : ['return first;', 'return second;'];
    return { turn: { toolCalls: [{ id, name: 'edit', args: { path: FILE, old_string: from, new_string: to } }] } };
  }
  return { turn: { text: ANSWER } };
}

const chat = scriptedChat('lsp', lspModel, { markers: MARKERS });
export const cleanup = chat.cleanup;

/** The text the model was handed as the result of tool call `id` (chat-completions format). */
function toolResult(id) {
  for (const r of chat.fake.provider.requests.toReversed()) {
    const text = toolResultText(r.body, id);
    if (text) return text;
  }
  return '';
}

/** Processes whose environment carries the app's HOME and whose program is clangd. */
function clangdProcesses(home) {
  const out = [];
  for (const pid of fs.readdirSync('/proc').filter((n) => /^\d+$/.test(n))) {
    try {
      const comm = fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
      if (!comm.startsWith('clangd')) continue;
      if (fs.readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(`HOME=${home}`)) out.push(Number(pid));
    } catch {
      // gone meanwhile
    }
  }
  return out;
}

test('an edit under a workspace clangd reports its diagnostic only once the entry is approved', chat.withLog(async () => {
  const { driver } = await chat.launch();
  const workspace = await signIn(driver);
  fs.mkdirSync(path.join(workspace, '.quorvik'), { recursive: true });
  fs.writeFileSync(path.join(workspace, '.quorvik/lsp.json'), JSON.stringify({ c: { command: 'clangd', extensions: { '.c': 'c' } } }));
  fs.writeFileSync(path.join(workspace, FILE), 'int main(void) { return 0; }\n');

  await sendWithEnter(driver, 'E2E-LSP-BEFORE: break the C file.');
  await turnDone(driver, 0, 'the first turn did not finish', 90000);
  assert.match(fs.readFileSync(path.join(workspace, FILE), 'utf8'), /return first;/);
  const before = toolResult('call_e2e_lsp_before');
  assert.match(before, /^Edited broken\.c/);
  assert.doesNotMatch(before, /reported|passed/, 'an unapproved server answered');
  assert.deepEqual(clangdProcesses(chat.home), [], 'clangd ran before the approval');

  await (await shown(driver, 'nav-settings')).click();
  const lspTab = await shown(driver, 'settings-tab-lsp');
  // Listed under "Data & support", with its description as the tab's tooltip.
  assert.equal(await lspTab.getAttribute('title'), 'Language server status and configuration');
  assert.equal((await (await shown(driver, 'settings-group-dataSupport')).getText()).toLowerCase(), 'data & support');
  await lspTab.click();
  await until(driver, 'return document.querySelector(\'[data-testid="lsp-status-:c"]\')?.textContent === "Waiting for approval"',
    'the workspace entry is not waiting for approval', 30000);
  await (await shown(driver, 'lsp-approve-:c')).click();
  await shown(driver, 'lsp-revoke-:c', 10000);
  await driver.navigate().back();
  await driver.navigate().back();
  await shown(driver, 'composer-input', 30000);

  await sendWithEnter(driver, 'E2E-LSP-AFTER: break it differently.');
  await turnDone(driver, 1, 'the second turn did not finish', 120000);
  const after = toolResult('call_e2e_lsp_after');
  assert.match(after, /\[c reported 1 diagnostic\(s\) \(line:col, 1-based\)\]\n1:25 error: .*second/, after);
  const edits = (await transcript(driver)).filter((m) => m.role === 'assistant').flatMap((m) => m.tools);
  assert.deepEqual(edits.map((t) => t.status), ['done', 'done']);
  // The card of the second edit, opened, shows the server's verdict.
  await driver.executeScript(`const cards = [...document.querySelectorAll('[data-testid="tool-card"][data-tool-name="edit"]')];
    cards.at(-1).querySelector('.qv-tool-head').click();`);
  await until(driver, `const cards = [...document.querySelectorAll('[data-testid="tool-card"][data-tool-name="edit"]')];
    return /1:25 error/.test(cards.at(-1).querySelector('[data-testid="file-diagnostics"]')?.textContent ?? '')`,
  'the edit card does not show the diagnostic', 10000);
  assert.ok(clangdProcesses(chat.home).length > 0, 'clangd is not running after the approved edit');

  await chat.stop();
  for (let i = 0; i < 50 && clangdProcesses(chat.home).length; i++) await sleep(100);
  assert.deepEqual(clangdProcesses(chat.home), [], 'a language server outlived the app');
}));
