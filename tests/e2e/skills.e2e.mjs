// Skills end to end in the real app: a skill imported from a local folder on the Skills page,
// switched to manual use there, stays out of the prompt until the composer names it; named,
// it shows as a chip and the scripted model's request lists it.
//
// The tests run in order on one app session and build on each other.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import {
  isAgentRequest, latestMarker, saveScreenshot, scriptedChat, sendWithEnter, shown, signIn, until,
} from './harness.mjs';

export const tests = [];
const test = (name, fn) => tests.push([name, fn]);

const SKILL = 'release-notes';
const TITLE = 'Release notes';
const MANUAL = `---\nname: ${SKILL}\ntitle: ${TITLE}\ndescription: Writes the release notes of a version\n---\nCollect the merged changes, then write the notes.\n`;
const LISTED = `- **${SKILL}**: Writes the release notes of a version`;
const MARKERS = ['E2E-SKILL-PLAIN', 'E2E-SKILL-NAMED', 'E2E-SKILL-NOWEB'];

function scriptedModel(record) {
  if (!isAgentRequest(record)) return { turn: { text: 'Release notes' } };
  return { turn: { text: `answered ${latestMarker(record.raw ?? '', MARKERS) ?? 'other'}` } };
}

const chat = scriptedChat('skills', scriptedModel, { markers: MARKERS });
const withLog = chat.withLog;
export const cleanup = chat.cleanup;

const agentRequestsOf = (marker) =>
  chat.fake.provider.requests.filter((r) => isAgentRequest(r) && latestMarker(r.raw ?? '', MARKERS) === marker);

async function turnsDone(driver, count) {
  await until(driver, `const a = [...document.querySelectorAll('[data-testid="message-assistant"]')];
    return a.length === arguments[0] && a.every((m) => m.dataset.status === 'done')`, `turn ${count} did not finish`, 60000, count);
}

test('Skills: a skill imported from a folder is switched to manual use on the Skills page', withLog(async () => {
  const { driver } = await chat.launch();
  await signIn(driver);
  const source = path.join(chat.home, 'downloads', 'kit', SKILL);
  fs.mkdirSync(source, { recursive: true });
  fs.writeFileSync(path.join(source, 'SKILL.md'), MANUAL);
  fs.writeFileSync(path.join(source, 'collect.sh'), 'git log --oneline\n');

  if (!(await driver.findElements(By.css('[data-nav="/skills"]'))).length) await (await shown(driver, 'codex-nav-extensions')).click();
  await (await shown(driver, By.css('[data-nav="/skills"]'))).click();
  await shown(driver, 'skills-page');
  await (await shown(driver, 'skills-import')).click();
  const input = await shown(driver, 'skill-import-input');
  await input.sendKeys(path.dirname(source));
  await (await shown(driver, 'skill-import-continue')).click();
  await (await shown(driver, By.css(`[data-testid="skill-import-candidate"][data-id="${SKILL}"] [data-testid="skill-import-install"]`))).click();
  await until(driver, 'return !document.querySelector(\'[data-testid="skill-import"]\')', 'the import dialog did not close', 20000);
  const installed = path.join(chat.home, '.quorvik', 'skills', SKILL);
  assert.equal(fs.readFileSync(path.join(installed, 'collect.sh'), 'utf8'), 'git log --oneline\n');

  await (await shown(driver, By.css(`[data-testid="skills-row"][data-item="skill:${SKILL}"]`))).click();
  await (await shown(driver, 'skill-invocation-manual')).click();
  await until(driver, `const r = document.querySelector('[data-testid="skills-row"][data-item="skill:${SKILL}"]');
    return !!r && r.textContent.includes('Manual')`, 'the row did not turn manual-only', 10000);
  await saveScreenshot('skills-page', { driver });
}));

test('Skills: a manual-only skill stays out of the prompt until the composer names it; then its chip shows and the request lists it', withLog(async () => {
  const { driver } = chat.app;
  await (await shown(driver, 'nav-new-chat')).click();
  await sendWithEnter(driver, 'E2E-SKILL-PLAIN: what changed?');
  await turnsDone(driver, 1);
  const plain = agentRequestsOf('E2E-SKILL-PLAIN');
  assert.ok(plain.length >= 1, 'no request for the plain turn');
  assert.ok(!plain[0].raw.includes(LISTED), 'a manual-only skill was listed without being named');

  await (await shown(driver, 'composer-plus')).click();
  await (await shown(driver, `composer-pick-skill-${SKILL}`, 20000)).click();
  const picked = await shown(driver, 'composer-pick');
  assert.equal(await picked.getAttribute('data-kind'), 'skill');
  assert.ok((await picked.getText()).includes(TITLE));
  await sendWithEnter(driver, 'E2E-SKILL-NAMED: write the notes for v2.');
  await turnsDone(driver, 2);

  const chip = await shown(driver, By.css(`[data-testid="message-user"] [data-testid="invocation-chip"][data-kind="skill"][data-id="${SKILL}"]`));
  assert.equal(await chip.getText(), TITLE);
  const named = agentRequestsOf('E2E-SKILL-NAMED');
  assert.ok(named.length >= 1, 'no request for the named turn');
  const raw = named[0].raw;
  assert.ok(raw.includes(LISTED), 'the request does not list the named skill');
  assert.ok(raw.includes(`(skill id: ${SKILL}) to:`), 'the message does not carry the skill sentence');
  await saveScreenshot('skills-chip', { driver });

  await chip.click();
  await until(driver, `const d = document.querySelector('[data-testid="skill-detail"]');
    return !!d && d.dataset.id === arguments[0]`, "the chip did not open the skill's detail", 20000, SKILL);
}));

