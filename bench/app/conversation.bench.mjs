// A stored conversation of 1,000 turns (markdown, code, math, tables, tool cards, diffs)
// opened from the session list: the time from the click to the newest turn painted, the
// memory that adds, and scrolling up to its first turn. The anchor is the bare engine
// painting a static copy of the same page (the newest 400 messages, as the app loads them).
//
// Three real turns are run against the scripted model; their stored records are copied
// in the app's own database into one conversation of 1,000 turns.
import fs from 'node:fs';
import path from 'node:path';
import { diffBlock, mixedAnswer, paragraph, random } from './content.mjs';
import { mb, ms, printRatio, treePssByProcess } from './engine.mjs';
import { allowScripts, framesUntil, inBareEngine, scriptedChat, sendWithEnter, settle, sql, staticCopy, turnDone, until } from './page.mjs';
import { signIn, currentSession } from '../../tests/e2e/harness.mjs';

const LEFT_ALONE_MS = 20000;
const TURNS = 1000;
const LONG_ID = 'bench-long';
const PROMPTS = ['BENCH-TOOLS: look at notes.txt and tidy it.', 'BENCH-MD: explain the parser.', 'BENCH-DIFF: fix the size check.'];

function model(record) {
  const raw = record.raw ?? '';
  if (!(Array.isArray(record.body?.tools) && record.body.tools.length > 0)) return { turn: { text: 'Bench conversation' } };
  const marker = ['BENCH-TOOLS', 'BENCH-MD', 'BENCH-DIFF'].reduce((best, m) => (raw.lastIndexOf(m) > raw.lastIndexOf(best ?? '\u0000') ? m : best), null);
  if (marker === 'BENCH-TOOLS') {
    if (!raw.includes('call_bench_read')) return { turn: { text: 'Reading it first.', toolCalls: [{ id: 'call_bench_read', name: 'read_file', args: { path: 'notes.txt' } }] } };
    if (!raw.includes('call_bench_edit')) return { turn: { toolCalls: [{ id: 'call_bench_edit', name: 'edit', args: { path: 'notes.txt', old_string: 'colour: red', new_string: 'colour: blue' } }] } };
    if (!raw.includes('call_bench_ls')) return { turn: { toolCalls: [{ id: 'call_bench_ls', name: 'run_shell', args: { command: 'ls -la' } }] } };
    return { turn: { text: mixedAnswer(11, 1500), pieces: 20 } };
  }
  if (marker === 'BENCH-MD') return { turn: { text: mixedAnswer(12, 3500, { tableRows: 6 }), pieces: 20 } };
  if (!raw.includes('call_bench_fix')) {
    return { turn: { toolCalls: [{ id: 'call_bench_fix', name: 'edit', args: { path: 'size.ts', old_string: '  return x;', new_string: "  if (x < 0) throw new Error('negative');\n  return x * 2;" } }] } };
  }
  return { turn: { text: `${paragraph(random(13))}\n\n${diffBlock(7)}\n\n${paragraph(random(14))}`, pieces: 10 } };
}

const MESSAGE_COLUMNS = 'id, conversation_id, role, content_json, status, model, process_json, usage_json, error_json, sequence, stopped, interrupted, created_at, updated_at';
// Each copy gets its own text, so no cache can answer a copy from another.
const vary = (column) => `replace(replace(replace(${column}, 'BENCH-', 'Turn ' || n.i || ' BENCH-'), 'item', 'item' || n.i), 'Entry', 'Entry' || n.i)`;
const COUNT = (turns) => `WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ${turns - 1})`;

