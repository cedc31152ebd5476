// The terminal panel end to end: Ctrl+` opens it beside the chat, a login shell of the user runs a
// typed command, and a background run's "Open in terminal" reveals that run's output.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { By, Key } from 'selenium-webdriver';
import {
  byTestId, isAgentRequest, latestMarker, root, saveScreenshot, scriptedChat, sendWithEnter, shown, signIn, sleep, still, until,
} from './harness.mjs';

export const tests = [];
const test = (name, fn) => tests.push([name, fn]);

const MARKER = 'E2E-TERM-BG';
const BG_COMMAND = 'echo bg-$((40+2)); sleep 30';
const FINAL_ANSWER = 'The background check is running.';
const texts = JSON.parse(fs.readFileSync(path.join(root, 'web/src/locales/terminal.en-US.json'), 'utf8')).view.terminal;

function scriptedModel(record) {
  const raw = record.raw ?? '';
  if (!isAgentRequest(record)) return { turn: { text: 'Terminal check' } };
  if (latestMarker(raw, [MARKER]) !== MARKER) return { turn: { text: 'ok' } };
  if (!raw.includes('call_e2e_bg')) {
    return {
      turn: {
        toolCalls: [{ id: 'call_e2e_bg', name: 'run_background', args: { command: BG_COMMAND, description: 'bg check' } }],
      },
    };
  }
  return { turn: { text: FINAL_ANSWER } };
}

const chat = scriptedChat('terminal', scriptedModel, { markers: [MARKER] });
const withLog = chat.withLog;
export const cleanup = chat.cleanup;

const ctrlBackquote = (driver) => driver.actions().keyDown(Key.CONTROL).sendKeys('`').keyUp(Key.CONTROL).perform();
// The terminal shows in the side pane's Terminal tab where the layout has a side pane, else in the
// docked panel; both hold the same panel body.
const PANE = '[data-testid="terminal-panel-pane"], [data-testid="codex-pane-terminal"]';
const paneOpen = (driver) =>
  driver.executeScript(`const el = document.querySelector('${PANE}'); return !!el && el.getClientRects().length > 0`);

test('Ctrl+` opens the terminal panel, and a new terminal runs what is typed into it', withLog(async () => {
  const { driver } = await chat.launch();
  await signIn(driver);
  assert.equal(await paneOpen(driver), false, 'the terminal panel was open before the shortcut');
  await ctrlBackquote(driver);
  const pane = await shown(driver, By.css(PANE));
  await shown(driver, 'terminal-empty');
  // the pane slides in: a click while it moves can land beside the button
  await (await still(driver, await pane.findElement(byTestId('terminal-new')))).click();
  // the shell's prompt shows before typing, so the keys reach a reading shell
  await until(driver, `const rows = document.querySelector('[data-testid="terminal-view"] .xterm-rows');
    return !!rows && rows.innerText.trim().length > 0`, 'the new terminal never showed its prompt');
  // the widget takes the keyboard through its (invisible) input field, which it focuses itself
  await until(driver, `const input = document.querySelector('[data-testid="terminal-view"] .xterm-helper-textarea');
    return !!input && document.activeElement === input`, 'the new terminal did not take the focus', 10000);
  await driver.actions().sendKeys('echo qv-$((6*7))', Key.ENTER).perform();
  await until(driver, `const rows = document.querySelector('[data-testid="terminal-view"] .xterm-rows');
    return !!rows && rows.innerText.includes('qv-42')`, 'the terminal never showed qv-42', 20000);
  await saveScreenshot('terminal-user-shell', { driver });
  const tab = await pane.findElement(By.css('[data-testid="terminal-tab"][aria-selected="true"]'));
  assert.match(await tab.getAttribute('textContent'), new RegExp(texts.myTerminal));
  assert.match(await tab.getAttribute('data-run-id'), /^term-global-[0-9a-z]+-[0-9a-z]{4}$/);

  // the same keys close it again, also with the focus inside the terminal
  await ctrlBackquote(driver);
  await driver.wait(async () => !(await paneOpen(driver)), 5000, 'Ctrl+` did not close the terminal panel');
}));

test('"Open in terminal" on a run_background card reveals that run in the panel', withLog(async () => {
  const { driver } = chat.app;
  await sendWithEnter(driver, `${MARKER}: start the background check.`);
  const card = await shown(driver, By.css('[data-testid="tool-card"][data-tool-name="run_background"][data-tool-status="done"]'), 120000);
  await until(driver, `const a = [...document.querySelectorAll('[data-testid="message-assistant"]')].at(-1);
    return !!a && a.dataset.status === 'done'`, 'the turn did not finish', 60000);
  const asked = chat.fake.provider.requests.filter((r) => isAgentRequest(r) && latestMarker(r.raw ?? '', [MARKER]) === MARKER);
  const runId = /Started background task (bg-[0-9]+-[0-9a-z]+)/.exec(asked.at(-1)?.raw ?? '')?.[1];
  assert.ok(runId, 'the model was never told the run id');

  assert.equal(await paneOpen(driver), false, 'the panel was open before the button');
  // the pinned summary floats over the top right of the conversation; put it away, as a user would
  const toggle = await shown(driver, 'codex-summary-toggle');
  if ((await toggle.getAttribute('aria-pressed')) === 'true') await toggle.click();
  await driver.wait(async () => (await driver.findElements(byTestId('codex-pinned-summary'))).length === 0, 5000);
  await (await card.findElement(byTestId('tool-open-terminal'))).click();
  const pane = await shown(driver, By.css(PANE));
  // The pane can show a frame before its tabs do.
  const selected = By.css('[data-testid="terminal-tab"][aria-selected="true"]');
  await driver.wait(async () => (await pane.findElements(selected)).length > 0, 10000, 'the terminal pane shows no selected tab');
  const tab = await pane.findElement(selected);
  assert.equal(await tab.getAttribute('data-run-id'), runId);
  // the card did not open by the click on its button
  assert.equal(await card.findElement(By.css('.qv-tool-head')).getAttribute('aria-expanded'), 'false');
  const logText = () => driver.executeScript(`const log = document.querySelector('${PANE}')?.querySelector('[data-run-id="${runId}"]:not([data-testid="terminal-tab"])');
    return log ? [log.dataset.testid, getComputedStyle(log).display, log.textContent] : document.querySelector('${PANE}')?.textContent`);
  await until(driver, `const log = document.querySelector('${PANE}')?.querySelector('[data-run-id="${runId}"]:not([data-testid="terminal-tab"])');
    return !!log && getComputedStyle(log).display !== 'none' && log.textContent.includes('bg-42')`, 'the run\'s output never showed', 20000)
    .catch(async (error) => {
      error.stack = `${error.message}; the log view: ${JSON.stringify(await logText())}\n${error.stack}`;
      throw error;
    });
  assert.match(await (await shown(driver, 'terminal-state')).getText(), /^Running for /);
  await sleep(200);
  await saveScreenshot('terminal-background-run', { driver });
}));
