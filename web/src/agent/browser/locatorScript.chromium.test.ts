// The locator library in a real Chromium (Debian's), driven through playwright-core.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import type { Page } from 'playwright-core';
import { beforeEach, describe, expect, test } from 'vitest';
import { openChromiumPages } from '../../../test/chromiumPage';

const here = (path: string) => fileURLToPath(new URL(path, import.meta.url));
const LIBRARY = readFileSync(here('./locatorScript.js'), 'utf8');
const nativeScript = (name: string) => readFileSync(here(`../../../../native/browser/scripts/${name}.js`), 'utf8');

let page: Page;
openChromiumPages((opened) => {
  page = opened;
});

/** Evaluates the library and one call, as the tool does through browser_eval. */
const lib = (call: string) => page.evaluate(`${LIBRARY}\n${call}`) as Promise<string | boolean>;
const resolve = async (locator: object) =>
  JSON.parse(String(await lib(`window.__qvLoc.resolve(${JSON.stringify(locator)})`))) as { id: number; count: number };
const idOf = (selector: string) =>
  page.evaluate((sel) => {
    const w = window as unknown as { __qvIds: WeakMap<Element, number> };
    return w.__qvIds.get(document.querySelector(sel)!);
  }, selector);
const describeSel = async (selector: string) => {
  const { id } = await resolve({ css: selector });
  return String(await lib(`window.__qvLoc.describe(${id})`));
};

const FORM = `
  <form>
    <label>E-mail <input id="email" name="email"></label>
    <label for="pw">Password</label><input id="pw" type="password">
    <input aria-label="Search" name="q">
    <input id="field123" name="code" placeholder="Code">
    <input name="otp" autocomplete="one-time-code">
    <input name="user_passwd">
    <input name="登录密码" >
    <button type="button" id="go">Sign in</button>
    <button type="button">Sign in</button>
    <div role="button" onclick="">Help</div>
    <p>Plain words here</p>
    <ul><li>One</li><li>Two</li><li>Three</li></ul>
    <span style="display:none">Hidden</span>
  </form>`;

describe('resolve', () => {
  beforeEach(async () => {
    await page.setContent(FORM);
  });

  test.each<[string, object, string, number]>([
    ['label text', { label: 'E-mail' }, '#email', 1],
    ['label for', { label: 'Password' }, '#pw', 1],
    ['aria-label', { label: 'Search' }, '[name=q]', 1],
    ['placeholder', { label: 'Code' }, '#field123', 1],
    ['role and name', { role: 'button', name: 'Help' }, '[role=button]', 1],
    ['role, name and nth', { role: 'button', name: 'Sign in', nth: 1 }, 'button:not(#go)', 2],
    ['text by substring', { text: 'words here' }, 'p', 1],
    ['css', { css: 'li', nth: 2 }, 'li:nth-child(3)', 3],
  ])('%s', async (_name, locator, selector, count) => {
    const hit = await resolve(locator);
    expect(hit.count).toBe(count);
    expect(hit.id).toBe(await idOf(selector));
  });

  test('nothing visible matches: id 0', async () => {
    expect(await resolve({ text: 'Hidden' })).toEqual({ id: 0, count: 0 });
    expect(await resolve({ label: 'Nope' })).toEqual({ id: 0, count: 0 });
  });
});

