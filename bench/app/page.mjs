// What the chat benchmarks share: a signed-in app against the fake service, SQL
// through the app's own channel into its real database, timings taken inside
// the page by animation frames, and static copies of a page for the bare engine.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { call, scriptedChat, sendWithEnter, turnDone, until } from '../../tests/e2e/harness.mjs';
import { matchAppViewport, miniBrowser, startEngine, treePss } from './engine.mjs';

export { call, scriptedChat, sendWithEnter, turnDone, until };

export const DATABASE = 'sqlite:quorvik.db';

/** Runs statements ({query, values}) in one transaction of the app's database; resolves the rows of `select`. */
export async function sql(driver, statements, select = null) {
  const r = await call(driver, 'sql_batch', { db: DATABASE, statements, select });
  assert.equal(r.ok, true, r.error);
  return r.value;
}

/** How long a page script may run (WebDriver's default is 30 s). */
export async function allowScripts(driver, ms = 600000) {
  await driver.manage().setTimeouts({ script: ms });
}

/**
 * Runs `act` in the page, then tests `ready` (a function body) on every animation frame.
 * Resolves {ms, longestGap, frames}: from just before `act` to the frame in which `ready`
 * first held (that frame paints it), and the longest time between two frames meanwhile;
 * {error, ms} when it did not hold within `timeoutMs`.
 */
export async function framesUntil(driver, { act = '', ready, timeoutMs = 120000 }) {
  const result = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const ready = () => { ${ready} };
    const t0 = performance.now();
    let last = t0;
    let longestGap = 0;
    let frames = 0;
    const step = (now) => {
      frames += 1;
      longestGap = Math.max(longestGap, now - last);
      last = now;
      let ok = false;
      try { ok = !!ready(); } catch { ok = false; }
      if (ok) return done({ ms: now - t0, longestGap, frames });
      if (now - t0 > ${timeoutMs}) return done({ error: 'timed out', ms: now - t0 });
      requestAnimationFrame(step);
    };
    requestAnimationFrame(step);
    ${act}
  `);
  return result;
}

/**
 * The page as it stands, its style rules inlined, for the bare engine to load. With `keep`,
 * only the newest `keep` messages stay in the copy.
 */
export function staticCopy(driver, keep = Infinity) {
  return driver.executeScript(`
    const keep = arguments[0] ?? Infinity;
    const css = [...document.styleSheets].map((s) => {
      try { return [...s.cssRules].map((r) => r.cssText).join('\\n'); } catch { return ''; }
    }).join('\\n');
    const body = document.body.cloneNode(true);
    const messages = body.querySelectorAll('[data-testid="message-user"], [data-testid="message-assistant"]');
    for (let i = 0; i < messages.length - keep; i += 1) messages[i].remove();
    const root = document.documentElement;
    return '<!doctype html><html class="' + root.className + '" style="' + (root.getAttribute('style') || '') + '">'
      + '<head><meta charset="utf-8"><style>' + css + '</style></head>' + body.outerHTML + '</html>';
  `, Number.isFinite(keep) ? keep : null);
}

/**
 * Loads `html` in the bare engine. Resolves {paint, pss, blankPss}: from navigation start to
 * the first frame after load, the tree's PSS 3 s later, and its PSS with a one-line page.
 * `then(driver)` may measure more on the loaded page.
 */
export async function inBareEngine(html, then) {
  assert.ok(miniBrowser, 'MiniBrowser is not installed (libwebkit2gtk-4.1-0)');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-bench-static-'));
  const blank = path.join(dir, 'blank.html');
  const page = path.join(dir, 'page.html');
  fs.writeFileSync(blank, '<!doctype html><title>one line</title><p>One line of text.</p>\n');
  fs.writeFileSync(page, html);
  const e = await startEngine({ browserName: 'MiniBrowser', binary: miniBrowser });
  try {
    await allowScripts(e.driver);
    await matchAppViewport(e.driver);
    await e.driver.get(pathToFileURL(blank).href);
    await new Promise((r) => setTimeout(r, 3000));
    const blankPss = treePss(e.driverPid);
    await e.driver.get(pathToFileURL(page).href);
    const paint = await e.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const go = () => requestAnimationFrame(() => done(performance.now()));
      if (document.readyState === 'complete') go(); else addEventListener('load', go);`);
    await new Promise((r) => setTimeout(r, 3000));
    const pss = treePss(e.driverPid);
    const more = then ? await then(e.driver) : undefined;
    return { paint, pss, blankPss, more };
  } finally {
    await e.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

export const settle = (ms = 3000) => new Promise((r) => setTimeout(r, ms));