test('Skills: the web group switched off on the Skills page shows its own off hint, and the next turn offers no web tools', withLog(async () => {
  const { driver } = chat.app;
  const offered = (record) => record.body.tools.map((tool) => tool.function?.name ?? tool.name);
  assert.ok(offered(agentRequestsOf('E2E-SKILL-PLAIN')[0]).includes('search_web'), 'the web tools were not offered while on');

  if (!(await driver.findElements(By.css('[data-nav="/skills"]'))).length) await (await shown(driver, 'codex-nav-extensions')).click();
  await (await shown(driver, By.css('[data-nav="/skills"]'))).click();
  await (await shown(driver, By.xpath('//*[@data-testid="skills-page"]//button[@role="tab"][starts-with(normalize-space(.), "Tools")]'))).click();
  const row = await shown(driver, By.css('[data-testid="skills-row"][data-item="group:web"]'));
  await row.click();
  await (await row.findElement(By.css('[role="switch"]'))).click();
  const hint = await shown(driver, 'tool-group-off-hint');
  assert.equal(await hint.getText(), 'When off, the model has no internet access and answers from its own knowledge only');
  assert.equal((await (await shown(driver, 'tool-group-detail')).findElement(By.css('h2')).getText()).trim(), 'Web research');
  await saveScreenshot('skills-group-off', { driver });

  await (await shown(driver, 'nav-new-chat')).click();
  await sendWithEnter(driver, 'E2E-SKILL-NOWEB: what changed?');
  await until(driver, `const a = [...document.querySelectorAll('[data-testid="message-assistant"]')];
    return a.length === 1 && a[0].dataset.status === 'done'`, 'the turn did not finish', 60000);
  const noWeb = agentRequestsOf('E2E-SKILL-NOWEB');
  assert.ok(noWeb.length >= 1, 'no request for the turn');
  const names = offered(noWeb[0]);
  assert.ok(names.includes('read_file'), `the request offers ${names}`);
  for (const name of ['search_web', 'open_url', 'repo_clone']) assert.ok(!names.includes(name), `${name} is still offered`);
}));

test('Skills: importing a skill named like an installed one asks first, and a replaced one goes to the trash', withLog(async () => {
  const { driver } = chat.app;
  const installed = path.join(chat.home, '.quorvik', 'skills', SKILL);
  assert.ok(fs.existsSync(installed), 'an earlier step did not install the skill');
  fs.writeFileSync(path.join(installed, 'mine.md'), 'my own notes\n');
  const other = path.join(chat.home, 'downloads', 'other', SKILL);
  fs.mkdirSync(other, { recursive: true });
  fs.writeFileSync(path.join(other, 'SKILL.md'), MANUAL.replace('write the notes', 'write them differently'));

  const importFrom = async (folder) => {
    if (!(await driver.findElements(By.css('[data-testid="skills-page"]'))).length) {
      if (!(await driver.findElements(By.css('[data-nav="/skills"]'))).length) await (await shown(driver, 'codex-nav-extensions')).click();
      await (await shown(driver, By.css('[data-nav="/skills"]'))).click();
    }
    await (await shown(driver, 'skills-import')).click();
    await (await shown(driver, 'skill-import-input')).sendKeys(folder);
    await (await shown(driver, 'skill-import-continue')).click();
    await (await shown(driver, By.css(`[data-testid="skill-import-candidate"][data-id="${SKILL}"] [data-testid="skill-import-install"]`))).click();
    return shown(driver, 'skill-import-replace', 20000);
  };

  // Keeping mine changes nothing.
  const asked = await importFrom(path.dirname(other));
  await saveScreenshot('skills-replace-asked', { driver });
  await (await asked.findElement(By.xpath('.//button[not(@data-testid)]'))).click();
  await until(driver, 'return !document.querySelector(\'[data-testid="skill-import-replace"]\')', 'the question did not close', 10000);
  assert.equal(fs.readFileSync(path.join(installed, 'mine.md'), 'utf8'), 'my own notes\n');
  assert.equal(fs.readFileSync(path.join(installed, 'SKILL.md'), 'utf8'), MANUAL);
  await driver.executeScript("document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))");
  await until(driver, 'return !document.querySelector(\'[data-testid="skill-import"]\')', 'the import dialog did not close', 10000);

  // Replacing moves the installed folder to the trash whole.
  await (await (await importFrom(path.dirname(other))).findElement(By.css('[data-testid="skill-import-replace-confirm"]'))).click();
  await until(driver, 'return !document.querySelector(\'[data-testid="skill-import"]\')', 'the import dialog did not close', 20000);
  assert.match(fs.readFileSync(path.join(installed, 'SKILL.md'), 'utf8'), /write them differently/);
  assert.equal(fs.existsSync(path.join(installed, 'mine.md')), false);
  const trash = path.join(chat.home, '.quorvik', 'skills', '.trash');
  const kept = fs.readdirSync(trash).filter((name) => name.startsWith(`${SKILL}-`));
  assert.equal(kept.length, 1, `the trash holds ${fs.readdirSync(trash)}`);
  assert.equal(fs.readFileSync(path.join(trash, kept[0], 'mine.md'), 'utf8'), 'my own notes\n');
}));
