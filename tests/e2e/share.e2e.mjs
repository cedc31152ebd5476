// Sharing out and in. A conversation whose reply holds a key is shared from the chat header: the
// user agrees first, the service receives the masked transcript, and the poster that goes to the
// clipboard carries a QR code of the share link. A share link opened from outside the app: a second
// launch with a quorvik://share/<id> link hands it to the running app, which shows the shared skill;
// installing it writes the skill into the user's skills folder under its manual's own name and
// tells the service about the view and the install; passing it on shows its poster with the same
// link and creates nothing.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import {
  appBinary, appEnv, saveScreenshot, scriptedChat, sendWithEnter, shown, signIn, turnDone, until,
} from './harness.mjs';

export const tests = [];
const test = (name, fn) => tests.push([name, fn]);

const FAKE_KEY = 'sk-e2eFAKEkey1234567890abcdef';
const chat = scriptedChat('share', () => ({ turn: { text: `## The key\n\nUse this key: ${FAKE_KEY} and keep it safe.` } }));
export const cleanup = chat.cleanup;

const SHARE_ID = 'abc234XY';
const ESCAPING_ID = 'esc234XY';
const MANUAL = '---\nname: release-notes\ndescription: Writes release notes from the git log\n---\n# Release notes\n\nCollect the merged changes and group them.\n';

/** Runs the app a second time with `url`; that launch forwards it to the running one and exits. */
function forward(url, home) {
  return new Promise((resolve, reject) => {
    const child = spawn(appBinary, [url], { env: appEnv(home), stdio: 'ignore' });
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error('the second launch did not hand the link over and exit'));
    }, 20000);
    child.on('exit', (code) => {
      clearTimeout(timer);
      resolve(code);
    });
  });
}

let signedIn = false;

/** The running app, signed in: the tests of this file share one. */
async function app() {
  if (!chat.app) {
    await chat.launch();
    signedIn = false;
  }
  if (!signedIn) {
    await signIn(chat.app.driver);
    signedIn = true;
  }
  return chat.app;
}

test('a shared conversation is masked, and the poster on the clipboard scans to the share link', chat.withLog(async () => {
  const { driver } = await app();
  const created = () => chat.fake.service.shares.filter((s) => s.kind === 'conversation');
  await sendWithEnter(driver, 'Which key do I use?');
  await turnDone(driver, 0);

  await (await shown(driver, 'chat-header-menu')).click();
  await (await shown(driver, 'header-share')).click();
  const consent = await shown(driver, 'share-consent');
  assert.match(await consent.getText(), /What becomes public/);
  assert.match(await consent.getText(), /masked/);
  assert.equal(created().length, 0, 'nothing is created before the user agrees');
  assert.doesNotMatch(await (await shown(driver, 'share-dialog')).getText(), new RegExp(FAKE_KEY));
  await (await shown(driver, 'share-agree')).click();
  await until(driver, "return document.querySelector('[data-testid=\"share-link\"]')?.value.includes('/s/')", 'the share was not created');
  assert.equal(created().length, 1);
  const [share] = created();
  const sent = JSON.stringify(share.body);
  assert.equal(share.body.kind, 'conversation');
  assert.doesNotMatch(sent, new RegExp(FAKE_KEY));
  assert.match(sent, /\[redacted\]/);
  // The summary under the poster's title is the answer as one plain line, its markdown flattened.
  assert.equal(share.body.summary, 'The key\nUse this key: [redacted] and keep it safe.');
  const link = await driver.executeScript("return document.querySelector('[data-testid=\"share-link\"]').value");
  assert.ok(link.endsWith(`/s/${share.id}`), `the link ${link} does not name the share ${share.id}`);

  // The poster is drawn once the share exists; WeChat takes it through the clipboard.
  await until(driver, "const b = document.querySelector('[data-testid=\"share-target-wechat\"]'); return b && !b.matches(':disabled')", 'the poster was not drawn', 30000);
  await saveScreenshot('share-conversation-dialog', { driver });
  await (await shown(driver, 'share-target-wechat')).click();
  await until(driver, "return document.body.textContent.includes('Poster copied — paste it in WeChat')", 'no paste toast');
  const image = spawnSync('xclip', ['-selection', 'clipboard', '-t', 'image/png', '-o'], { timeout: 10000, maxBuffer: 64 * 1024 * 1024 });
  assert.equal(image.stdout.subarray(0, 8).toString('hex'), '89504e470d0a1a0a', image.stderr?.toString());
  const file = path.join(chat.home, 'poster.png');
  fs.writeFileSync(file, image.stdout);
  const scan = spawnSync('zbarimg', ['--raw', '-q', file], { encoding: 'utf8', timeout: 20000 });
  assert.equal(scan.status, 0, `zbarimg found no code: ${scan.stderr}`);
  assert.equal(scan.stdout.trim(), link);
  await (await shown(driver, 'share-close')).click();
}));

