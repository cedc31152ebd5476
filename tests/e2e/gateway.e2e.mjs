// The user's own model gateways end to end in the real app: a fresh HOME signs in to the fake
// service; through the settings the user adds one gateway per wire format (OpenAI chat
// completions, Responses, Claude messages, Gemini), each a loopback fake provider with its own
// scripted answers; picks the gateway's model in the composer and sends. The turn reads a file,
// edits it and answers with a list and a code block. After a restart the conversations are listed
// with the same answers and the last gateway model is still the one picked.
//
// The tests run in order on one app session (and one restart) and build on each other.
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { isDeepStrictEqual } from 'node:util';
import { startModelProvider } from '../fakes/model-provider/server.mjs';
import { byTestId, currentSession, pick, saveScreenshot, scriptedChat, sendWithEnter, shown, signIn, sleep, transcript, turnDone, until } from './harness.mjs';

export const tests = [];
const test = (name, fn) => tests.push([name, fn]);

// ---- The four gateways -----------------------------------------------------------------------

/**
 * One gateway per wire format. The relay ones answer the relay status page, which gives them the
 * Claude and Gemini endpoints; each model answers only its own format, so the probe settles on it.
 */
const GATEWAYS = [
  { format: 'openai', model: 'qwen-gw-chat', relay: false, name: 'Chat relay', path: /\/v1\/chat\/completions$/ },
  { format: 'responses', model: 'gpt-gw-responses', relay: false, name: 'Responses relay', path: /\/v1\/responses$/ },
  { format: 'claude', model: 'claude-gw-messages', relay: true, name: 'Claude relay', path: /\/v1\/messages$/ },
  { format: 'gemini', model: 'gemini-gw-content', relay: true, name: 'Gemini relay', path: /\/v1beta\/models\/gemini-gw-content:streamGenerateContent$/ },
].map((g) => ({
  ...g,
  key: `sk-gw-${g.format}-${randomBytes(12).toString('hex')}`,
  file: `notes-${g.format}.txt`,
  marker: `GW-${g.format.toUpperCase()}`,
  readId: `call_${g.format}_read`,
  editId: `call_${g.format}_edit`,
}));

const ORIGINAL = 'Gateway notes\ncolour: red\n';
const EDITED = 'Gateway notes\ncolour: blue\n';
const CODE = "const colour = 'blue';";
const answerOf = (g) => `Done through **${g.name}**: the colour is blue now.\n\n- read ${g.file}\n- edited ${g.file}\n\n\`\`\`js\n${CODE}\n\`\`\`\n`;

const toolNames = (body) => JSON.stringify(body?.tools ?? []);

/** Whether the request returns the result of the call `id`, in the form of the gateway's format. */
function returnsResult(format, body, id) {
  switch (format) {
    case 'openai':
      return (body.messages ?? []).some((m) => m.role === 'tool' && m.tool_call_id === id);
    case 'responses':
      return (Array.isArray(body.input) ? body.input : []).some((item) => item.type === 'function_call_output' && item.call_id === id);
    case 'claude':
      return (body.messages ?? []).some((m) => Array.isArray(m.content) && m.content.some((c) => c.type === 'tool_result' && c.tool_use_id === id));
    default:
      return (body.contents ?? []).some((c) => (c.parts ?? []).some((p) => p.functionResponse?.id === id && p.functionResponse?.name));
  }
}

/** The gateway's scripted upstream: discovery pages, probe answers and the agent turn. */
function gatewayScript(g) {
  return (record) => {
    const json = (status, value) => ({ status, json: value });
    // The relay's keyless pages: its status (plain gateways have none), no prices, no groups.
    if (record.path.startsWith('/api/')) {
      return g.relay && record.path === '/api/status'
        ? json(200, { success: true, message: '', data: { version: 'v0.1.0', system_name: g.name } })
        : json(404, { error: { message: 'Not Found' } });
    }
    if (record.headers.authorization !== `Bearer ${g.key}`) return json(401, { error: { message: 'invalid token' } });
    if (record.method === 'GET' && record.path === '/v1/models') return json(200, { object: 'list', data: [{ id: g.model, object: 'model' }] });
    if (!record.format) return json(404, { error: { message: 'Not Found' } });
    if (record.format !== g.format || record.body?.model && record.body.model !== g.model) {
      return json(400, { error: { message: `model ${g.model} does not support the ${record.format} format` } });
    }
    const tools = toolNames(record.body);
    if (tools.includes('"read_file"')) {
      if (!returnsResult(g.format, record.body, g.readId)) {
        return { turn: { text: `Reading ${g.file} first.`, toolCalls: [{ id: g.readId, name: 'read_file', args: { path: g.file } }] } };
      }
      if (!returnsResult(g.format, record.body, g.editId)) {
        return { turn: { toolCalls: [{ id: g.editId, name: 'edit', args: { path: g.file, old_string: 'colour: red', new_string: 'colour: blue' } }] } };
      }
      return { turn: { text: answerOf(g), pieces: 6 } };
    }
    // The capability probe's tool test, until its round trip returns the result.
    if (tools.includes('"get_weather"') && !record.raw.includes('temp_c')) {
      return { turn: { toolCalls: [{ id: `call_${g.format}_probe`, name: 'get_weather', args: { city: 'Shanghai' } }] } };
    }
    return { turn: { text: 'ok' } };
  };
}

