// How the conversation shows the agent's steps, end to end in the real app: a turn that reads
// three files at once is summed up as one group "Read 3 files", the account tool's daily
// check-in is titled as a step, not with the tool's internal name, and a shell command run over
// pipes (the app is started without its pseudo-terminal path) shows its output while it runs.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { isAgentRequest, latestMarker, scriptedChat, sendWithEnter, shown, signIn, turnDone, until } from './harness.mjs';

export const tests = [];
const test = (name, fn) => tests.push([name, fn]);

const READS = 'E2E-READS';
const CHECKIN = 'E2E-CHECKIN';
const SHELL = 'E2E-LIVE-SHELL';
const MARKERS = [READS, CHECKIN, SHELL];
// The second line comes long after the first, so the card is seen with only the first.
const LIVE_COMMAND = 'echo live-first; sleep 8; echo live-second';
const FILES = ['alpha.txt', 'beta.txt', 'gamma.txt'];

function stepsModel(record) {
  const raw = record.raw ?? '';
  if (!isAgentRequest(record)) return { turn: { text: 'Steps' } };
  switch (latestMarker(raw, MARKERS)) {
    case READS:
      if (!raw.includes('call_read_alpha')) {
        return {
          turn: {
            text: 'Reading the three notes.',
            toolCalls: FILES.map((file) => ({ id: `call_read_${file.split('.')[0]}`, name: 'read_file', args: { path: file } })),
          },
        };
      }
      return { turn: { text: 'All three notes are read.' } };
    case CHECKIN:
      if (!raw.includes('call_checkin')) {
        return { turn: { toolCalls: [{ id: 'call_checkin', name: 'quorvik_account', args: { section: 'checkin' } }] } };
      }
      return { turn: { text: 'Checked in.' } };
    case SHELL:
      if (!raw.includes('call_live_shell')) {
        return { turn: { toolCalls: [{ id: 'call_live_shell', name: 'run_shell', args: { command: LIVE_COMMAND } }] } };
      }
      return { turn: { text: 'The command finished.' } };
    default:
      return { turn: { text: 'ok' } };
  }
}

const chat = scriptedChat('tool-steps', stepsModel, { markers: MARKERS });
export const cleanup = chat.cleanup;

const state = { driver: null };

test('three reads of three files in one step are summed up as "Read 3 files"', chat.withLog(async () => {
  const { driver } = await chat.launch({ env: { QUORVIK_NO_PTY: '1' } });
  const folder = await signIn(driver);
  state.driver = driver;
  for (const file of FILES) fs.writeFileSync(path.join(folder, file), `the ${file} note\n`);

  await sendWithEnter(driver, `${READS}: read alpha, beta and gamma.`);
  await turnDone(driver, 0, 'the reading turn did not finish', 90000);
  const group = await shown(driver, By.css('[data-testid="message-assistant"] [data-testid="tool-group"]'));
  assert.equal((await group.findElement(By.css('[data-testid="tool-group-verb"]')).getText()).trim(), 'Read 3 files');
  // The web driver answers an empty getText for this truncating line, so it is read from the
  // element, after checking that it is shown.
  const line = await group.findElement(By.css('[data-testid="tool-group-detail-line"]'));
  assert.ok(await line.isDisplayed(), 'the group detail line is not shown');
  assert.equal((await line.getAttribute('textContent')).trim(), 'alpha.txt, beta.txt, gamma.txt');
}));

test('the account check-in step reads "Check in", never the tool\'s name', chat.withLog(async () => {
  const driver = state.driver;
  assert.ok(driver, 'an earlier step did not leave a signed-in app');
  await sendWithEnter(driver, `${CHECKIN}: check in for today.`);
  await turnDone(driver, 1, 'the check-in turn did not finish', 90000);
  const verbs = await until(driver, `const card = [...document.querySelectorAll('[data-testid="message-assistant"]')][1]
      ?.querySelector('[data-testid="tool-card"][data-tool-name="quorvik_account"]');
    return card ? card.querySelector('[data-testid="tool-verb"]').textContent : null`, 'the check-in card was not shown', 30000);
  assert.equal(verbs.trim(), 'Check in');
  const page = await driver.executeScript('return document.body.innerText');
  assert.doesNotMatch(page, /quorvik_checkin/);
}));

test('a piped shell run shows its output in the card while it runs', chat.withLog(async () => {
  const driver = state.driver;
  assert.ok(driver, 'an earlier step did not leave a signed-in app');
  await sendWithEnter(driver, `${SHELL}: run the slow command.`);
  const live = await until(driver, `const card = [...document.querySelectorAll('[data-testid="message-assistant"]')][2]
      ?.querySelector('[data-testid="tool-card"][data-tool-name="run_shell"]');
    const out = card?.querySelector('[data-testid="tool-live-output"]');
    return card && card.dataset.toolStatus === 'running' && out ? out.textContent : null`,
  'the running shell card never showed live output', 60000);
  assert.match(live, /live-first/);
  assert.doesNotMatch(live, /live-second/);
  await turnDone(driver, 2, 'the shell turn did not finish', 90000);
  const card = await shown(driver, By.css('[data-testid="tool-card"][data-tool-name="run_shell"]'));
  assert.equal(await card.getAttribute('data-tool-status'), 'done');
  assert.equal((await card.findElements(By.css('[data-testid="tool-live-output"]'))).length, 0);
  await card.findElement(By.css('.qv-tool-head')).click();
  const stdout = await shown(driver, By.css('[data-testid="tool-card"][data-tool-name="run_shell"] [data-testid="shell-stdout"]'));
  assert.match(await stdout.getText(), /live-first\s+live-second/);
}));
