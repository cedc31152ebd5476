// The agent's browser tool end to end: the scripted model opens a loopback page in the managed
// Chromium (headless) with goto and clicks its button; the browser_use card shows the step row
// with its thumbnail, and "View larger" shows the stored full-size shot.
import assert from 'node:assert/strict';
import http from 'node:http';
import { By } from 'selenium-webdriver';
import { byTestId, isAgentRequest, latestMarker, saveScreenshot, scriptedChat, sendWithEnter, shown, signIn, until } from './harness.mjs';

export const tests = [];
const test = (name, fn) => tests.push([name, fn]);

const MARKER = 'E2E-BROWSER';
const PAGE = `<!doctype html><title>Counter</title>
<button onclick="document.body.insertAdjacentHTML('beforeend', '<p>Pressed once</p>')">Press me</button>`;

let page = null;
let pageUrl = '';

function scriptedModel(record) {
  const raw = record.raw ?? '';
  if (!isAgentRequest(record)) return { turn: { text: 'Browser check' } };
  if (latestMarker(raw, [MARKER]) !== MARKER) return { turn: { text: 'ok' } };
  if (!raw.includes('call_e2e_goto'))
    return { turn: { toolCalls: [{ id: 'call_e2e_goto', name: 'browser_use', args: { action: 'goto', url: pageUrl, headless: true } }] } };
  if (!raw.includes('call_e2e_click'))
    return { turn: { toolCalls: [{ id: 'call_e2e_click', name: 'browser_use', args: { action: 'click', ref: 'e1' } }] } };
  if (!raw.includes('call_e2e_close'))
    return { turn: { toolCalls: [{ id: 'call_e2e_close', name: 'browser_use', args: { action: 'close' } }] } };
  return { turn: { text: 'The button was pressed.' } };
}

const chat = scriptedChat('browser', scriptedModel, { markers: [MARKER] });
const withLog = chat.withLog;
export async function cleanup() {
  await chat.cleanup();
  await new Promise((resolve) => (page ? page.close(resolve) : resolve()));
  page = null;
}

test('browser_use opens a loopback page, clicks, and shows the step with its full shot', withLog(async () => {
  page = http.createServer((_req, res) => {
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    res.end(PAGE);
  });
  await new Promise((resolve) => page.listen(0, '127.0.0.1', resolve));
  pageUrl = `http://127.0.0.1:${page.address().port}/`;

  const { driver } = await chat.launch();
  await signIn(driver);
  await sendWithEnter(driver, `${MARKER}: press the button on the page.`);
  await until(driver, `const a = [...document.querySelectorAll('[data-testid="message-assistant"]')];
    return a.length === 1 && a[0].dataset.status === 'done'`, 'the turn did not finish', 120000);

  // What the model was told after the click: the new paragraph, as a change of the page.
  const asked = chat.fake.provider.requests.map((r) => r.raw ?? '').find((raw) => raw.includes('call_e2e_close')) ?? '';
  assert.match(asked, /Pressed once/);

  const cards = await driver.findElements(By.css('[data-testid="tool-card"][data-tool-name="browser_use"]'));
  assert.ok(cards.length >= 2, 'the browser_use cards are not shown');
  const row = await cards[1].findElement(byTestId('browser-step'));
  // The click stayed on the page: the row names its title and the one new paragraph.
  assert.equal(await (await row.findElement(byTestId('browser-step-address'))).getAttribute('textContent'), 'Counter');
  assert.match(await row.getAttribute('textContent'), /\+1 −0 changes/);
  const thumb = await row.findElement(By.css('img'));
  assert.match(await thumb.getAttribute('src'), /^data:image\/jpeg;base64,/);

  await (await row.findElement(By.css('button'))).click();
  const image = await shown(driver, By.css('[data-testid="browser-step-image"][data-hd]'), 20000);
  assert.match(await image.getAttribute('src'), /^blob:/);
  await shown(driver, 'browser-step-position');
  await saveScreenshot('browser-step-viewer', { driver });
}));
