// Scheduled tasks end to end: the user has the AI turn system notifications on, creates a task on
// the Tasks page that runs right away, sees its run appear there as a real turn, and its
// "scheduled task done" notification reaches the desktop's notification service.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { By } from 'selenium-webdriver';
import {
  isAgentRequest, latestMarker, saveScreenshot, scriptedChat, sendWithEnter, shown, signIn, transcript, turnDone, until,
} from './harness.mjs';

export const tests = [];
const test = (name, fn) => tests.push([name, fn]);

const MARKERS = ['E2E-NOTIFY-ALWAYS', 'E2E-TASK-HELLO'];

function taskModel(record) {
  const raw = record.raw ?? '';
  if (!isAgentRequest(record)) return { turn: { text: 'Tasks' } };
  const turn = latestMarker(raw, MARKERS);
  if (turn === 'E2E-NOTIFY-ALWAYS') {
    if (!raw.includes('call_notify_always'))
      return {
        turn: {
          toolCalls: [{ id: 'call_notify_always', name: 'notification_manage', args: { action: 'set', patch: { systemMode: 'always' } } }],
        },
      };
    return { turn: { text: 'System notifications are now always on.' } };
  }
  if (turn === 'E2E-TASK-HELLO') return { turn: { text: 'Hello from the scheduled run.' } };
  return { turn: { text: 'ok' } };
}

const chat = scriptedChat('tasks', taskModel, { markers: MARKERS });
const daemons = [];
export async function cleanup() {
  for (const d of daemons) d.kill('SIGTERM');
  await chat.cleanup();
}

function gdbus(args) {
  const r = spawnSync('gdbus', ['call', '--session', ...args], { encoding: 'utf8', timeout: 10000 });
  return r.status === 0 ? r.stdout : null;
}

/** python-dbusmock's notification daemon on the test's session bus; it records every Notify call. */
async function startNotificationDaemon() {
  const child = spawn('/usr/bin/python3', ['-m', 'dbusmock', '--template', 'notification_daemon'], { stdio: 'ignore' });
  daemons.push(child);
  const deadline = Date.now() + 15000;
  while (Date.now() < deadline) {
    if (gdbus(['--dest', 'org.freedesktop.Notifications', '--object-path', '/org/freedesktop/Notifications',
      '--method', 'org.freedesktop.Notifications.GetServerInformation'])) return;
    await new Promise((r) => setTimeout(r, 200));
  }
  throw new Error('the notification daemon did not come up on the session bus');
}

const notifyCalls = () =>
  gdbus(['--dest', 'org.freedesktop.Notifications', '--object-path', '/org/freedesktop/Notifications',
    '--method', 'org.freedesktop.DBus.Mock.GetMethodCalls', 'Notify']) ?? '';

test('a task created on the Tasks page runs as a real turn, and its notification reaches the desktop', chat.withLog(async () => {
  await startNotificationDaemon();
  const { driver } = await chat.launch();
  await signIn(driver);

  // The user asks for system notifications even while the app is in view.
  await sendWithEnter(driver, 'E2E-NOTIFY-ALWAYS: always show system notifications.');
  await turnDone(driver, 0, 'the settings turn did not finish', 90000);
  const [, answer] = await transcript(driver);
  assert.deepEqual(answer.tools, [{ name: 'notification_manage', status: 'done' }]);

  const links = await driver.findElements(By.css('[data-nav="/tasks"]'));
  if (!links.length) await (await shown(driver, 'codex-nav-extensions')).click();
  await driver.wait(async () => (await driver.findElements(By.css('[data-nav="/tasks"]'))).length > 0, 10000);
  await (await driver.findElement(By.css('[data-nav="/tasks"]'))).click();
  await shown(driver, 'tasks-page');

  await (await shown(driver, 'tasks-new')).click();
  await (await shown(driver, 'tasks-form-name')).sendKeys('Say hello');
  await (await shown(driver, 'tasks-form-prompt')).sendKeys('E2E-TASK-HELLO: say hello.');
  await (await shown(driver, 'tasks-form-now')).click();
  await (await shown(driver, 'tasks-form-save')).click();

  await shown(driver, 'tasks-detail');
  await until(
    driver,
    "return [...document.querySelectorAll('[data-testid=\"tasks-run\"]')].some((e) => e.textContent.includes('succeeded'))",
    'the task’s run did not appear as succeeded',
    90000,
  );
  const run = await (await driver.findElement(By.css('[data-testid="tasks-run"]'))).getText();
  assert.match(run, /succeeded · \d+s · 0 tool calls · gpt-fake/);
  const summary = await driver.executeScript("return document.querySelector('[data-testid=\"tasks-run\"]').textContent");
  assert.match(summary, /Hello from the scheduled run\./);
  await saveScreenshot('tasks-run', { driver });

  const asked = chat.fake.provider.requests.filter((r) => isAgentRequest(r) && latestMarker(r.raw ?? '', MARKERS) === 'E2E-TASK-HELLO');
  assert.equal(asked.length, 1, 'the task did not reach the model exactly once');

  // The notification goes through the native notify command to the session bus.
  const deadline = Date.now() + 20000;
  while (!notifyCalls().includes('Scheduled task done: Say hello') && Date.now() < deadline)
    await new Promise((r) => setTimeout(r, 250));
  const calls = notifyCalls();
  assert.match(calls, /Scheduled task done: Say hello/);
  assert.match(calls, /Hello from the scheduled run\./);
}));
