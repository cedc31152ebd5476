// The visual pane in the real app, against the fake service and its scripted model: a visualize
// call streams into the pane and settles as a version, a tool card's "Open visual" selects its
// version, the shown version is saved into the workspace and pinned to a new board, and a page
// that names a file outside the workspace gets nothing of it.
//
// The tests run in order on one app session and build on each other.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { isAgentRequest, latestMarker, saveScreenshot, scriptedChat, sendWithEnter, shown, signIn, turnDone, until } from './harness.mjs';

export const tests = [];
const test = (name, fn) => tests.push([name, fn]);

const TITLE = 'Deploy health';
const SLUG = 'deploy-health';
const NOTES = 'notes.md';
const FIRST = 'E2E-VIS-ONE: draw the deploy health.';
const SECOND = 'E2E-VIS-TWO: update the count.';
const MARKERS = ['E2E-VIS-ONE', 'E2E-VIS-TWO'];
// Long enough that the paced stream is seen in the pane while it is written.
const FILLER = Array.from({ length: 30 }, (_, i) => `<li>Check ${i + 1} passed</li>`).join('');
const pageOne = {
  title: TITLE,
  sections: [{
    id: 'summary',
    heading: 'Deploys',
    html: `<p id="count">Deploys today: 42</p><qv-file path="${NOTES}"></qv-file><qv-file path="/etc/hostname"></qv-file><ul>${FILLER}</ul>`,
  }],
};
const pageTwo = { title: TITLE, sections: [{ id: 'summary', heading: 'Deploys', html: '<p id="count">Deploys today: 43</p>' }] };

function scriptedModel(record) {
  const raw = record.raw ?? '';
  if (!isAgentRequest(record)) return { turn: { text: 'Deploy health' } };
  const turn = latestMarker(raw, MARKERS);
  const call = turn === 'E2E-VIS-ONE' ? 'call_vis_one' : 'call_vis_two';
  if (!turn) return { turn: { text: 'ok' } };
  if (raw.includes(call)) return { turn: { text: 'The page is in the visual pane.' } };
  const args = turn === 'E2E-VIS-ONE' ? pageOne : pageTwo;
  // The first call is paced so the pane can be watched while it streams.
  return {
    turn: { toolCalls: [{ id: call, name: 'visualize', args }], pieces: turn === 'E2E-VIS-ONE' ? 40 : 3 },
    ...(turn === 'E2E-VIS-ONE' ? { perSecond: 8 } : {}),
  };
}

const chat = scriptedChat('visual', scriptedModel, { markers: MARKERS });
const withLog = chat.withLog;
export const cleanup = chat.cleanup;

const state = { workspace: null };

function need(value, what) {
  assert.ok(value, `an earlier step did not leave ${what}`);
  return value;
}

const position = (driver) =>
  driver.executeScript("return document.querySelector('[data-testid=\"visual-position\"]')?.textContent ?? ''");

/** Runs `script` inside the visual pane's frame until it answers something truthy. */
async function inFrame(driver, script, what, ms = 30000) {
  const deadline = Date.now() + ms;
  let last;
  while (Date.now() < deadline) {
    // The pane may replace its frame between the lookup and the switch (a new version, a
    // re-render); a stale handle is just another try.
    let frames = [];
    try {
      frames = await driver.findElements(By.css('[data-testid="visual-pane"] iframe'));
    } catch {
      await driver.switchTo().defaultContent().catch(() => {});
    }
    for (const frame of frames) {
      try {
        await driver.switchTo().frame(frame);
        last = await driver.executeScript(script);
      } catch {
        last = undefined;
      } finally {
        await driver.switchTo().defaultContent().catch(() => {});
      }
      if (last) return last;
    }
    await new Promise((r) => setTimeout(r, 300));
  }
  assert.fail(`${what} (after ${ms} ms; last answer ${JSON.stringify(last)})`);
}

/**
 * Opens the pane with the header's switch. The header is still gaining the new conversation's
 * buttons when the switch first shows, and a press made while it moves can miss it: the switch
 * is pressed again while it still reads as not pressed.
 */
async function openVisualPane(driver) {
  const deadline = Date.now() + 30000;
  while (Date.now() < deadline) {
    const open = await shown(driver, 'visual-switch', 30000);
    if ((await open.getAttribute('aria-pressed').catch(() => null)) !== 'true') await open.click().catch(() => {});
    if (await shown(driver, 'visual-pane', 3000).catch(() => null)) return;
    console.log('     the visual pane did not open on the switch; pressing it again');
  }
  assert.fail('the visual switch never opened the pane');
}

/** Picks an entry of the pane's "More" menu. */
async function more(driver, testId) {
  await (await shown(driver, 'visual-more')).click();
  await (await shown(driver, testId)).click();
}

async function waitForFile(file, ms = 20000) {
  const deadline = Date.now() + ms;
  while (!fs.existsSync(file) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 200));
  assert.ok(fs.existsSync(file), `${file} was not written`);
  return fs.readFileSync(file, 'utf8');
}

