// Agents around a chat turn, end to end in the real app against the fake service and its
// scripted model: the explore subagent on the model fixed for it in the task models dialog, a
// conversation bound to the user's own agent through the composer's agent slot, and a reply
// holding a key rated bad, whose feedback report carries the conversation with the key masked.
//
// The tests run in order on one app session and build on each other.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { By, Key } from 'selenium-webdriver';
import {
  byTestId, currentSession, isAgentRequest, latestMarker, makeHome, pick, saveScreenshot, scriptedChat, sendWithEnter, shown,
  signIn, sleep, transcript, turnDone, until,
} from './harness.mjs';

export const tests = [];
const test = (name, fn) => tests.push([name, fn]);

const MARKERS = ['E2E-EXPLORE', 'E2E-CROSS', 'E2E-AGENT', 'E2E-REBOUND', 'E2E-KEY'];

// The models the explore subagent is fixed to in turn, each with the turn that asks it: one of
// the main model's group, then one of another group (whose prices the fake service sends with the
// account record). The main model stays the account's default.
const MAIN_MODEL = 'gpt-fake';
const EXPLORE_CHOICES = [
  { marker: 'E2E-EXPLORE', group: 'default', model: 'claude-fake', priced: false },
  { marker: 'E2E-CROSS', group: 'claude-code-max', model: 'claude-haiku-5-5', priced: true },
];
const LAST_EXPLORE = EXPLORE_CHOICES.at(-1);
const SUBAGENT_TASK = 'List the text files in the workspace and say what each one holds.';
const SUBAGENT_REPORT = 'The workspace holds one file, readme.txt, a greeting.';
const EXPLORE_ANSWER = 'The explorer looked: the workspace holds only a greeting.';

// The user's own agent, seeded in the agents document before the first launch.
const AGENT = {
  id: 'e2ereleasereviewer',
  name: 'Release reviewer',
  description: 'Reviews release notes',
  systemPrompt: 'You are the release reviewer of the E2E team. Answer every question as a numbered checklist.',
};
const AGENT_ANSWER = 'Checked: the release notes are fine.';

// An OpenAI-style key: "sk-" and more than the sixteen characters the masking rule asks for.
const KEY = 'sk-e2eFAKEkey0123456789abcdefXYZ';
const KEY_ANSWER = `Put this in your environment: OPENAI_KEY_E2E ${KEY} and restart the server.`;

// ---- The scripted model --------------------------------------------------------------------

/** The system prompt a request carries, whatever its wire format. */
function systemPrompt(record) {
  const body = record.body ?? {};
  const text = (content) =>
    typeof content === 'string' ? content : Array.isArray(content) ? content.map((part) => part?.text ?? '').join('\n') : '';
  const systemMessages = (list) =>
    (Array.isArray(list) ? list : []).filter((m) => m?.role === 'system' || m?.role === 'developer').map((m) => text(m.content));
  switch (record.format) {
    case 'responses':
      return [text(body.instructions), ...systemMessages(body.input)].join('\n');
    case 'claude':
      return text(body.system);
    case 'gemini':
      return text(body.systemInstruction?.parts);
    default:
      return systemMessages(body.messages).join('\n');
  }
}

/** The model a request names (Gemini names it in the path). */
const modelOf = (record) => record.body?.model ?? /\/models\/([^/:]+)/.exec(record.path)?.[1] ?? null;

/** The model group a request was made in: the group of the runtime key it carries. */
const groupOf = (record) => {
  const auth = String(record.headers?.authorization ?? '');
  const key = auth.toLowerCase().startsWith('bearer ') ? auth.slice(7).trim() : record.headers?.['x-api-key'] ?? record.headers?.['x-goog-api-key'];
  return chat.fake.runtimeTokens.get(String(key))?.group ?? null;
};

/** Requests of the explore subagent: its own system prompt, not the main agent's. */
const isExploreRequest = (record) => isAgentRequest(record) && systemPrompt(record).includes('code-exploration subagent');

