// A board in the real app, against the fake service and its scripted model: a board folder in the
// workspace waits for the user's review, shows its data source in a tile once enabled, runs a good
// and a failing action from its dock, remembers that a failure was seen across a restart, hands a
// failed run to a new chat, and speaks outside the pane through a header widget and a glance card.
//
// The tests run in order on one app session (and one restart) and build on each other.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { isAgentRequest, saveScreenshot, scriptedChat, shown, signIn, until } from './harness.mjs';

export const tests = [];
/** The failure card's own "Fix with AI" (the run strip carries one of the same kind). */
const FLOW_FIX = By.css('[data-testid="board-flow-failure"] [data-testid="board-run-fix"]');
const test = (name, fn) => tests.push([name, fn]);

const BOARD_ID = 'release-desk';
const SOURCE_JSON = JSON.stringify({ count: 42, facts: [{ label: 'Deploys today', value: '42' }] });
const FAILURE_LINE = 'migration failed: table locked';
const BOARD = {
  title: 'Release desk',
  icon: 'rocket',
  data: { deploys: { run: ['printf', '%s', SOURCE_JSON], refresh: 'background', every: '1h' } },
  tiles: [{ id: 'today', title: 'Today', view: 'facts', data: 'deploys' }],
  actions: [
    { id: 'ping', title: 'Ping the service', icon: 'terminal', run: ['sh', '-c', 'echo pong'] },
    { id: 'migrate', title: 'Run migration', run: ['sh', '-c', `echo "${FAILURE_LINE}" >&2; exit 3`] },
  ],
  header: [{ stat: 'deploys', path: 'count', text: 'deploys {value}' }],
  glance: { show: 'always', facts: 'today', actions: ['ping'] },
};

// The board hands a failed run to the agent; the reply does not matter here.
const chat = scriptedChat('boards', (record) => ({ turn: { text: isAgentRequest(record) ? 'Looking into it.' : 'Fix' } }));
const withLog = chat.withLog;
export const cleanup = chat.cleanup;

const state = { workspace: null, signedIn: false };

function need(value, what) {
  assert.ok(value, `an earlier step did not leave ${what}`);
  return value;
}

const dataDir = () => path.join(chat.home, '.local/share/com.tarvell.quorvik');

/** The runs the board host keeps for `action`, newest first. */
function storedRuns(action) {
  const file = path.join(dataDir(), 'boards-runs.json');
  if (!fs.existsSync(file)) return [];
  const text = fs.readFileSync(file, 'utf8');
  const runs = [];
  // The store's layout is the host's business; any object with this action's id and a status is a run.
  JSON.parse(text, (key, value) => {
    if (value && typeof value === 'object' && value.action === action && typeof value.status === 'string') runs.push(value);
    return value;
  });
  return runs.sort((a, b) => (b.startedAt ?? 0) - (a.startedAt ?? 0));
}

/** Waits until the host has stored `count` finished runs of `action`; resolves them, newest first. */
async function finishedRuns(action, count, ms = 20000) {
  const deadline = Date.now() + ms;
  let runs = storedRuns(action);
  // The host writes its run history a moment after a run ends.
  while ((runs.length !== count || runs.some((r) => r.status === 'running')) && Date.now() < deadline) {
    await new Promise((r) => setTimeout(r, 200));
    runs = storedRuns(action);
  }
  assert.equal(runs.length, count, `runs of ${action}: ${JSON.stringify(runs.map((r) => r.status))}`);
  assert.ok(!runs.some((r) => r.status === 'running'), `a run of ${action} was never stored as finished`);
  return runs;
}

/** Runs the failing action, waits for its failure in the strip and on its button, opens its card. */
async function failAndOpenCard(driver) {
  await (await actionButton(driver, 'migrate')).click();
  await until(driver, `const s = [...document.querySelectorAll('[data-testid="board-pane"] [data-testid="board-run-strip"]')]
      .find((e) => e.textContent.includes('Run migration'));
    const b = document.querySelector('[data-testid="board-pane"] [data-board-action="migrate"]');
    return !!s && s.dataset.status !== 'ok' && s.dataset.status !== 'running' && b?.dataset.state === 'failed';`,
  'the failed run shows neither in the strip nor on its button', 30000);
  await (await actionButton(driver, 'migrate')).click();
  await shown(driver, 'board-flow-failure', 20000);
}

/** Opens the side pane on the boards tab. */
async function openBoardsPane(driver) {
  const deadline = Date.now() + 30000;
  while (Date.now() < deadline) {
    if (await driver.executeScript("return !!document.querySelector('[data-testid=\"board-pane\"]')")) return;
    // Right after a start the header can still move (the side pane restores beside it), and a
    // press on the chooser then misses it: pressed again until its menu shows the board entry.
    const menuOpen = await driver.executeScript("return !!document.querySelector('[data-testid=\"codex-side-pane-choose-board\"]')");
    if (!menuOpen) await (await shown(driver, 'codex-side-pane-choose')).click();
    const entry = await shown(driver, 'codex-side-pane-choose-board', 3000).catch(() => null);
    if (!entry) {
      console.log('     the side-pane chooser showed no board entry; pressing it again');
      continue;
    }
    // After a start the pane can be open on the board already while its body still loads; the
    // entry is checked then, and picking it again would close the pane.
    if ((await entry.getAttribute('aria-checked')) === 'true') await driver.actions().sendKeys(Key.ESCAPE).perform();
    else await entry.click();
    await shown(driver, 'board-pane', 30000);
    return;
  }
  assert.fail('the chooser never offered the boards pane');
}

