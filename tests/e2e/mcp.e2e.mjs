// MCP servers end to end in the real app: the protocol's reference server added on the MCP
// page with "Add and start", its logs, a tool switched off, a scripted turn that looks up and
// calls its echo tool after one approval, a server named from the composer's plus menu whose
// chip opens its page, a restart, and the page in both colour schemes.
//
// The tests run in order on one app session and build on each other.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import {
  byTestId, currentSession, isAgentRequest, latestMarker, pick, root, saveScreenshot, scriptedChat, sendWithEnter, shown,
  signIn, transcript, until,
} from './harness.mjs';

export const tests = [];
const test = (name, fn) => tests.push([name, fn]);

const EVERYTHING = path.join(root, 'tests/fakes/mcp/node_modules/@modelcontextprotocol/server-everything/dist/index.js');
const SERVER = 'everything';
const TURN = 'E2E-MCP: echo a greeting through the everything server.';
const ECHOED = 'hello from the e2e turn';
const ANSWER = 'The server echoed the greeting.';
const RUNNING = '^Running · (\\d+/)?\\d+ tools?$';

function scriptedModel(record) {
  const raw = record.raw ?? '';
  if (!isAgentRequest(record)) return { turn: { text: 'Echo through MCP' } };
  if (latestMarker(raw, ['E2E-MCP']) !== 'E2E-MCP') return { turn: { text: 'ok' } };
  if (!raw.includes('call_e2e_lookup')) {
    return { turn: { toolCalls: [{ id: 'call_e2e_lookup', name: 'get_mcp_tools', args: { server: SERVER, tool: 'echo' } }] } };
  }
  if (!raw.includes('call_e2e_echo')) {
    return {
      turn: {
        toolCalls: [{
          id: 'call_e2e_echo',
          name: 'call_mcp_tool',
          args: { server: SERVER, tool: 'echo', arguments: { message: ECHOED }, description: 'Echo a greeting' },
        }],
      },
    };
  }
  return { turn: { text: ANSWER } };
}

const chat = scriptedChat('mcp', scriptedModel, { markers: ['E2E-MCP'] });
const withLog = chat.withLog;
export const cleanup = chat.cleanup;
const prefsFile = () => path.join(chat.home, '.local/share/com.tarvell.quorvik/mcp-prefs.json');

async function openMcpPage(driver) {
  if (!(await driver.findElements(By.css('[data-nav="/mcp"]'))).length) await (await shown(driver, 'codex-nav-extensions')).click();
  await (await shown(driver, By.css('[data-nav="/mcp"]'))).click();
  await shown(driver, 'mcp-page');
}

/** Waits until the detail's status text matches a pattern. */
function statusMatches(driver, pattern, what, ms) {
  return until(driver, `const d = document.querySelector('[data-testid="mcp-detail"] [data-testid="mcp-status"]');
    return !!d && new RegExp(arguments[0]).test(d.textContent)`, what, ms, pattern);
}

const waitRunning = (driver, ms = 90000) => statusMatches(driver, RUNNING, 'the server never showed "Running · N tools"', ms);

async function fileSays(file, check, what, ms = 10000) {
  const end = Date.now() + ms;
  for (;;) {
    try {
      if (check(JSON.parse(fs.readFileSync(file, 'utf8')))) return;
    } catch {
      // Not written yet.
    }
    assert.ok(Date.now() < end, what);
    await new Promise((r) => setTimeout(r, 100));
  }
}

test('MCP: signs in', withLog(async () => {
  assert.ok(fs.existsSync(EVERYTHING), `${EVERYTHING} is missing (scripts/install-deps installs it)`);
  const { driver } = await chat.launch();
  await signIn(driver);
}));

test('MCP: the reference server added with "Add and start" runs, shows its logs and loses one tool', withLog(async () => {
  const { driver } = chat.app;
  await openMcpPage(driver);
  await (await shown(driver, 'mcp-add')).click();
  await (await shown(driver, By.css('[data-testid="mcp-editor"] input[aria-label="Name"]'))).sendKeys(SERVER);
  await (await shown(driver, By.css('[data-testid="mcp-editor"] input[aria-label="Command or address"]')))
    .sendKeys(`node ${EVERYTHING} stdio`);
  const save = await shown(driver, 'mcp-save');
  assert.equal(await save.getText(), 'Add and start');
  await save.click();
  await waitRunning(driver);
  const config = JSON.parse(fs.readFileSync(path.join(chat.home, '.quorvik/mcp.json'), 'utf8'));
  assert.deepEqual(config.mcpServers[SERVER], { command: 'node', args: [EVERYTHING, 'stdio'] });
  await fileSays(prefsFile(), (prefs) => prefs.trusted?.length === 1, 'the approval is not in mcp-prefs.json');

  await (await shown(driver, By.xpath('//button[normalize-space()="View logs"]'))).click();
  await shown(driver, By.xpath('//button[normalize-space()="Hide logs"]'));

  // One tool off: the status counts it, and the choice is on disk.
  const switches = await driver.findElements(By.css('[data-testid="mcp-tool-row"] [role="switch"]'));
  assert.ok(switches.length > 1);
  const last = switches[switches.length - 1];
  const label = await last.getAttribute('aria-label');
  const tool = label.replace(/ toggle$/, '');
  assert.notEqual(tool, 'echo');
  await last.click();
  await statusMatches(driver, '^Running · \\d+/\\d+ tools?$', 'the status does not count the tool switched off', 20000);
  await fileSays(prefsFile(), (prefs) => JSON.stringify(prefs.disabledTools) === JSON.stringify({ [SERVER]: [tool] }),
    'the switched-off tool is not in mcp-prefs.json');
}));