/**
 * Presses what opens (or agrees to) the share, waits for the dialog to create its share and draw
 * its poster, and resolves the share sent. The shares are counted before the press: the creation
 * can finish before the press is answered.
 */
async function sharedAndDrawn(driver, kind, shot, press) {
  const created = () => chat.fake.service.shares.filter((s) => s.kind === kind);
  const before = created().length;
  await press();
  await shown(driver, 'share-dialog');
  await until(driver, "return document.querySelector('[data-testid=\"share-link\"]')?.value.includes('/s/')", `the ${kind} share was not created`, 30000);
  assert.equal(created().length, before + 1);
  await until(driver, "const b = document.querySelector('[data-testid=\"share-target-wechat\"]'); return b && !b.matches(':disabled')", `the ${kind} poster was not drawn`, 30000);
  // The drawn poster is a picture of the share's kind, with something on it. The picture decodes
  // after the share targets are enabled, so wait for it before reading its size.
  await until(driver, "return (document.querySelector('[data-testid=\"share-poster\"] img')?.naturalWidth ?? 0) > 0", `the ${kind} poster picture did not load`, 15000).catch(() => undefined);
  const poster = await driver.executeScript(`
    const img = document.querySelector('[data-testid="share-poster"] img');
    return img ? { name: img.dataset.fileName || '', width: img.naturalWidth, height: img.naturalHeight, complete: img.complete, src: img.src.slice(0, 24) } : null;`);
  assert.ok(poster && poster.width > 0 && poster.height > 0, `the ${kind} poster was not drawn: ${JSON.stringify(poster)}`);
  assert.match(poster.name, new RegExp(`-${kind}-`));
  await saveScreenshot(shot, { driver });
  await (await shown(driver, 'share-close')).click();
  return created().at(-1);
}

test('the invitation and the achievement summary are shared with their posters', chat.withLog(async () => {
  const { driver } = await app();
  await (await shown(driver, 'nav-settings')).click();
  await (await shown(driver, 'settings-tab-share')).click();
  const invite = await sharedAndDrawn(driver, 'invite', 'share-invite-dialog', async () => (await shown(driver, 'share-invite')).click());
  assert.equal(invite.body.kind, 'invite');

  await (await shown(driver, 'settings-tab-usage')).click();
  await until(driver, "return !!document.querySelector('[data-testid=\"usage-share\"]:not(:disabled)')", 'the usage tab did not load its figures', 20000);
  const achievement = await sharedAndDrawn(driver, 'achievement', 'share-achievement-dialog', async () => (await shown(driver, 'usage-share')).click());
  assert.equal(achievement.body.kind, 'achievement');
  const metrics = achievement.body.payload.metrics.map((m) => m.label);
  assert.deepEqual(metrics.slice(0, 4), ['Credits used', 'Active days', 'Longest streak', 'Models tried']);
}));

test('an MCP server is shared from its detail with only the names of its variables, after consent', chat.withLog(async () => {
  const { driver } = await app();
  const SECRET = 'e2e-mcp-secret-value-4242';
  const dir = path.join(chat.home, '.quorvik');
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'mcp.json'), JSON.stringify({
    mcpServers: {
      'e2e-shared': { command: 'node', args: ['server.js', '--api-key', SECRET], env: { E2E_TOKEN: SECRET } },
    },
  }));
  if (!(await driver.findElements(By.css('[data-nav="/mcp"]'))).length) await (await shown(driver, 'codex-nav-extensions')).click();
  await (await shown(driver, By.css('[data-nav="/mcp"]'))).click();
  await (await shown(driver, By.css('[data-testid="mcp-row"][data-server="e2e-shared"] button'), 20000)).click();
  await (await shown(driver, 'mcp-share')).click();
  const created = () => chat.fake.service.shares.filter((s) => s.kind === 'mcp');
  const consent = await shown(driver, 'share-consent');
  // The flag's value and the variable's value: two placeholders; the variable goes by name.
  assert.match(await consent.getText(), /2 secret values were replaced by placeholders/);
  assert.match(await consent.getText(), /shared by name only/);
  assert.equal(created().length, 0, 'nothing is created before the user agrees');
  assert.doesNotMatch(await (await shown(driver, 'share-dialog')).getText(), new RegExp(SECRET));
  const share = await sharedAndDrawn(driver, 'mcp', 'share-mcp-dialog', async () => (await shown(driver, 'share-agree')).click());
  const sent = JSON.stringify(share.body);
  assert.doesNotMatch(sent, new RegExp(SECRET));
  assert.deepEqual(share.body.payload.env_keys, ['E2E_TOKEN']);
  assert.equal(share.body.payload.command, 'node');
  assert.equal(share.body.payload.args[1], '--api-key');
  assert.notEqual(share.body.payload.args[2], SECRET);
}));