/** Copies the three template turns of `from` into the long conversation, turn i from template i % 3. */
function copyStatements(from, turns, updatedAt) {
  return [
    {
      query: `INSERT INTO local_conversations (id, title, favorite, status, last_run_status, local_only, schema_version, workspace_id, model, model_binding_json, created_at, updated_at)
SELECT $2, 'Long conversation', 0, status, last_run_status, local_only, schema_version, workspace_id, model, model_binding_json, created_at, $3
FROM local_conversations WHERE id = $1`,
      values: [from, LONG_ID, updatedAt],
    },
    {
      query: `${COUNT(turns)}
INSERT INTO local_messages (${MESSAGE_COLUMNS})
SELECT m.id || '-' || n.i, $2, m.role, ${vary('m.content_json')}, m.status, m.model, m.process_json, m.usage_json, m.error_json,
  n.i * 2 + (m.sequence % 2), m.stopped, m.interrupted, m.created_at + n.i, m.updated_at + n.i
FROM n JOIN local_messages m ON m.conversation_id = $1 AND m.sequence / 2 = n.i % 3`,
      values: [from, LONG_ID],
    },
    {
      query: `${COUNT(turns)}
INSERT INTO agent_runs (id, conversation_id, assistant_message_id, route, status, usage_json, error_json, started_at, updated_at, completed_at)
SELECT r.id || '-' || n.i, $2, r.assistant_message_id || '-' || n.i, r.route, r.status, r.usage_json, r.error_json, r.started_at + n.i, r.updated_at + n.i, r.completed_at
FROM n JOIN agent_runs r ON r.conversation_id = $1 JOIN local_messages m ON m.id = r.assistant_message_id AND m.sequence / 2 = n.i % 3`,
      values: [from, LONG_ID],
    },
    {
      query: `${COUNT(turns)}
INSERT INTO tool_events (id, run_id, conversation_id, message_id, step, name, args_json, status, error, duration_ms, sources_json, meta_json, sequence, created_at, updated_at)
SELECT e.id || '-' || n.i, e.run_id || '-' || n.i, $2, e.message_id || '-' || n.i, e.step, e.name, e.args_json, e.status, e.error, e.duration_ms,
  e.sources_json, e.meta_json, e.sequence, e.created_at + n.i, e.updated_at + n.i
FROM n JOIN tool_events e ON e.conversation_id = $1 JOIN local_messages m ON m.id = e.message_id AND m.sequence / 2 = n.i % 3`,
      values: [from, LONG_ID],
    },
  ];
}