describe('describe and secret', () => {
  beforeEach(async () => {
    await page.setContent(FORM);
  });

  test.each([
    ['#email', { label: 'E-mail' }],
    // Two buttons share the name, so the stable id is the unique one.
    ['#go', { css: '#go' }],
    ['button:not(#go)', { role: 'button', name: 'Sign in', nth: 1 }],
    ['[role=button]', { role: 'button', name: 'Help' }],
  ])('%s is described as %j', async (selector, locator) => {
    expect(JSON.parse(await describeSel(selector))).toEqual(locator);
  });

  test('an element no candidate finds is not described', async () => {
    expect(await describeSel('li:nth-child(2)')).toBe('');
  });

  test('a unique label wins over role and name; an id with three digits in a row is never used', async () => {
    await page.setContent(`
      <label>Amount <input id="amount" name="amt"></label>
      <input id="x1234" name="ref">
      <input id="x1234" name="ref">
    `);
    expect(JSON.parse(await describeSel('#amount'))).toEqual({ label: 'Amount' });
    const second = await describeSel('input[name=ref]:nth-of-type(2)');
    expect(second).not.toContain('x1234');
    expect(JSON.parse(second)).toEqual({ css: 'input[name="ref"]', nth: 1 });
  });

  test.each([
    ['#pw', true],
    ['[name=user_passwd]', true],
    ['[name="登录密码"]', true],
    ['#email', false],
    ['[name=otp]', false],
    ['label[for=pw]', true],
    ['label:has(#email)', false],
  ])('secret(%s) is %s', async (selector, secret) => {
    const { id } = await resolve({ css: selector });
    expect(await lib(`window.__qvLoc.secret(${id})`)).toBe(secret);
  });

  test('autocomplete naming a password makes a field secret', async () => {
    await page.setContent('<input name="x" autocomplete="current-password">');
    const { id } = await resolve({ css: 'input' });
    expect(await lib(`window.__qvLoc.secret(${id})`)).toBe(true);
  });
});

test('extract reads text, value and attributes of the first or every match', async () => {
  await page.setContent(FORM);
  await page.fill('#email', 'ann@example.com');
  expect(JSON.parse(String(await lib('window.__qvLoc.extract({"css":"li"}, "text", true)')))).toEqual([
    'One',
    'Two',
    'Three',
  ]);
  expect(JSON.parse(String(await lib('window.__qvLoc.extract({"css":"li"}, "text", false)')))).toEqual(['One']);
  expect(JSON.parse(String(await lib('window.__qvLoc.extract({"label":"E-mail"}, "value", false)')))).toEqual([
    'ann@example.com',
  ]);
  expect(JSON.parse(String(await lib('window.__qvLoc.extract({"css":"#field123"}, "placeholder", false)')))).toEqual([
    'Code',
  ]);
});

describe('the picker', () => {
  test('swallows the picking click, reports the element and removes itself', async () => {
    await page.setContent(`<button id="b" onclick="window.clicked = (window.clicked || 0) + 1">Export</button>`);
    expect(await lib('window.__qvLoc.pick("Quorvik: click Export")')).toBe('ok');
    await page.click('#b');
    const state = (await page.evaluate('window.__qvPick')) as { state: string; id: number; role: string; name: string };
    expect(state).toMatchObject({ state: 'done', role: 'button', name: 'Export' });
    expect(state.id).toBe(await idOf('#b'));
    expect(await page.evaluate('window.clicked')).toBeUndefined();
    expect(await page.evaluate('window.__qvPickStop')).toBeNull();
    await page.click('#b');
    expect(await page.evaluate('window.clicked')).toBe(1);
  });

  test('Esc cancels', async () => {
    await page.setContent('<button>Export</button>');
    await lib('window.__qvLoc.pick("tip")');
    await page.keyboard.press('Escape');
    expect(await page.evaluate('window.__qvPick')).toEqual({ state: 'cancelled' });
  });
});

test('the library and the native snapshot share one number sequence', async () => {
  await page.setContent(
    Array.from({ length: 8 }, (_, i) => `<button id="b${i + 1}">Button ${i + 1}</button>`).join('') +
      '<p id="late">Late words</p>',
  );
  const outline = JSON.parse(
    String(await page.evaluate(`(${nativeScript('snapshot')})((${nativeScript('registry')})())`)),
  ) as { text: string };
  expect(outline.text).toContain('#e7');
  const seven = await resolve({ role: 'button', name: 'Button 7' });
  expect(seven.id).toBe(7);
  expect(await idOf('#b7')).toBe(7);
  const next = await page.evaluate('window.__qvNext');
  const late = await resolve({ text: 'Late words' });
  expect(await idOf('#late')).toBe(late.id);
  expect(late.id).toBe(Number(next) + 1);
});