function scriptedModel(record) {
  const raw = record.raw ?? '';
  if (!isAgentRequest(record)) return { turn: { text: 'Agents at work' } };
  if (isExploreRequest(record)) return { turn: { text: SUBAGENT_REPORT } };
  const marker = latestMarker(raw, MARKERS);
  switch (marker) {
    case 'E2E-EXPLORE':
    case 'E2E-CROSS': {
      const id = `call_${marker.toLowerCase().replaceAll('-', '_')}`;
      if (!raw.includes(id)) {
        return {
          turn: {
            toolCalls: [{
              id,
              name: 'task',
              args: { description: 'Survey the workspace', prompt: SUBAGENT_TASK, subagent_type: 'explore' },
            }],
          },
        };
      }
      return { turn: { text: EXPLORE_ANSWER } };
    }
    case 'E2E-AGENT':
    case 'E2E-REBOUND':
      return { turn: { text: AGENT_ANSWER } };
    case 'E2E-KEY':
      return { turn: { text: KEY_ANSWER } };
    default:
      return { turn: { text: 'ok' } };
  }
}

// ---- Shared state of the run ---------------------------------------------------------------

const chat = scriptedChat('agents', scriptedModel, { markers: MARKERS });
const withLog = chat.withLog;
export const cleanup = chat.cleanup;

const dataDir = () => path.join(chat.home, '.local', 'share', 'com.tarvell.quorvik');
const agentsDoc = () => JSON.parse(fs.readFileSync(path.join(dataDir(), 'agents.json'), 'utf8')).document;

const state = { workspace: null, exploreSession: null, keySession: null };

function need(value, what) {
  assert.ok(value, `an earlier step did not leave ${what}`);
  return value;
}

/** Starts a new conversation from the sidebar and waits for its empty composer. */
async function newChat(driver) {
  await (await shown(driver, 'nav-new-chat')).click();
  await until(driver, 'return !document.querySelector(\'[data-testid="message-user"]\') && !!document.querySelector(\'[data-testid="composer-input"]\')',
    'the new conversation did not open empty', 15000);
}

/**
 * Fixes the explore subagent to `model` of `group` in the task models dialog opened from the
 * header, and closes the dialog.
 */
async function fixExploreModel(driver, { group, model, priced }, screenshot) {
  await (await shown(driver, 'task-models-button')).click();
  const dialog = await shown(driver, 'task-models-dialog');
  const summary = () => driver.executeScript('return document.querySelector(\'[data-testid="task-summary-explore"]\')?.innerText ?? ""');
  assert.ok(!(await summary()).includes(`${model} · ${group}`), `explore was on ${model} before anyone chose it`);
  await (await dialog.findElement(By.css('[data-task-row="explore"] button[aria-expanded]'))).click();
  const row = await dialog.findElement(By.css('[data-task-row="explore"]'));
  // "Choose manually" starts from the main model and its group.
  const manual = await row.findElement(By.css('[role="radiogroup"] label:nth-of-type(2) input[type="radio"]'));
  if (!(await manual.isSelected())) await manual.click();
  const groupSelect = await shown(driver, By.css('[data-task-row="explore"] select'));
  if ((await groupSelect.getAttribute('value')) !== group) {
    await (await groupSelect.findElement(By.css(`option[value="${group}"]`))).click();
    await until(driver, 'return document.querySelector(\'[data-task-row="explore"] select\')?.value === arguments[0]', `the group ${group} was not taken`, 5000, group);
  }
  const option = await until(driver, `return [...document.querySelectorAll('[data-task-row="explore"] [role="option"]')]
    .find((o) => o.innerText.split('\\n')[0].trim() === arguments[0]) ?? null`, `${model} is not offered in ${group}`, 15000, model);
  if (priced) {
    // The group's prices come with the account record; every model of it shows its price chip.
    const chips = await driver.executeScript(`return [...document.querySelectorAll('[data-task-row="explore"] [role="option"]')]
      .map((o) => o.innerText.replace(/\\s+/g, ' ').trim())`);
    assert.ok(chips.length >= 2, `${group} offers ${chips.length} models`);
    for (const chip of chips) assert.doesNotMatch(chip, /Price unknown/, `a model of ${group} shows no price: ${chip}`);
  }
  await option.click();
  await until(driver, 'return document.querySelector(\'[data-testid="task-summary-explore"]\')?.innerText.includes(arguments[0])',
    `the explore row does not show ${model} · ${group}`, 10000, `${model} · ${group}`);
  await saveScreenshot(screenshot, { driver });
  await driver.actions().sendKeys(Key.ESCAPE).perform();
  await until(driver, 'return !document.querySelector(\'[data-testid="task-models-dialog"]\')', 'the task models dialog did not close', 10000);
}

