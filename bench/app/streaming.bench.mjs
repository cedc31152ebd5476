// Streaming a 30,000-token markdown answer (code in several languages, math, a table of 80
// rows) from the fake provider into the real app, at 200 tokens a second and at full speed:
// the time from the provider's last byte to the last token painted, and the longest gap
// between animation frames while it streams. The anchor is the bare engine appending the
// same pieces at the same pace to a plain text element. A second anchor is what the engine
// itself costs to grow the app's own page: a static copy of the page as the paced answer
// left it, its answer taken apart and put back block by block at the same pace, the view
// following the end, with no script of the app's.
import { cut } from '../../tests/fakes/model-provider/render.mjs';
import { signIn } from '../../tests/e2e/harness.mjs';
import { mixedAnswer } from './content.mjs';
import { ms } from './engine.mjs';
import { allowScripts, inBareEngine, scriptedChat, sendWithEnter, settle, staticCopy, until } from './page.mjs';

const TOKENS = 30000;
const END = 'END-OF-THE-ANSWER';
// About four characters a token.
const ANSWER = `${mixedAnswer(21, TOKENS * 4 - 40, { tableRows: 80 })}\n\nThat is all. ${END}`;
const RATE = 200;
// The app's first window (native/host/shell_window.cc).
const APP_WIDTH = 1280;
const APP_HEIGHT = 860;
const RUNS = [
  { name: `${RATE} tokens/s`, marker: 'BENCH-PACED', perSecond: RATE },
  { name: 'full speed', marker: 'BENCH-FULL', perSecond: 0 },
];

function model(record) {
  const raw = record.raw ?? '';
  if (!(Array.isArray(record.body?.tools) && record.body.tools.length > 0)) return { turn: { text: 'Streaming bench' } };
  const run = RUNS.find((r) => raw.includes(r.marker));
  return { turn: { text: ANSWER, pieces: TOKENS }, ...(run?.perSecond ? { perSecond: run.perSecond } : {}) };
}

// Every frame: its time, and once the end marker is on screen, when (epoch ms).
const RECORDER = `
  const before = arguments[0];
  const b = (window.__bench = { frames: [], first: null, seenAt: null, stop: false });
  const answer = () => {
    const answers = document.querySelectorAll('[data-testid="message-assistant"]');
    return answers.length > before ? answers[answers.length - 1] : null;
  };
  const loop = (now) => {
    if (b.stop) return;
    const a = answer();
    const bodies = a ? a.getElementsByClassName('md-body') : [];
    const body = bodies[bodies.length - 1];
    if (body && b.first === null) b.first = b.frames.length;
    b.frames.push(now);
    const tail = body && body.lastElementChild;
    if (tail && b.seenAt === null && tail.textContent.includes('${END}')) {
      b.seenAt = performance.timeOrigin + now;
      b.stop = true;
      return;
    }
    requestAnimationFrame(loop);
  };
  requestAnimationFrame(loop);`;

function gaps(frames) {
  let longest = 0;
  for (let i = 1; i < frames.length; i += 1) longest = Math.max(longest, frames[i] - frames[i - 1]);
  return longest;
}

/**
 * The median and the 90th percentile of the gaps between frames, how many exceed 50 ms, and the
 * longest of those with the page time (since its start) at which each began.
 */
function gapSpread(frames) {
  const all = frames.slice(1).map((t, i) => t - frames[i]).sort((a, b) => a - b);
  if (all.length === 0) return { median: NaN, p90: NaN, over50: 0, long: [] };
  const long = frames.slice(1).map((t, i) => ({ gap: t - frames[i], at: frames[i] })).filter((g) => g.gap > 50)
    .sort((x, y) => y.gap - x.gap).slice(0, 5);
  return { median: all[all.length >> 1], p90: all[Math.floor(all.length * 0.9)], over50: all.filter((g) => g > 50).length, long };
}

async function streamInApp(chat, driver, run, index) {
  await driver.executeScript(RECORDER, index);
  await sendWithEnter(driver, `${run.marker}: write the long answer.`);
  const limit = TOKENS / (run.perSecond || 2000) * 1000 + 300000;
  const seen = await driver.wait(() => driver.executeScript('return window.__bench.seenAt !== null && window.__bench'), limit).catch(() => null);
  if (!seen) return { error: `the answer was not painted to its end within ${ms(limit)}` };
  const request = chat.fake.provider.requests.findLast((r) => (r.raw ?? '').includes(run.marker) && r.streamEndedAt);
  const streamed = seen.frames.slice(seen.first ?? 0);
  return { last: seen.seenAt - request.streamEndedAt, longestGap: gaps(streamed), frames: streamed.length, spread: gapSpread(streamed) };
}

// Page script for the bare engine: records every frame until the one after \`b.lastAt\` is set
// (epoch ms), and starts the clock of the pieces (\`started\`, \`sent\`).
const FRAMES_UNTIL_LAST = `const b = (window.__bench = { frames: [], lastAt: null, seenAt: null });
      const loop = (now) => {
        b.frames.push(now);
        if (b.lastAt !== null) { b.seenAt = performance.timeOrigin + now; return; }
        requestAnimationFrame(loop);
      };
      requestAnimationFrame(loop);
      const started = performance.now();
      let sent = 0;`;