/** The dock button of one action. */
const actionButton = (driver, id) =>
  shown(driver, By.css(`[data-testid="board-pane"] [data-testid="board-action-button"][data-board-action="${id}"]`));

/** The text of the first tile frame in the boards pane, read inside the frame. */
async function tileFrameText(driver, expected, ms = 30000) {
  const deadline = Date.now() + ms;
  let last = '';
  while (Date.now() < deadline) {
    // A frame replaced between the lookup and the switch leaves a stale handle: just another try.
    const frames = await driver.findElements(By.css('[data-testid="board-pane"] iframe')).catch(() => []);
    if (frames.length) {
      try {
        await driver.switchTo().frame(frames[0]);
        last = await driver.executeScript('return document.body ? document.body.innerText : ""');
      } catch {
        // The frame was replaced while it was read; the next look takes the new one.
      } finally {
        await driver.switchTo().defaultContent().catch(() => {});
      }
      if (last.includes(expected)) return last;
    }
    await new Promise((r) => setTimeout(r, 300));
  }
  const pane = await driver.executeScript(
    'const p = document.querySelector(\'[data-testid="board-pane"]\'); return p ? p.innerText.slice(0, 600) + " | frames: " + p.querySelectorAll("iframe").length : "no board pane"');
  assert.fail(`the tile frame never showed ${expected}; last text: ${JSON.stringify(last)}; the pane: ${pane}`);
}

test('a new board waits for review, and once enabled its tile shows the data source', withLog(async () => {
  const { driver } = await chat.launch();
  state.workspace = await signIn(driver);
  state.signedIn = true;
  const folder = path.join(state.workspace, '.quorvik', 'skills', BOARD_ID);
  fs.mkdirSync(folder, { recursive: true });
  fs.writeFileSync(path.join(folder, 'board.json'), JSON.stringify(BOARD, null, 2));
  fs.writeFileSync(path.join(folder, 'SKILL.md'), `---\nname: ${BOARD_ID}\ndescription: Deploys and migrations\n---\n# Release desk\n`);

  await openBoardsPane(driver);
  const pending = await shown(driver, 'board-trust-pending', 30000);
  assert.match(await pending.getText(), /New board — waiting for your review/);
  // Nothing of the board runs before the review: the source's value is not in any frame yet.
  assert.deepEqual(storedRuns('ping'), []);
  await saveScreenshot('boards-pending-review', { driver });

  await (await shown(driver, 'board-trust-review')).click();
  await (await shown(driver, 'board-review-enable')).click();
  await until(driver, "return !document.querySelector('[data-testid=\"board-trust-pending\"]')", 'the review banner stayed after Enable');
  const text = await tileFrameText(driver, '42');
  assert.match(text, /Deploys today/);
  // The manifest's icons: the board's on its title, an action's on its button, the bolt without one.
  const icons = await until(driver, `const pane = document.querySelector('[data-testid="board-pane"]');
    const icon = (el) => el?.querySelector('svg[data-icon]')?.dataset.icon;
    const buttons = [...(pane?.querySelectorAll('[data-testid="board-action-button"]') ?? [])];
    const of = (title) => icon(buttons.find((b) => b.textContent.includes(title)));
    const found = { board: icon(pane?.querySelector('[data-testid="board-switcher"]')), ping: of('Ping the service'), migrate: of('Run migration') };
    return found.board === 'rocket' && found.ping === 'terminal' ? found : null;`, 'the board pane does not draw the manifest icons', 15000);
  assert.deepEqual(icons, { board: 'rocket', ping: 'terminal', migrate: 'zap' });
  await saveScreenshot('boards-enabled-tile', { driver });
}));