// ---- Shared state of the run -----------------------------------------------------------------

const rig = scriptedChat('gateway', () => ({ turn: { text: 'Gateway chat' } }), { markers: GATEWAYS.map((g) => g.marker) });
const state = { workspace: null, providers: new Map(), sessions: new Map(), transcripts: new Map() };

async function providerOf(g) {
  if (!state.providers.has(g.format)) {
    const provider = await startModelProvider();
    provider.enqueue(...Array.from({ length: 300 }, () => ({ respond: gatewayScript(g) })));
    state.providers.set(g.format, provider);
  }
  return state.providers.get(g.format);
}

export async function cleanup() {
  for (const provider of state.providers.values()) await provider.close();
  state.providers.clear();
  await rig.cleanup();
}

function need(value, what) {
  assert.ok(value, `an earlier step did not leave ${what}`);
  return value;
}

/** The value of the option `model` under the optgroup named `groupName` of a select. */
const optionUnder = (driver, selectTestId, groupName, model, what, ms = 30000) =>
  until(driver, `const group = [...document.querySelectorAll('[data-testid="' + arguments[0] + '"] optgroup')].find((g) => g.label === arguments[1]);
    const option = group && [...group.querySelectorAll('option')].find((o) => o.textContent.trim() === arguments[2]);
    return option ? option.value : null`, what, ms, selectTestId, groupName, model);

/** Every regular file under `dir` that holds `needle`. */
function filesHolding(dir, needle) {
  const found = [];
  const bytes = Buffer.from(needle);
  const walk = (folder) => {
    for (const entry of fs.readdirSync(folder, { withFileTypes: true })) {
      const full = path.join(folder, entry.name);
      if (entry.isDirectory()) walk(full);
      else if (entry.isFile() && fs.readFileSync(full).includes(bytes)) found.push(full);
    }
  };
  walk(dir);
  return found;
}

// ---- The tests -------------------------------------------------------------------------------

test('a fresh HOME signs in to the service', rig.withLog(async () => {
  const { driver } = await rig.launch();
  state.workspace = await signIn(driver);
  for (const g of GATEWAYS) fs.writeFileSync(path.join(state.workspace, g.file), ORIGINAL);
}));