/** Opens a conversation from the session list and waits for its `answers` finished answers. */
async function openConversation(driver, id, answers) {
  await (await shown(driver, `session-row-${id}`)).click();
  await until(driver, `const a = [...document.querySelectorAll('[data-testid="message-assistant"]')];
    return document.querySelector('[data-testid="chat-page"]')?.dataset.session === arguments[0]
      && a.length === arguments[1] && a.every((m) => m.dataset.status === 'done')`, `conversation ${id} did not open`, 15000, id, answers);
}

/** The agent requests of the scripted turn `marker` (its subagent's excluded). */
const turnRequests = (marker) =>
  chat.fake.provider.requests.filter((r) => isAgentRequest(r) && !isExploreRequest(r) && latestMarker(r.raw ?? '', MARKERS) === marker);

// ---- The tests -----------------------------------------------------------------------------

test('the explore subagent asks the model fixed for it in the task models dialog', withLog(async () => {
  chat.home = makeHome('agents');
  fs.mkdirSync(dataDir(), { recursive: true });
  fs.writeFileSync(path.join(dataDir(), 'agents.json'), JSON.stringify({
    document: {
      schemaVersion: 1,
      agents: [{ ...AGENT, icon: 'Bot', color: 'neutral', modelStrategy: { kind: 'current' }, skills: { all: true }, createdAt: 1, updatedAt: 1 }],
      sessionBindings: {},
      builtinOverrides: {},
    },
  }));
  const { driver } = await chat.launch();
  state.workspace = await signIn(driver);
  fs.writeFileSync(path.join(state.workspace, 'readme.txt'), 'Hello from the E2E workspace.\n');

  for (const [index, choice] of EXPLORE_CHOICES.entries()) {
    const { marker, group, model } = choice;
    await fixExploreModel(driver, choice, index === 0 ? 'agents-task-models' : `agents-task-models-${group}`);
    if (index > 0) await newChat(driver);
    const asked = chat.fake.provider.requests.length;
    await sendWithEnter(driver, `${marker}: survey the workspace with an explorer.`);
    const session = await currentSession(driver);
    if (index === 0) state.exploreSession = session;
    await turnDone(driver, 0, `the ${marker} turn did not finish`, 90000);
    const [, answer] = await transcript(driver);
    assert.deepEqual(answer.tools, [{ name: 'task', status: 'done' }]);
    assert.deepEqual(answer.text.at(-1), EXPLORE_ANSWER);

    const explore = chat.fake.provider.requests.slice(asked).filter(isExploreRequest);
    assert.ok(explore.length >= 1, `the subagent of ${marker} made no model request`);
    assert.ok(explore[0].raw.includes(SUBAGENT_TASK), 'the subagent was not given its task');
    assert.deepEqual([...new Set(explore.map(modelOf))], [model], `the subagent of ${marker} asked another model`);
    assert.deepEqual([...new Set(explore.map(groupOf))], [group], `the subagent of ${marker} asked in another group`);
    // The main agent stays on the main model and its group.
    const main = turnRequests(marker);
    assert.equal(main.length, 2, `the main turn of ${marker} made ${main.length} requests`);
    assert.deepEqual([...new Set(main.map(modelOf))], [MAIN_MODEL]);
    assert.deepEqual([...new Set(main.map(groupOf))], ['default']);
    // The subagent's report is what the main agent got back.
    assert.ok(main[1].raw.includes(SUBAGENT_REPORT), 'the report did not reach the main agent');
  }
  await saveScreenshot('agents-explore-turn', { driver });
}));