test('MCP: a turn looks up the echo tool and calls it after one approval', withLog(async () => {
  const { driver } = chat.app;
  await (await shown(driver, 'nav-new-chat')).click();
  await sendWithEnter(driver, TURN);
  const prompt = await shown(driver, 'approval-prompt', 60000);
  assert.match(await prompt.getText(), new RegExp(`${SERVER}·echo`));
  assert.match(await prompt.getText(), new RegExp(ECHOED));
  await (await prompt.findElement(byTestId('approval-once'))).click();
  await until(driver, `const a = [...document.querySelectorAll('[data-testid="message-assistant"]')];
    return a.length === 1 && a[0].dataset.status === 'done'`, 'the turn did not finish', 90000);
  const [, answer] = await transcript(driver);
  assert.deepEqual(answer.tools, [
    { name: 'get_mcp_tools', status: 'done' },
    { name: 'call_mcp_tool', status: 'done' },
  ]);
  assert.deepEqual(answer.text, [ANSWER]);
  // The echo reached the model as the tool's result, and the card shows it.
  const last = chat.fake.provider.requests.filter((r) => isAgentRequest(r) && latestMarker(r.raw, ['E2E-MCP'])).at(-1);
  assert.ok(last.raw.includes(`Echo: ${ECHOED}`), 'the model did not receive the echo');
  await (await shown(driver, By.css('[data-testid="tool-card"][data-tool-name="call_mcp_tool"] .qv-tool-head'))).click();
  await until(driver, `const c = document.querySelector('[data-testid="tool-card"][data-tool-name="call_mcp_tool"]');
    return !!c && c.innerText.includes(arguments[0])`, 'the tool card does not show the echo', 10000, `Echo: ${ECHOED}`);
  assert.ok(await currentSession(driver));
}));

test('MCP: a server named from the plus menu shows as a chip that opens its page', withLog(async () => {
  const { driver } = chat.app;
  await (await shown(driver, 'nav-new-chat')).click();
  await (await shown(driver, 'composer-plus')).click();
  await (await shown(driver, `composer-pick-mcp-${SERVER}`, 20000)).click();
  await shown(driver, 'composer-pick');
  await sendWithEnter(driver, 'Say hi through the named server.');
  await until(driver, `const a = [...document.querySelectorAll('[data-testid="message-assistant"]')];
    return a.length === 1 && a[0].dataset.status === 'done'`, 'the turn did not finish', 60000);
  const request = chat.fake.provider.requests.filter((r) => isAgentRequest(r)).at(-1);
  assert.ok(request.raw.includes(`Use the MCP server \\"${SERVER}\\" to:`) || request.raw.includes(`Use the MCP server "${SERVER}" to:`),
    'the message did not name the server');
  await (await shown(driver, By.css('[data-testid="message-user"] [data-testid="invocation-chip"][data-kind="mcp"]'))).click();
  await until(driver, `return location.hash.includes('/mcp') || location.pathname.includes('/mcp')`, 'the chip did not open the MCP page', 10000);
  await until(driver, `const d = document.querySelector('[data-testid="mcp-detail"]');
    return !!d && d.textContent.includes(arguments[0])`, "the chip did not open the server's detail", 20000, SERVER);
}));

test('MCP: Restart shows "Connecting", then the server runs again', withLog(async () => {
  const { driver } = chat.app;
  await openMcpPage(driver);
  await (await shown(driver, By.css(`[data-testid="mcp-row"][data-server="${SERVER}"] button`))).click();
  await waitRunning(driver, 30000);
  await (await shown(driver, By.xpath('//*[@data-testid="mcp-detail"]//button[normalize-space()="Restart"]'))).click();
  await statusMatches(driver, '^Connecting$', 'the restarted server never showed "Connecting"', 20000);
  await waitRunning(driver);
}));

test('MCP: the MCP page in both colour schemes', withLog(async () => {
  const { driver } = chat.app;
  for (const scheme of ['light', 'dark']) {
    await (await shown(driver, 'nav-settings')).click();
    await pick(driver, 'settings-theme', scheme);
    await until(driver, 'return document.documentElement.classList.contains("dark") === arguments[0]', `the page is not ${scheme}`, 5000, scheme === 'dark');
    await openMcpPage(driver);
    await (await shown(driver, By.css(`[data-testid="mcp-row"][data-server="${SERVER}"] button`))).click();
    await waitRunning(driver, 30000);
    const file = await saveScreenshot(`mcp-${scheme}`, { driver });
    assert.ok(fs.statSync(file).size > 1000);
  }
}));