test('the good action ends "Succeeded" in the run strip; the failing one opens the failure card', withLog(async () => {
  const { driver } = need(chat.app, 'a running app');
  await openBoardsPane(driver);

  await (await actionButton(driver, 'ping')).click();
  await until(driver, `const s = document.querySelector('[data-testid="board-pane"] [data-testid="board-run-strip"]');
    return !!s && s.dataset.status === 'ok' && s.textContent.includes('Ping the service') && s.textContent.includes('Succeeded');`,
  'the run strip did not show the good action as succeeded', 30000);
  const [ping] = await finishedRuns('ping', 1);
  assert.equal(ping.status, 'ok');
  await saveScreenshot('boards-run-succeeded', { driver });

  // The failing action runs from its button; its failure stays on the button and in the strip,
  // and the next press opens the failure card instead of running again.
  await failAndOpenCard(driver);
  const cardText = await (await shown(driver, 'board-flow-failure')).getAttribute('textContent');
  assert.match(cardText, /Run migration/);
  assert.match(cardText, new RegExp(FAILURE_LINE));
  await shown(driver, FLOW_FIX);
  await saveScreenshot('boards-failure-card', { driver });
  // One run only: opening the card did not run the action again.
  await finishedRuns('migrate', 1);

  // Escape closes the card and counts the failure as seen.
  await driver.actions().sendKeys(Key.ESCAPE).perform();
  await until(driver, "return !document.querySelector('[data-testid=\"board-flow-failure\"]')", 'Escape did not close the failure card');
  await until(driver, `return ![...document.querySelectorAll('[data-testid="board-run-strip"]')].some((s) => s.textContent.includes('Run migration'));`,
    'the dismissed failure still shows in the strip');
  const [migrate] = await finishedRuns('migrate', 1);
  assert.equal(migrate.exitCode, 3);
  assert.notEqual(migrate.status, 'ok');
}));

test('a dismissed failure stays dismissed after a restart', withLog(async () => {
  // The acknowledgement is in the board preferences on disk before the app goes.
  const prefs = path.join(dataDir(), 'boards-prefs.json');
  const [migrate] = await finishedRuns('migrate', 1);
  const deadline = Date.now() + 10000;
  while (!(fs.existsSync(prefs) && fs.readFileSync(prefs, 'utf8').includes(migrate.id)) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 200));
  assert.ok(fs.readFileSync(prefs, 'utf8').includes(migrate.id), 'the dismissal was not stored');
  await chat.stop();
  const { driver } = await chat.launch();
  await shown(driver, 'composer-input', 30000);
  await openBoardsPane(driver);
  // The board is still enabled and shows its tile: the pane is up to date when the strip is judged.
  await tileFrameText(driver, '42');
  assert.equal(await driver.executeScript("return !!document.querySelector('[data-testid=\"board-trust-pending\"]')"), false);
  const strips = await driver.executeScript("return [...document.querySelectorAll('[data-testid=\"board-run-strip\"]')].map((s) => s.textContent)");
  assert.ok(!strips.some((s) => s.includes('Run migration')), `the failure came back: ${JSON.stringify(strips)}`);
  assert.equal(await driver.executeScript("return !!document.querySelector('[data-testid=\"board-flow-failure\"]')"), false);
  await saveScreenshot('boards-after-restart', { driver });
}));

test('"Fix with AI" on a new failure starts a chat whose first message names the run', withLog(async () => {
  const { driver } = need(chat.app, 'a running app');
  await openBoardsPane(driver);
  const asked = chat.fake.provider.requests.filter(isAgentRequest).length;
  await failAndOpenCard(driver);
  // The second failure is a run of its own.
  const [run] = await finishedRuns('migrate', 2);
  await (await shown(driver, FLOW_FIX)).click();

  const deadline = Date.now() + 60000;
  let request;
  while (!request && Date.now() < deadline) {
    request = chat.fake.provider.requests.filter(isAgentRequest)[asked];
    if (!request) await new Promise((r) => setTimeout(r, 200));
  }
  assert.ok(request, 'the hand-off sent nothing to the model');
  // The model is asked with the run in the user's words: action, board, exit code and run id.
  const sent = request.raw ?? '';
  for (const part of [`run ${run.id}`, 'Run migration', 'exit 3', `(${BOARD_ID})`]) assert.ok(sent.includes(part), `the request does not name ${part}`);
  // The new chat opens with that message first.
  await until(driver, `const m = document.querySelector('[data-testid="message-user"]');
    return !!m && m.innerText.includes(arguments[0]);`, 'the new chat does not start with the hand-off', 30000, `run ${run.id}`);
  assert.equal(await driver.executeScript("return document.querySelectorAll('[data-testid=\"message-user\"]').length"), 1);
  // The handed-off failure counts as seen, and the one dismissed before the restart stays away.
  await until(driver, `return ![...document.querySelectorAll('[data-testid="board-run-strip"]')].some((s) => s.textContent.includes('Run migration'));`,
    'a failure of the handed-off action is still in the strip');
  await saveScreenshot('boards-fix-with-ai', { driver });
}));

test('the stat shows as a header widget and the board as a glance card on the empty chat', withLog(async () => {
  const { driver } = need(chat.app, 'a running app');
  await until(driver, `return [...document.querySelectorAll('[data-testid="chat-header"] [data-testid="board-widget"]')]
    .some((w) => w.textContent.includes('deploys 42'));`, 'the header shows no widget with the stat', 30000);

  await (await shown(driver, 'nav-new-chat')).click();
  const card = await shown(driver, 'board-glance-card', 30000);
  const text = await card.getAttribute('textContent');
  assert.match(text, /Release desk/);
  assert.match(text, /42/);
  await shown(driver, By.css('[data-testid="board-glance-actions"] [data-board-action="ping"]'));
  await saveScreenshot('boards-glance-card', { driver });
}));
