// The session list with 10,000 conversations (each with a question and an answer) in the
// app's own database: the time from the page's start to the first row on screen, and the
// time from typing a search word to the matching rows on screen. The anchor is the bare
// engine showing the same 10,000 titles as a static list, and hiding those without the word.
import fs from 'node:fs';
import path from 'node:path';
import { signIn } from '../../tests/e2e/harness.mjs';
import { paragraph, random } from './content.mjs';
import { median, ms, printRatio, runCount, sleep } from './engine.mjs';
import { allowScripts, framesUntil, inBareEngine, scriptedChat, settle, sql } from './page.mjs';

const COUNT = 10000;
const WORD = 'quasar';
const EVERY = 97;
const TOPICS = ('parser cache layout stream queue index render worker buffer channel config session module '
  + 'record window frame token signal option process').split(' ');
const CHUNK = 400;
// Starts of the app on the seeded list; the first row's figure is their median.
const RUNS = runCount(3);

function titleOf(i, rnd) {
  const pick = () => TOPICS[Math.floor(rnd() * TOPICS.length)];
  return i % EVERY === 0 ? `Why the ${pick()} of ${WORD} ${i} stalls` : `Fix the ${pick()} ${pick()} ${i}`;
}

async function seed(driver, workspaceId) {
  const rnd = random(31);
  const now = Date.now();
  const conversations = [];
  const messages = [];
  for (let i = 0; i < COUNT; i += 1) {
    const id = `bench-s${i}`;
    const at = now - i * 7 * 60000;
    conversations.push([id, titleOf(i, rnd), workspaceId, at, at]);
    messages.push([`${id}-m0`, id, 'user', JSON.stringify(paragraph(rnd, 1)), 0, at, at]);
    messages.push([`${id}-m1`, id, 'assistant', JSON.stringify(paragraph(rnd, 3)), 1, at, at]);
  }
  const insert = (table, columns, rows) => {
    const statements = [];
    for (let i = 0; i < rows.length; i += CHUNK) {
      const chunk = rows.slice(i, i + CHUNK);
      let p = 0;
      statements.push({
        query: `INSERT INTO ${table} (${columns}) VALUES ${chunk.map((r) => `(${r.map(() => `$${(p += 1)}`).join(', ')})`).join(', ')}`,
        values: chunk.flat(),
      });
    }
    return statements;
  };
  await sql(driver, insert('local_conversations', 'id, title, workspace_id, created_at, updated_at', conversations));
  await sql(driver, insert('local_messages', 'id, conversation_id, role, content_json, sequence, created_at, updated_at, status', messages.map((m) => [...m, 'done'])));
}

const FIRST_ROW = `return {
  now: performance.now(),
  booted: window.__QUORVIK_BOOTED__ === true,
  row: !!document.querySelector('[data-testid^="session-row-bench-s"]'),
}`;

// The page's own marks ("qv:…") after a moment, as "name at ms" from that moment.
const MARKS = `const from = arguments[0];
  return performance.getEntriesByType('mark').filter((m) => m.name.startsWith('qv:') && m.startTime >= from)
    .map((m) => m.name.slice(3) + ' ' + Math.round(m.startTime - from)).join(', ');`;

const chat = scriptedChat('bench-sessions', () => ({ turn: { text: 'ok' } }));
let app;
try {
  let { driver } = await chat.launch();
  await signIn(driver);
  const doc = JSON.parse(fs.readFileSync(path.join(chat.home, '.local/share/com.tarvell.quorvik/workspaces-v2.json'), 'utf8')).doc;
  await seed(driver, doc.currentId);
  await chat.stop();

  // From the page's start (its time origin) to the first frame that shows a row: the frame
  // callback the list asks for once its first rows are in the page ("panel:rows-frame"). The
  // page is also asked as often as the driver answers; a script runs only between the page's
  // tasks, so that answer comes after whatever long task follows the frame. Several starts;
  // the search below runs in the last one.
  const starts = [];
  for (let run = 0; run < RUNS; run++) {
    if (run > 0) await chat.stop();
    ({ driver } = await chat.launch());
    let shown = null;
    let booted = null;
    const end = Date.now() + 60000;
    while (shown === null && Date.now() < end) {
      const seen = await driver.executeScript(FIRST_ROW);
      if (seen.booted && booted === null) booted = seen.now;
      if (seen.row) shown = seen.now;
      else await sleep(5);
    }
    if (shown === null) throw new Error('no conversation row within 60 s');
    await allowScripts(driver);
    await settle();
    const listed = await driver.executeScript(MARKS, 0);
    const rowsFrame = await driver.executeScript(
      "return performance.getEntriesByName('qv:panel:rows-frame')[0]?.startTime ?? null");
    starts.push({ shown: rowsFrame ?? shown, asked: shown, booted, listed });
  }
  await driver.executeScript('document.querySelector(\'[data-testid="sidebar-search"]\').click()');
  await sleep(500);
  const typedAt = await driver.executeScript('return performance.now()');
  const filter = await framesUntil(driver, {
    act: `const input = document.querySelector('[data-testid="session-search"]');
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, '${WORD}');
      input.dispatchEvent(new Event('input', { bubbles: true }));`,
    ready: `const rows = [...document.querySelectorAll('[data-testid^="session-row-bench-s"]')];
      return rows.length > 0 && rows.every((r) => r.textContent.includes('${WORD}'));`,
    timeoutMs: 30000,
  });
  if (filter.error) throw new Error('the search word did not filter the list within 30 s');
  await settle(1000);
  const searched = await driver.executeScript(MARKS, typedAt);
  // The start whose first row is the median's, for its marks.
  const byShown = [...starts].sort((x, y) => x.shown - y.shown);
  const mid = byShown[Math.floor((byShown.length - 1) / 2)];
  app = { ...mid, shown: median(starts.map((x) => x.shown)), runs: starts.map((x) => x.shown), filter, searched };
} finally {
  await chat.cleanup();
}

const rnd = random(31);
const rows = Array.from({ length: COUNT }, (_, i) => `<div class="row">${titleOf(i, rnd)}<span>${i * 7} min</span></div>`);
const bare = await inBareEngine(`<!doctype html><meta charset="utf-8"><title>sessions</title>
<style>.row{display:flex;justify-content:space-between;padding:4px 8px;font:14px sans-serif}</style>
<div style="height:100vh;overflow:auto;width:280px">${rows.join('')}</div>`, (driver) => driver.executeAsyncScript(`
  const done = arguments[arguments.length - 1];
  const t0 = performance.now();
  for (const row of document.querySelectorAll('.row')) row.style.display = row.textContent.includes('${WORD}') ? '' : 'none';
  requestAnimationFrame((now) => done(now - t0));`));

console.log(`sessions: ${COUNT} conversations; the first row's frame at ${ms(app.shown)} (median of ${app.runs.map(ms).join(', ')}); the page first answered the driver at ${ms(app.booted ?? NaN)} booted and at ${ms(app.asked)} with a row; ${app.filter.frames} frames while filtering, the longest gap ${ms(app.filter.longestGap)}`);
console.log(`sessions: the page's marks from its start: ${app.listed || 'none'}; from the search word: ${app.searched || 'none'}`);
printRatio('session list of 10,000, page start to first row shown, vs the bare engine showing the titles (target <= 500 ms)', app.shown, bare.paint);
printRatio(`session list of 10,000, search word to matching rows shown, vs the bare engine hiding the others (target <= 100 ms)`, app.filter.ms, bare.more);