const chat = scriptedChat('bench-conversation', model);
try {
  let { driver } = await chat.launch();
  const folder = await signIn(driver);
  fs.writeFileSync(path.join(folder, 'notes.txt'), 'Shopping notes\ncolour: red\nsize: large\n');
  fs.writeFileSync(path.join(folder, 'size.ts'), 'export function size(x: number) {\n  return x;\n}\n');
  for (const [i, prompt] of PROMPTS.entries()) {
    await sendWithEnter(driver, prompt);
    await turnDone(driver, i, `template turn ${i + 1} did not finish`, 120000);
  }
  const template = await currentSession(driver);
  await settle(1500);
  const stored = await sql(driver, [], { query: 'SELECT count(*) AS n FROM local_messages WHERE conversation_id = $1', values: [template] });
  if (stored[0].n !== 6) throw new Error(`the template conversation holds ${stored[0].n} messages, not 6`);
  await sql(driver, copyStatements(template, TURNS, Date.now() + 60000));

  // A fresh start, so the memory before the click is the app's own.
  await chat.stop();
  ({ driver } = await chat.launch());
  await allowScripts(driver);
  await until(driver, `return !!document.querySelector('[data-testid="session-row-${LONG_ID}"]')`, 'the long conversation is not listed', 30000);
  await settle();
  const before = treePssByProcess(chat.app.driverPid);
  const last = TURNS - 1;
  const clickedAt = await driver.executeScript('return performance.now()');
  const open = await framesUntil(driver, {
    act: `document.querySelector('[data-testid="session-row-${LONG_ID}"]').click();`,
    ready: `const users = document.querySelectorAll('[data-testid="message-user"]');
      const answers = document.querySelectorAll('[data-testid="message-assistant"]');
      const u = users[users.length - 1];
      const a = answers[answers.length - 1];
      return !!u && u.textContent.includes('Turn ${last} ') && !!a && !!a.querySelector('.md-body') && !a.querySelector('.md-pending');`,
  });
  if (open.error) throw new Error(`the newest turn was not painted within ${ms(open.ms)}`);
  const nodes = await driver.executeScript('return document.getElementsByTagName("*").length');
  const atPaint = treePssByProcess(chat.app.driverPid);
  await settle();
  // The page's own marks ("qv:…") since the click, as "name at ms".
  const marks = await driver.executeScript(`const from = arguments[0];
    return performance.getEntriesByType('mark').filter((m) => m.name.startsWith('qv:') && m.startTime >= from)
      .map((m) => m.name.slice(3) + ' ' + Math.round(m.startTime - from)).join(', ');`, clickedAt);
  const settled = treePssByProcess(chat.app.driverPid);
  // What the page did in those seconds: messages held and mounted, and the files it fetched.
  const after = await driver.executeScript(`const from = arguments[0];
    const files = performance.getEntriesByType('resource').filter((r) => r.startTime >= from)
      .map((r) => r.name.split('/').pop().replace(/-[\\w-]{8}\\.js$/, '.js'));
    return { mounted: document.querySelectorAll('[data-testid="chat-messages"] > [data-key]').length, files: files.join(' ') };`, clickedAt);
  const total = (rows) => rows.reduce((sum, r) => sum + r.pss, 0);
  const added = total(settled) - total(before);
  // Where the memory went: each process's PSS added at the first paint and once settled.
  const byName = (rows) => rows.reduce((m, r) => m.set(r.name, (m.get(r.name) ?? 0) + r.pss), new Map());
  const [b0, b1, b2] = [byName(before), byName(atPaint), byName(settled)];
  const split = [...b2.keys()].map((name) => `${name} +${mb((b1.get(name) ?? 0) - (b0.get(name) ?? 0))} at paint, +${mb(b2.get(name) - (b0.get(name) ?? 0))} settled`);
  // The engine collects the garbage of opening (the pages read, the rows first drawn) lazily: what
  // the conversation keeps shows once the page has been left alone for a while.
  await settle(LEFT_ALONE_MS);
  const kept = total(treePssByProcess(chat.app.driverPid)) - total(before);

  // Up to the first turn: the reader keeps pulling the view to the top.
  const top = await framesUntil(driver, {
    act: `const scroller = document.querySelector('[data-testid="chat-messages"]').closest('.overflow-y-auto');
      const pull = () => { scroller.scrollTop = 0; if (!window.__benchTopDone) requestAnimationFrame(pull); };
      pull();`,
    ready: `const first = document.querySelector('[data-testid="message-user"]');
      const scroller = document.querySelector('[data-testid="chat-messages"]').closest('.overflow-y-auto');
      const ok = !!first && first.textContent.includes('Turn 0 ') && scroller.scrollTop === 0;
      if (ok) window.__benchTopDone = true;
      return ok;`,
    timeoutMs: 60000,
  });
  await driver.executeScript('window.__benchTopDone = true');
  const reached = await driver.executeScript(`const first = document.querySelector('[data-testid="message-user"]');
    return first ? first.textContent.slice(0, 40) : ''`);

  const copy = await staticCopy(driver, 400);
  const bare = await inBareEngine(copy);

  console.log(`conversation: ${TURNS} turns; ${nodes} elements at first paint; longest frame gap while opening ${ms(open.longestGap)}`);
  console.log(`conversation: the page's marks from the click: ${marks || 'none'}`);
  console.log(`conversation: memory added per process: ${split.join('; ')}`);
  console.log(`conversation: 3 s after the paint: ${after.mounted} messages mounted; files fetched since the click: ${after.files || 'none'}`);
  printRatio('1,000-turn conversation, click to newest turn painted, vs the bare engine painting its static copy (target <= 300 ms)', open.ms, bare.paint);
  printRatio('1,000-turn conversation, memory added by opening it, vs the bare engine holding its static copy (target <= 150 MB)', added, bare.pss - bare.blankPss, mb);
  printRatio(`1,000-turn conversation, memory still added ${ms(LEFT_ALONE_MS)} later, vs the bare engine holding its static copy`, kept, bare.pss - bare.blankPss, mb);
  if (top.error) console.log(`conversation: scrolling to the first turn did not get there within ${ms(top.ms)}; the top shows "${reached}"`);
  else console.log(`conversation: scrolling to the first turn: ${ms(top.ms)}, longest frame gap ${ms(top.longestGap)}`);
} finally {
  await chat.cleanup();
}
