// Bringing another tool's history over: the history of all five tools in the user's HOME is
// found and offered at first sign-in; Codex session files and Cursor's state database are
// imported from the prompt and the settings into workspaces, listed with their source's badge,
// opened with their thinking and tool cards, and continued with the model; a second run finds
// everything imported, and the other tools' files are unchanged.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { byTestId, isAgentRequest, latestMarker, makeHome, saveScreenshot, scriptedChat, sendWithEnter, shown, signIn, transcript, turnDone, until } from './harness.mjs';

export const tests = [];
const test = (name, fn) => tests.push([name, fn]);

const MARKER = 'E2E-IMPORTED';
const ANSWER = 'Continued from the imported history.';

function model(record) {
  if (!isAgentRequest(record)) return { turn: { text: 'Imported chat' } };
  return { turn: { text: latestMarker(record.raw ?? '', [MARKER]) === MARKER ? ANSWER : 'ok' } };
}

const chat = scriptedChat('import', model, { markers: [MARKER] });
export const cleanup = chat.cleanup;

const line = (record) => JSON.stringify(record);
const T = '2025-05-01T10:00:00.000Z';

/** A Codex rollout and a Cursor database in the HOME, as those tools leave them. */
function seedOtherTools(home) {
  const project = path.join(home, 'projects/demo');
  fs.mkdirSync(project, { recursive: true });
  const sessions = path.join(home, '.codex/sessions/2025/05/01');
  fs.mkdirSync(sessions, { recursive: true });
  const item = (payload) => line({ type: 'response_item', timestamp: T, payload });
  fs.writeFileSync(
    path.join(sessions, 'rollout-2025-05-01T10-00-00-0196a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b.jsonl'),
    [
      line({ type: 'session_meta', timestamp: T, payload: { id: 'codex-e2e', cwd: project, cli_version: '0.40.0' } }),
      item({ type: 'message', role: 'user', content: [{ type: 'input_text', text: 'fix the demo build' }] }),
      item({ type: 'reasoning', summary: [{ type: 'summary_text', text: 'The build script is missing a flag.' }] }),
      item({ type: 'function_call', name: 'shell', call_id: 'c1', arguments: JSON.stringify({ command: 'make demo' }) }),
      item({ type: 'function_call_output', call_id: 'c1', output: 'built\nProcess exited with code 0' }),
      item({ type: 'message', role: 'assistant', content: [{ type: 'output_text', text: 'The demo builds now.' }] }),
    ].join('\n'),
  );
  // Claude Code and WorkBuddy keep one JSON-lines file per session under a project folder;
  // ZCode keeps its sessions in a database. The prompt counts them; this test imports the others.
  const claude = { type: 'user', sessionId: 'claude-e2e', cwd: project, timestamp: T, message: { role: 'user', content: 'hello' } };
  for (const dir of ['.claude/projects/-demo', '.workbuddy/projects/demo']) {
    fs.mkdirSync(path.join(home, dir), { recursive: true });
    fs.writeFileSync(path.join(home, dir, 'claude-e2e.jsonl'), line(claude) + '\n');
  }
  const zcode = path.join(home, '.zcode/cli/db/db.sqlite');
  fs.mkdirSync(path.dirname(zcode), { recursive: true });
  execFileSync('python3', ['-c', [
    'import sqlite3,sys',
    'c=sqlite3.connect(sys.argv[1])',
    'c.execute("CREATE TABLE session(id TEXT, title TEXT, directory TEXT, time_created INTEGER, time_updated INTEGER, time_archived INTEGER, version TEXT)")',
    'c.execute("CREATE TABLE message(id TEXT, session_id TEXT, time_created INTEGER, data TEXT)")',
    'c.execute("CREATE TABLE part(id TEXT, session_id TEXT, message_id TEXT, time_created INTEGER, data TEXT)")',
    'c.executemany("INSERT INTO session VALUES (?,?,?,1,1,NULL,\'1\')", [("z1","one",sys.argv[2]),("z2","two",sys.argv[2])])',
    'c.commit()',
  ].join('\n'), zcode, project]);
  const db = path.join(home, '.config/Cursor/User/globalStorage/state.vscdb');
  fs.mkdirSync(path.dirname(db), { recursive: true });
  const composer = { composerId: 'cursor-e2e', workspaceIdentifier: { id: 'w' }, name: 'Cursor chat', createdAt: Date.parse(T), fullConversationHeadersOnly: [{ bubbleId: 'b1' }, { bubbleId: 'b2' }] };
  const rows = [
    ['composerData:cursor-e2e', composer],
    ['bubbleId:cursor-e2e:b1', { type: 1, text: 'explain the parser' }],
    ['bubbleId:cursor-e2e:b2', { type: 2, text: 'It reads tokens.' }],
  ].map(([key, value]) => [key, JSON.stringify(value)]);
  const entries = { entries: [{ workspaceId: 'w', folderUri: `file://${project}` }] };
  execFileSync('python3', ['-c', [
    'import sqlite3,sys,json',
    'c=sqlite3.connect(sys.argv[1])',
    'c.execute("CREATE TABLE ItemTable(key TEXT, value TEXT)")',
    'c.execute("CREATE TABLE cursorDiskKV(key TEXT, value TEXT)")',
    'c.execute("INSERT INTO ItemTable VALUES (?,?)", ("workspaceMetadata.entries", sys.argv[2]))',
    'c.executemany("INSERT INTO cursorDiskKV VALUES (?,?)", json.loads(sys.argv[3]))',
    'c.commit()',
  ].join('\n'), db, JSON.stringify(entries), JSON.stringify(rows)]);
}