test('a quorvik://share link opens the shared skill, which installs under its own name', chat.withLog(async () => {
  const { driver } = await app();
  const sharedSkill = (id, files) =>
    chat.fake.addShare({
      id,
      kind: 'skill',
      title: 'Release notes',
      summary: 'Notes from the log',
      author_name: 'Dana',
      views: 3,
      payload: { name: 'shared-notes', content: MANUAL, when_to_use: 'Before a release', files },
    });
  const notes = { path: 'templates/notes.md', content: '## Changes\n' };
  const shared = sharedSkill(SHARE_ID, [notes]);
  sharedSkill(ESCAPING_ID, [notes, { path: '../escape.txt', content: 'outside' }]);
  const events = () => shared.events.map((e) => e.event);
  const folder = path.join(chat.home, '.quorvik', 'skills', 'release-notes');
  const ready = "return document.querySelector('[data-testid=\"shared-item\"]')?.dataset.state === 'ready'";

  // A file path that leaves the skill's folder refuses the whole install, naming the path.
  assert.equal(await forward(`quorvik://share/${ESCAPING_ID}`, chat.home), 0);
  await shown(driver, 'shared-item', 20000);
  await until(driver, ready, 'the share did not load');
  await (await shown(driver, 'share-install-skill')).click();
  await until(driver, "return [...document.querySelectorAll('[data-testid=\"toast\"]')].some((t) => t.textContent.includes('\"../escape.txt\"'))", 'no refusal naming the path');
  assert.equal(fs.existsSync(folder), false);
  assert.equal(fs.existsSync(path.join(chat.home, '.quorvik', 'skills', 'escape.txt')), false);

  assert.equal(await forward(`quorvik://share/${SHARE_ID}`, chat.home), 0);
  // The page keeps showing the previous share until the new one is fetched; its "view" event
  // says the new record arrived.
  const deadlineView = Date.now() + 20000;
  while (!events().includes('view') && Date.now() < deadlineView) await new Promise((r) => setTimeout(r, 200));
  await until(driver, `return location.pathname.endsWith('/share/${SHARE_ID}') && document.querySelector('[data-testid="shared-item"]')?.dataset.state === 'ready'`, 'the second share did not load');
  const page = await shown(driver, 'shared-item', 20000);
  assert.match(await page.getText(), /Shared by Dana/);
  await saveScreenshot('share-skill-page', { driver });

  await (await shown(driver, 'share-install-skill')).click();
  const deadline = Date.now() + 20000;
  while (!fs.existsSync(path.join(folder, 'SKILL.md')) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 200));
  assert.match(fs.readFileSync(path.join(folder, 'SKILL.md'), 'utf8'), /name: release-notes/);
  assert.equal(fs.readFileSync(path.join(folder, 'templates', 'notes.md'), 'utf8'), '## Changes\n');
  assert.equal(fs.existsSync(path.join(chat.home, '.quorvik', 'skills', 'escape.txt')), false);
  assert.equal(fs.existsSync(path.join(chat.home, '.quorvik', 'skills', 'shared-notes')), false);
  await until(driver, "return document.querySelector('[data-testid=\"share-install-skill\"]')?.textContent === 'Update to this version'", 'the page does not show the skill as installed');
  const deadlineEvents = Date.now() + 10000;
  while (!events().includes('install') && Date.now() < deadlineEvents) await new Promise((r) => setTimeout(r, 200));
  assert.deepEqual(events(), ['view', 'install']);

  // Passing the share on: the dialog shows its poster and link and creates nothing new.
  const skillShares = () => chat.fake.service.shares.filter((s) => s.kind === 'skill').length;
  const before = skillShares();
  await (await shown(driver, 'share-reshare')).click();
  await shown(driver, 'share-dialog');
  await until(driver, `return document.querySelector('[data-testid="share-link"]')?.value.endsWith('/s/${SHARE_ID}')`, 'the dialog does not show the share\'s own link', 20000);
  await until(driver, "const b = document.querySelector('[data-testid=\"share-target-wechat\"]'); return b && !b.matches(':disabled')", 'the poster was not drawn', 30000);
  await saveScreenshot('share-skill-reshare', { driver });
  await (await shown(driver, 'share-target-wechat')).click();
  await until(driver, "return document.body.textContent.includes('Poster copied — paste it in WeChat')", 'no paste toast');
  const image = spawnSync('xclip', ['-selection', 'clipboard', '-t', 'image/png', '-o'], { timeout: 10000, maxBuffer: 64 * 1024 * 1024 });
  const file = path.join(chat.home, 'reshare.png');
  fs.writeFileSync(file, image.stdout);
  const scan = spawnSync('zbarimg', ['--raw', '-q', file], { encoding: 'utf8', timeout: 20000 });
  assert.equal(scan.status, 0, `zbarimg found no code: ${scan.stderr}`);
  assert.ok(scan.stdout.trim().endsWith(`/s/${SHARE_ID}`), `the poster's code ${scan.stdout.trim()} is not the share's link`);
  assert.equal(skillShares(), before, 'passing a share on creates no share');
  await (await shown(driver, 'share-close')).click();
}));