for (const g of GATEWAYS) {
  test(`a gateway speaking ${g.format}: added in the settings, picked in the composer, a whole turn through it`, rig.withLog(async () => {
    const { driver } = need(rig.app, 'a signed-in app');
    const workspace = need(state.workspace, 'the workspace');
    const provider = await providerOf(g);

    // Settings → Connections: add the gateway.
    await (await shown(driver, 'nav-settings')).click();
    await (await shown(driver, 'settings-tab-connections')).click();
    await (await shown(driver, 'gateway-add')).click();
    await (await shown(driver, 'gateway-url')).sendKeys(provider.url);
    await (await shown(driver, 'gateway-key')).sendKeys(g.key);
    await (await shown(driver, 'gateway-name')).sendKeys(g.name);
    await (await shown(driver, 'gateway-save')).click();
    await until(driver, `return [...document.querySelectorAll('[data-testid^="gateway-row-"]')].some((r) => r.innerText.includes(arguments[0]))`,
      `no row for ${g.name}`, 30000, g.name);

    // Its model is offered once its first probe is done; the probe settled on the gateway's format.
    await (await shown(driver, 'nav-new-chat')).click();
    const value = await optionUnder(driver, 'model-picker', g.name, g.model, `the picker does not offer ${g.model} under ${g.name}`);
    await pick(driver, 'model-picker', value);

    const before = provider.requests.length;
    await sendWithEnter(driver, `${g.marker}: make the colour in ${g.file} blue.`);
    const sessionId = await currentSession(driver);
    state.sessions.set(g.format, sessionId);
    await turnDone(driver, 0, `the ${g.format} turn did not finish`);

    // The answer renders: bold text, list items, a code block (not their markdown source).
    const rendered = await until(driver, `const segments = [...document.querySelectorAll('[data-testid="message-assistant"] [data-testid="answer-segment"]')];
      const all = segments.flatMap((s) => [...s.querySelectorAll('*')]);
      const items = all.filter((e) => e.tagName === 'LI').map((li) => li.textContent.trim());
      const code = all.filter((e) => (e.tagName === 'PRE' || e.tagName === 'CODE') && e.textContent.includes(arguments[0])).map((e) => e.tagName);
      const bold = all.filter((e) => e.textContent === arguments[1] && Number(getComputedStyle(e).fontWeight) >= 600).length;
      const source = segments.some((s) => s.innerText.includes('**') || s.innerText.includes('\u0060\u0060\u0060'));
      return items.length && code.length && bold && !source ? { items, code } : null`, 'the answer\'s bold text, list and code block did not render', 30000, CODE, g.name);
    assert.deepEqual(rendered.items, [`read ${g.file}`, `edited ${g.file}`]);
    const [, answer] = await transcript(driver);
    assert.deepEqual(answer.tools, [{ name: 'read_file', status: 'done' }, { name: 'edit', status: 'done' }]);
    assert.equal(fs.readFileSync(path.join(workspace, g.file), 'utf8'), EDITED);

    // The gateway's log: three streamed calls in its format, each carrying the key in the bearer
    // header the relay's auth style names, the tool results in the format's own form.
    const turn = provider.requests.slice(before).filter((r) => toolNames(r.body).includes('"read_file"'));
    assert.equal(turn.length, 3, `the turn made ${turn.length} calls through ${g.name}`);
    for (const r of turn) {
      assert.match(r.path, g.path);
      assert.equal(r.format, g.format);
      assert.equal(r.stream, true, `${r.path} was not streamed`);
      assert.equal(r.headers.authorization, `Bearer ${g.key}`);
      assert.equal(r.headers['x-api-key'], undefined);
      assert.equal(r.headers['x-goog-api-key'], undefined);
      assert.ok(!Object.keys(r.headers).some((h) => h.startsWith('x-qv-')), 'a pseudo header reached the gateway');
    }
    assert.deepEqual(turn.map((r) => [returnsResult(g.format, r.body, g.readId), returnsResult(g.format, r.body, g.editId)]), [[false, false], [true, false], [true, true]]);
    if (g.format === 'claude') assert.equal(turn[0].headers['anthropic-version'], '2023-06-01');
    // Nothing of this turn went to the service's own model.
    assert.ok(!rig.fake.provider.requests.some((r) => (r.raw ?? '').includes(g.marker) && toolNames(r.body).includes('"read_file"')), 'the turn reached the service');

    await saveScreenshot(`gateway-${g.format}`, { driver });
    state.transcripts.set(g.format, await transcript(driver));
  }));
}

test('no gateway key is in any file under HOME', rig.withLog(async () => {
  const home = need(rig.home, 'the HOME of the app');
  need(state.transcripts.size === GATEWAYS.length, 'a turn through every gateway');
  for (const g of GATEWAYS) assert.deepEqual(filesHolding(home, g.key), [], `the ${g.format} key is stored in the clear`);
}));

test('after a restart the conversations are listed with the same answers and the gateway model is still picked', rig.withLog(async () => {
  need(state.transcripts.size === GATEWAYS.length, 'a turn through every gateway');
  await rig.stop();
  const { driver } = await rig.launch();
  const last = GATEWAYS[GATEWAYS.length - 1];
  const value = await optionUnder(driver, 'model-picker', last.name, last.model, `after the restart the picker does not offer ${last.model}`);
  await until(driver, 'return document.querySelector(\'[data-testid="model-picker"]\')?.value === arguments[0]', `after the restart ${last.model} is not the picked model`, 30000, value);
  for (const g of GATEWAYS) {
    const row = await shown(driver, `session-row-${state.sessions.get(g.format)}`, 30000);
    await row.click();
    await turnDone(driver, 0, `the ${g.format} conversation did not open`);
    // The answer of the conversation shown before the click may still be on the page, and a
    // stored answer is rendered after it is mounted: wait for this conversation's rendering.
    const want = state.transcripts.get(g.format);
    let got = await transcript(driver);
    for (const end = Date.now() + 30000; !isDeepStrictEqual(got, want) && Date.now() < end; got = await transcript(driver)) await sleep(200);
    assert.deepEqual(got, want);
  }
  assert.equal(await (await shown(driver, byTestId('model-picker'))).getAttribute('value'), value);
}));