test('a conversation bound to the user\'s agent in the composer sends that agent\'s prompt', withLog(async () => {
  const { driver } = need(chat.app, 'a signed-in app');
  need(state.workspace, 'the workspace');
  // The conversation before ran as the default agent, without this prompt.
  for (const r of turnRequests('E2E-EXPLORE')) assert.ok(!systemPrompt(r).includes(AGENT.systemPrompt), 'the prompt was there unbound');

  await newChat(driver);
  await (await shown(driver, 'composer-agent')).click();
  await (await shown(driver, `composer-agent-${AGENT.id}`)).click();
  await until(driver, `return document.querySelector('[data-testid="composer-agent"] [data-agent]')?.dataset.agent === arguments[0]`,
    'the composer does not show the picked agent', 10000, AGENT.id);
  await saveScreenshot('agents-composer-slot', { driver });

  await sendWithEnter(driver, 'E2E-AGENT: review the release notes.');
  const session = await currentSession(driver);
  await turnDone(driver, 0, 'the agent turn did not finish', 90000);
  assert.deepEqual((await transcript(driver))[1].text, [AGENT_ANSWER]);

  const asked = turnRequests('E2E-AGENT');
  assert.ok(asked.length >= 1, 'the bound conversation made no agent request');
  for (const r of asked) assert.ok(systemPrompt(r).includes(AGENT.systemPrompt), `the system prompt lacks the agent's: ${systemPrompt(r).slice(0, 400)}`);
  // The binding is the conversation's, kept in the agents document.
  assert.equal(agentsDoc().sessionBindings[session], AGENT.id);
  await until(driver, `return document.querySelector('[data-testid="composer-agent"] [data-agent]')?.dataset.agent === arguments[0]`,
    'the bound conversation does not show its agent', 10000, AGENT.id);

  // A conversation that ran as the default agent is bound at once, and its next turn runs as the agent.
  const earlier = need(state.exploreSession, 'the explore conversation');
  await openConversation(driver, earlier, 1);
  await until(driver, `return document.querySelector('[data-testid="composer-agent"] [data-agent]')?.dataset.agent !== arguments[0]`,
    'the default conversation shows the other conversation\'s agent', 10000, AGENT.id);
  await (await shown(driver, 'composer-agent')).click();
  await (await shown(driver, `composer-agent-${AGENT.id}`)).click();
  const bound = Date.now() + 10000;
  while (agentsDoc().sessionBindings[earlier] !== AGENT.id && Date.now() < bound) await sleep(100);
  assert.equal(agentsDoc().sessionBindings[earlier], AGENT.id, 'picking the agent did not bind the open conversation');
  await sendWithEnter(driver, 'E2E-REBOUND: and now as the reviewer.');
  await turnDone(driver, 1, 'the rebound turn did not finish', 90000);
  const rebound = turnRequests('E2E-REBOUND');
  assert.ok(rebound.length >= 1, 'the rebound conversation made no agent request');
  for (const r of rebound) assert.ok(systemPrompt(r).includes(AGENT.systemPrompt), 'the rebound turn lacks the agent\'s prompt');
}));

/**
 * Rates the open conversation's answer bad, checks the dialog's masked preview and platform,
 * sends the report and resolves the body the fake service received.
 */