function digests(home) {
  const out = {};
  for (const dir of ['.codex', '.config/Cursor', '.claude', '.workbuddy', '.zcode']) {
    for (const entry of fs.readdirSync(path.join(home, dir), { recursive: true, withFileTypes: true })) {
      if (!entry.isFile()) continue;
      const file = path.join(entry.parentPath ?? entry.path, entry.name);
      out[path.relative(home, file)] = createHash('sha256').update(fs.readFileSync(file)).digest('hex');
    }
  }
  return out;
}

async function importFrom(driver, kind) {
  await (await shown(driver, 'nav-settings')).click();
  await (await shown(driver, 'settings-tab-import')).click();
  await (await shown(driver, `settings-import-open-${kind}`)).click();
  await shown(driver, 'import-header');
  await (await shown(driver, 'import-start')).click();
  const done = await shown(driver, 'import-done', 60000);
  const text = await done.getText();
  await (await shown(driver, 'import-close')).click();
  return text;
}

test('sessions of Codex and Cursor are imported, shown with their badge and continued', chat.withLog(async () => {
  chat.home = makeHome('import');
  seedOtherTools(chat.home);
  const before = digests(chat.home);
  const { driver } = await chat.launch();
  await signIn(driver);

  // A signed-in desktop user with no history is offered the import once, from both tools.
  const prompt = await (await shown(driver, 'migration-prompt', 30000)).getText();
  assert.match(prompt, /Bring your conversations over/);
  assert.match(await (await shown(driver, 'migration-prompt-codex')).getText(), /Up to 1 session/);
  assert.match(await (await shown(driver, 'migration-prompt-cursor')).getText(), /Up to 1 session/);
  assert.match(await (await shown(driver, 'migration-prompt-claude-code')).getText(), /Up to 1 session/);
  assert.match(await (await shown(driver, 'migration-prompt-workbuddy')).getText(), /Up to 1 session/);
  assert.match(await (await shown(driver, 'migration-prompt-zcode')).getText(), /Up to 2 sessions/);
  await saveScreenshot('import-prompt', { driver });
  await (await shown(driver, 'migration-prompt-choose')).click();
  await (await shown(driver, 'import-source-codex')).click();
  await shown(driver, 'import-header');
  await saveScreenshot('import-select', { driver });
  await (await shown(driver, 'import-start')).click();
  const done = await (await shown(driver, 'import-done', 60000)).getText();
  await saveScreenshot('import-done', { driver });
  assert.match(done, /Imported 1 session from Codex/);
  await (await shown(driver, 'import-close')).click();

  assert.match(await importFrom(driver, 'cursor'), /Imported 1 session from Cursor/);

  await (await shown(driver, 'nav-new-chat')).click();
  const badges = await until(driver, `const b = [...document.querySelectorAll('[data-testid^="session-origin-"] [role="img"]')].map((e) => e.getAttribute('title'));
    return b.length === 2 ? b.sort() : null`, 'the imported sessions were not listed with their badges', 30000);
  assert.deepEqual(badges, ['History imported from Codex', 'History imported from Cursor']);

  // The Codex session opens with its thinking block and tool card, and the model continues it.
  const codexRow = await until(driver, `const badge = [...document.querySelectorAll('[data-testid^="session-origin-"] [role="img"]')].find((e) => e.getAttribute('title') === 'History imported from Codex');
    return badge ? badge.closest('[data-testid^="session-row-"]').dataset.testid : null`, 'no Codex row', 30000);
  await (await shown(driver, codexRow)).click();
  await turnDone(driver, 0, 'the imported answer did not show');
  await shown(driver, 'thinking-block');
  const [, answer] = await transcript(driver);
  assert.deepEqual(answer.tools, [{ name: 'shell', status: 'done' }]);
  await sendWithEnter(driver, `${MARKER}: go on from here.`);
  await turnDone(driver, 1, 'the follow-up did not finish', 90000);
  const shownNow = await transcript(driver);
  assert.deepEqual(shownNow.at(-1).text, [ANSWER]);

  // A second run offers nothing new.
  await (await shown(driver, 'nav-settings')).click();
  await (await shown(driver, 'settings-tab-import')).click();
  await (await shown(driver, 'settings-import-open-codex')).click();
  const header = await (await shown(driver, 'import-header')).getText();
  assert.match(header, /1 already imported/);
  assert.equal(await (await driver.findElement(byTestId('import-start'))).isEnabled(), false);

  assert.deepEqual(digests(chat.home), before);
}));