// The bare engine: the same pieces appended to a <pre>, on the same pace (at full speed, as
// many as a task of 256 pieces), then the same measurement.
async function streamInEngine(pieces, perSecond) {
  const html = '<!doctype html><meta charset="utf-8"><title>stream</title><pre id="out" style="white-space:pre-wrap"></pre>';
  return (await inBareEngine(html, async (driver) => {
    await driver.executeScript(`
      const pieces = arguments[0];
      const perSecond = arguments[1];
      const text = document.createTextNode('');
      document.getElementById('out').appendChild(text);
      ${FRAMES_UNTIL_LAST}
      const tick = () => {
        const due = perSecond ? Math.min(pieces.length, Math.floor(((performance.now() - started) * perSecond) / 1000) + 1) : Math.min(pieces.length, sent + 256);
        text.appendData(pieces.slice(sent, due).join(''));
        sent = due;
        if (sent < pieces.length) setTimeout(tick, perSecond ? 5 : 0);
        else b.lastAt = performance.timeOrigin + performance.now();
      };
      tick();`, pieces, perSecond);
    const b = await until(driver, 'return window.__bench.seenAt !== null && window.__bench', 'the bare engine did not finish its stream',
      pieces.length / (perSecond || 2000) * 1000 + 60000);
    return { last: b.seenAt - b.lastAt, longestGap: gaps(b.frames), spread: gapSpread(b.frames) };
  })).more;
}

// The bare engine growing the app's own page (see the top): each block of the answer goes back
// in whole when the stream would have reached its first character, and a resize observer moves
// the view to the end as the app's does.
async function growInEngine(copy, seconds) {
  return (await inBareEngine(copy, async (driver) => {
    // The app's window size, so the page lays out as it did in the app.
    await driver.manage().window().setRect({ width: APP_WIDTH, height: APP_HEIGHT });
    await settle(1000);
    await driver.executeScript(`
      const seconds = arguments[0];
      const answers = document.querySelectorAll('[data-testid="message-assistant"]');
      const bodies = answers[answers.length - 1].getElementsByClassName('md-body');
      const body = bodies[bodies.length - 1];
      const list = document.querySelector('[data-testid="chat-messages"]');
      const scroller = list.closest('.overflow-y-auto');
      const blocks = [...body.children];
      const starts = [];
      let total = 0;
      for (const block of blocks) {
        starts.push(total);
        total += block.textContent.length;
        block.remove();
      }
      new ResizeObserver(() => { scroller.scrollTop = scroller.scrollHeight; }).observe(list);
      ${FRAMES_UNTIL_LAST}
      const tick = () => {
        const due = ((performance.now() - started) / 1000 / seconds) * total;
        while (sent < blocks.length && starts[sent] <= due) body.appendChild(blocks[sent++]);
        if (sent < blocks.length) setTimeout(tick, 5);
        else b.lastAt = performance.timeOrigin + performance.now();
      };
      tick();`, seconds);
    const b = await until(driver, 'return window.__bench.seenAt !== null && window.__bench', 'the bare engine did not grow the page to its end',
      seconds * 1000 + 120000);
    return { last: b.seenAt - b.lastAt, longestGap: gaps(b.frames), frames: b.frames.length, spread: gapSpread(b.frames) };
  })).more;
}

const chat = scriptedChat('bench-streaming', model);
const results = [];
let copy = null;
try {
  const { driver } = await chat.launch();
  await signIn(driver);
  await allowScripts(driver);
  for (const [i, run] of RUNS.entries()) {
    results.push({ run, app: await streamInApp(chat, driver, run, i) });
    await settle(1000);
    // The page as the paced answer left it, before the next run adds to it.
    if (run.perSecond && copy === null && !results.at(-1).app.error) copy = await staticCopy(driver);
  }
} finally {
  await chat.cleanup();
}
const pieces = cut(ANSWER, TOKENS);
for (const { run, app } of results) {
  if (app.error) {
    console.log(`streaming ${run.name}: ${app.error}`);
    continue;
  }
  const engine = await streamInEngine(pieces, run.perSecond);
  console.log(`streaming ${run.name}: ${TOKENS} tokens, ${ANSWER.length} characters; ${app.frames} frames while streaming`);
  const line = (what, a, b, target) =>
    console.log(`ratio: streaming ${run.name}, ${what}: ${ms(a)} against ${ms(b)} = ${(a / Math.max(b, 1)).toFixed(2)}x${target ? ` (target <= ${target})` : ''}`);
  line('last byte to last token painted, vs the bare engine appending plain text', app.last, engine.last, run.perSecond ? '100 ms' : '');
  line('longest gap between animation frames, vs the bare engine', app.longestGap, engine.longestGap, run.perSecond ? '50 ms' : '');
  const spread = (s) => `median ${ms(s.median)}, 90th percentile ${ms(s.p90)}, ${s.over50} over 50 ms`
    + (s.long.length ? ` (${s.long.map((g) => `${ms(g.gap)} at ${(g.at / 1000).toFixed(1)} s`).join(', ')})` : '');
  console.log(`streaming ${run.name}: gaps between frames in the app: ${spread(app.spread)}; in the bare engine: ${spread(engine.spread)}`);
  if (run.perSecond && copy) {
    const grown = await growInEngine(copy, TOKENS / run.perSecond);
    console.log(`streaming ${run.name}: the bare engine growing a static copy of the app's page block by block: ${grown.frames} frames, gaps ${spread(grown.spread)}`);
    line('longest gap between animation frames, vs the bare engine growing the app\'s page', app.longestGap, grown.longestGap);
    line('last block to its paint, the bare engine growing the app\'s page', app.last, grown.last);
  }
}