async function rateKeyReplyBad(driver, screenshot) {
  const before = chat.fake.service.feedback.length;
  await (await shown(driver, By.css('[data-testid="message-assistant"] [data-testid="message-rate-down"]'))).click();
  const dialog = await shown(driver, 'feedback');
  assert.equal(await (await dialog.findElement(byTestId('feedback-kind-bug'))).getAttribute('aria-checked'), 'true');
  await shown(driver, 'feedback-redacted');
  await (await dialog.findElement(byTestId('feedback-preview-toggle'))).click();
  const preview = await (await shown(driver, 'feedback-preview')).getText();
  assert.match(preview, /\[redacted\]/);
  assert.ok(!preview.includes('e2eFAKEkey'), 'the preview shows the key');
  assert.ok(preview.includes('restart the server'), 'the preview lost the text around the key');
  // The platform comes from the native host.
  await shown(driver, 'feedback-diag-platform');
  await until(driver, 'return document.querySelector(\'[data-testid="feedback-diag-platform"]\')?.innerText.includes("linux-x86_64")',
    'the platform diagnostic is not linux-x86_64', 15000);
  await saveScreenshot(screenshot, { driver });

  await (await dialog.findElement(byTestId('feedback-send'))).click();
  await until(driver, 'return !document.querySelector(\'[data-testid="feedback"]\')', 'the feedback dialog did not close', 15000);
  assert.equal(chat.fake.service.feedback.length, before + 1, 'the service did not receive one report');
  const { body } = chat.fake.service.feedback.at(-1);
  assert.equal(body.product, 'quorvik');
  assert.equal(body.kind, 'bug');
  assert.equal(body.rating, 'down');
  assert.equal(body.platform, 'linux-x86_64');
  assert.equal(typeof body.context, 'string');
  assert.match(body.context, /\[redacted\]/);
  assert.ok(body.context.includes('restart the server'), 'the context lost the reply');
  assert.ok(!JSON.stringify(body).includes('e2eFAKEkey'), 'the report carries the key');
  return body;
}

test('a reply holding a key rated bad sends its context masked, with the platform', withLog(async () => {
  const { driver } = need(chat.app, 'a signed-in app');
  await newChat(driver);
  await sendWithEnter(driver, 'E2E-KEY: how do I configure the key?');
  state.keySession = await currentSession(driver);
  await turnDone(driver, 0, 'the key turn did not finish', 90000);
  // The chat itself shows the reply as it came; only what leaves the device is masked.
  assert.deepEqual((await transcript(driver))[1].text, [KEY_ANSWER]);
  await rateKeyReplyBad(driver, 'agents-feedback-masked');
}));

test('in the workbench layout the header keeps the explore model and a bad rating is masked too', withLog(async () => {
  const { driver } = need(chat.app, 'a signed-in app');
  const session = need(state.keySession, 'the conversation with the key');
  await (await shown(driver, 'nav-settings')).click();
  await pick(driver, 'settings-visual-theme', 'workbench');
  await until(driver, 'return !!document.querySelector(\'[data-layout-variant="workbench"]\')', 'the workbench layout did not come', 10000);
  await openConversation(driver, session, 1);

  await (await shown(driver, 'task-models-button')).click();
  await shown(driver, 'task-models-dialog');
  await until(driver, 'return document.querySelector(\'[data-testid="task-summary-explore"]\')?.innerText.includes(arguments[0])',
    `the workbench header's dialog does not show explore on ${LAST_EXPLORE.model}`, 10000, `${LAST_EXPLORE.model} · ${LAST_EXPLORE.group}`);
  await saveScreenshot('agents-task-models-workbench', { driver });
  await driver.actions().sendKeys(Key.ESCAPE).perform();
  await until(driver, 'return !document.querySelector(\'[data-testid="task-models-dialog"]\')', 'the task models dialog did not close', 10000);

  await rateKeyReplyBad(driver, 'agents-feedback-masked-workbench');
}));