test('a visualize call streams into the visual pane and settles as v1', withLog(async () => {
  const { driver } = await chat.launch();
  state.workspace = await signIn(driver);
  fs.writeFileSync(path.join(state.workspace, NOTES), '# Notes\n');
  await sendWithEnter(driver, FIRST);

  // The switch appears with the first call; the pane opens on it while the call is still written.
  await openVisualPane(driver);
  await until(driver, "return !!document.querySelector('[data-testid=\"visual-live\"]')", 'the pane never showed the call being written', 20000);
  await saveScreenshot('visual-streaming', { driver });

  await turnDone(driver, 0);
  await until(driver, "return !document.querySelector('[data-testid=\"visual-live\"]')", 'the pane still shows the call as live');
  await inFrame(driver, "return document.getElementById('count')?.textContent === 'Deploys today: 42'", 'the frame does not show the page');
  await saveScreenshot('visual-settled', { driver });
  assert.equal(await position(driver), 'v1 / 1');
  assert.equal(await driver.executeScript("return document.querySelector('[data-testid=\"visual-title\"]')?.textContent"), TITLE);
}));

test('a page naming /etc/hostname gets "missing", a workspace file does not', withLog(async () => {
  const { driver } = need(chat.app, 'a running app');
  const answer = await inFrame(driver, `const outside = document.querySelector('qv-file[path="/etc/hostname"]');
    const inside = document.querySelector('qv-file[path="${NOTES}"]');
    if (!outside || !inside || !outside.hasAttribute('data-qv-filled') || !inside.hasAttribute('data-qv-filled')) return null;
    return { outside: outside.hasAttribute('missing'), inside: inside.hasAttribute('missing'), text: document.body.innerText };`,
  'the file cards were never filled');
  assert.equal(answer.outside, true, 'the card outside the workspace was not marked missing');
  assert.equal(answer.inside, false, 'the workspace file was marked missing');
  const hostname = fs.readFileSync('/etc/hostname', 'utf8').trim();
  // The card names the path only; the file's text (this machine's name) never reaches the page.
  if (hostname.length >= 6 && !'/etc/hostname'.includes(hostname)) assert.ok(!answer.text.includes(hostname), 'the frame shows the host name');
}));

test('"Open visual" on the first card selects v1 after a second call made v2', withLog(async () => {
  const { driver } = need(chat.app, 'a running app');
  await sendWithEnter(driver, SECOND);
  await turnDone(driver, 1);
  await until(driver, "return document.querySelector('[data-testid=\"visual-position\"]')?.textContent === 'v2 / 2'", 'the second call did not settle as v2');
  await inFrame(driver, "return document.getElementById('count')?.textContent === 'Deploys today: 43'", 'the frame does not show v2');
  assert.equal(await driver.executeScript("return !!document.querySelector('[data-testid=\"visual-back-to-latest\"]')"), false);

  // Beside the open pane the chat column is narrow, and the conversation's summary floats over the
  // transcript as a popover: it is put away to reach the first card.
  if (await driver.executeScript("return !!document.querySelector('[data-testid=\"codex-summary-popover\"]')")) {
    await (await shown(driver, 'codex-summary-toggle')).click();
    await until(driver, "return !document.querySelector('[data-testid=\"codex-summary-popover\"]')", 'the summary popover stayed open');
  }
  const buttons = await driver.findElements(By.css('[data-testid="tool-open-visual"]'));
  assert.equal(buttons.length, 2, 'each finished visualize card offers "Open visual"');
  await buttons[0].click();
  await until(driver, "return document.querySelector('[data-testid=\"visual-position\"]')?.textContent === 'v1 / 2'", 'the first card did not select v1');
  await shown(driver, 'visual-back-to-latest');
  await inFrame(driver, "return document.getElementById('count')?.textContent === 'Deploys today: 42'", 'the frame does not show v1 again');
  await saveScreenshot('visual-open-v1', { driver });
}));

test('"Save to workspace" writes the shown version under visuals/', withLog(async () => {
  const { driver } = need(chat.app, 'a running app');
  const workspace = need(state.workspace, 'the workspace');
  await more(driver, 'visual-save');
  const saved = await waitForFile(path.join(workspace, 'visuals', `${SLUG}-v1.html`));
  assert.match(saved, /Deploys today: 42/);
  assert.doesNotMatch(saved, /Deploys today: 43/);
  assert.equal(fs.existsSync(path.join(workspace, 'visuals', `${SLUG}-v2.html`)), false);
}));

test('"Pin to board" makes the pinned board with its manifest, tile and manual', withLog(async () => {
  const { driver } = need(chat.app, 'a running app');
  const workspace = need(state.workspace, 'the workspace');
  const folder = path.join(workspace, '.quorvik', 'skills', 'pinned');
  assert.equal(fs.existsSync(folder), false);
  await more(driver, 'visual-pin');
  const manifest = JSON.parse(await waitForFile(path.join(folder, 'board.json')));
  await waitForFile(path.join(folder, 'SKILL.md'));
  assert.equal(manifest.tiles.length, 1);
  const tile = manifest.tiles[0];
  assert.equal(tile.view, 'html');
  assert.equal(tile.src, `tiles/${tile.id}.html`);
  const html = fs.readFileSync(path.join(folder, tile.src), 'utf8');
  assert.match(html, /Deploys today: 42/);
  assert.match(fs.readFileSync(path.join(folder, 'SKILL.md'), 'utf8'), /name: pinned/);
  await until(driver, "return [...document.querySelectorAll('[data-testid=\"toast\"]')].some((t) => t.textContent.includes('Pinned to “Pinned pages”'))", 'no toast after pinning');
  await saveScreenshot('visual-pinned', { driver });
}));
