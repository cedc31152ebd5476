import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { BrowserStepMeta } from '../../core/browser/records';
import { memoryDocBackend } from '../../model/catalog/testing/memoryDocBackend';
import type { ToolResult } from '../turn';
import type { ToolContext } from '../tools/context';
import { ScriptedApprovals, computerContext, controlledComputer } from '../../../test/computerKit';
import { FakeBrowser, settleWithTimers } from '../../../test/fakeBrowser';
import { setBrowserHeld } from './hold';
import { BrowserMemory } from './recipes';
import { runBrowserUse } from './tool';
import { TOOL_IMPLEMENTATIONS } from '../tools/implementations';
import { IMPLEMENTED_TOOLS } from '../tools/registry';

let fake: FakeBrowser;
let approvals: ScriptedApprovals;
let memory: BrowserMemory;

const FORM = {
  title: 'Sign in',
  text: 'textbox "User" #e1 =""\ntextbox "Password" #e2 =""\nbutton "Go" #e3\nheading "Welcome"',
};

beforeEach(() => {
  vi.useFakeTimers();
  setBrowserHeld(false);
  memory = new BrowserMemory(memoryDocBackend());
  fake = new FakeBrowser();
  approvals = new ScriptedApprovals();
});

afterEach(() => {
  vi.useRealTimers();
});

const settle = <T>(promise: Promise<T>) => settleWithTimers(promise, vi);

const ctx = (over: Partial<ToolContext> = {}) => {
  const context = computerContext(approvals, { availableTools: ['browser_use'], ...over });
  context.services.browserMemory = memory;
  return context;
};
const call = (args: Record<string, unknown>, over: Partial<ToolContext> = {}): Promise<ToolResult> =>
  settle(runBrowserUse(args, ctx(over)));
const stepOf = (result: ToolResult) => (result.meta as unknown as BrowserStepMeta | undefined)?.browserStep;

/** Opens the form page and takes the first snapshot, so later reports are diffs. */
async function onForm() {
  fake.running('https://shop.test/login', FORM);
  await call({ action: 'snapshot' });
}

describe('registration', () => {
  test('browser_use is implemented and offered', () => {
    expect(TOOL_IMPLEMENTATIONS.browser_use).toBe(runBrowserUse);
    expect(IMPLEMENTED_TOOLS.has('browser_use')).toBe(true);
  });
});

describe('entry checks', () => {
  test('while the page controls another computer nothing reaches the browser', async () => {
    const context = ctx();
    context.services.computer = controlledComputer();
    const result = await settle(runBrowserUse({ action: 'status' }, context));
    expect(result).toMatchObject({
      ok: false,
      error: 'browser_use',
      content: 'The browser cannot be controlled in remote-execution mode: use it in a local session.',
    });
    expect(fake.shell.calls).toHaveLength(0);
  });

  test.each([
    [
      'no status',
      () => (fake.statusFails = true),
      { action: 'click', ref: 'e1' },
      /^Could not read the browser status; this machine may not support it\.$/,
    ],
    [
      'no browser installed',
      () => (fake.status.chrome_path = ''),
      { action: 'tabs' },
      /^No Chrome \/ Edge \/ Chromium found on this machine/,
    ],
    [
      'closed browser, click',
      () => undefined,
      { action: 'click', ref: 'e1' },
      /^The browser is not running yet\. Run action="open" first/,
    ],
    ['closed browser, snapshot', () => undefined, { action: 'snapshot' }, /^The browser is not running yet\./],
    ['unknown action', () => fake.running(), { action: 'dance' }, /^Unknown action: dance\. Available: status \/ open/],
  ])('%s', async (_name, arrange, args, expected) => {
    arrange();
    const result = await call(args);
    expect(result.ok).toBe(false);
    expect(result.content).toMatch(expected);
    expect(fake.shell.callsOf('browser_open')).toHaveLength(0);
  });

  test('a call without action takes a snapshot', async () => {
    fake.running('https://shop.test/login', FORM);
    const result = await call({});
    expect(fake.shell.callsOf('browser_snapshot')).toHaveLength(1);
    expect(result.content.split('\n').slice(0, 2)).toEqual([
      'Sign in | https://shop.test/login | 3 interactive element(s) | tab T1',
      'Act on elements with click / fill / select plus the #ref. ="…" is a field\'s current value. Refs stay the same for the same element until the page navigates, and actions report what changed, so you rarely need to snapshot again.',
    ]);
    expect(result.content).toContain('button "Go" #e3');
  });

  test("goto on a closed browser opens it with the call's headless and then navigates", async () => {
    fake.pages['https://example.com/'] = { title: 'Example', text: 'link "More" #e1' };
    const result = await call({ action: 'goto', url: 'example.com/', headless: true });
    expect(fake.shell.callsOf('browser_open')[0]!.args).toEqual({ headless: true });
    expect(fake.shell.callsOf('browser_navigate')[0]!.args).toEqual({ args: { url: 'https://example.com/' } });
    expect(result.ok).toBe(true);
    expect(result.content).toBe(
      'navigated to https://example.com/\nNavigated: about:blank → https://example.com/ (title: Example)\n\n' +
        'Page after the action (Example | https://example.com/ | 1 interactive element(s)):\nlink "More" #e1',
    );
    expect(stepOf(result)).toMatchObject({
      added: 1,
      removed: 0,
      url: 'https://example.com/',
      urlBefore: 'about:blank',
    });
  });
});

describe('actions', () => {
  beforeEach(() => {
    fake.running('https://shop.test/login', FORM);
  });

  test.each<[string, Record<string, unknown>, boolean, string]>([
    ['new_tab', { action: 'new_tab', url: 'https://a.test/' }, true, 'Opened new tab T2: https://a.test/'],
    [
      'close_tab without tab',
      { action: 'close_tab' },
      false,
      'close_tab requires tab (the tab id; list them with tabs).',
    ],
    ['close_tab', { action: 'close_tab', tab: 'T1' }, true, 'closed tab T1'],
    ['goto without url', { action: 'goto' }, false, 'goto requires url.'],
    ['text', { action: 'text' }, true, 'page text'],
    ['scroll', { action: 'scroll', direction: 'down' }, true, 'scrolled; current vertical position 600'],
    [
      'key without key',
      { action: 'key' },
      false,
      'key requires key (Enter / Tab / Escape / arrow keys, etc.). To enter text use fill.',
    ],
    ['eval without expression', { action: 'eval' }, false, 'eval requires expression (a piece of JavaScript).'],
    ['fill without value', { action: 'fill', ref: 'e1' }, false, 'fill requires value (the text to enter).'],
    [
      'select without ref',
      { action: 'select', value: 'x' },
      false,
      'select requires ref (like e7). Run snapshot first to get the numbered element list.',
    ],
    [
      'click without ref',
      { action: 'click' },
      false,
      'click requires ref (like e7). Run snapshot first to get the numbered element list. For a spot that has no id (canvas, chart, a control that only shows on hover), click with x / y read off your last screenshot.',
    ],
    ['hover answers the summary alone', { action: 'hover', ref: 'e3' }, true, 'hover e3'],
    ['find without text', { action: 'find' }, false, 'find requires text (the words to look for on the page).'],
    [
      'console, empty',
      { action: 'console' },
      true,
      'No entries. Events are collected from the moment the browser opens; only the latest 200 are kept.',
    ],
    [
      'network, no match',
      { action: 'network', pattern: 'api' },
      true,
      'No entries match "api". Note that pattern is a **substring match** (not a regex), case-insensitive.',
    ],
    [
      'a native failure passes through',
      { action: 'click', ref: 'e99' },
      false,
      'element e99 not found; take a new snapshot',
    ],
  ])('%s', async (_name, args, ok, content) => {
    const result = await call(args);
    expect(result.content).toBe(content);
    expect(result.ok).toBe(ok);
    if (!ok) expect(result.error).toBe('browser_use');
  });

  test("tabs lists each tab, marking whose it is in the user's browser", async () => {
    fake.tabs.push({ id: 'T2', title: '', url: 'https://mail.test/', page: '' });
    fake.shell.on('browser_tabs', () => [
      { id: 'T1', title: 'Sign in', url: 'https://shop.test/login', mine: true },
      { id: 'T2', title: '', url: 'https://mail.test/', mine: false },
    ]);
    expect((await call({ action: 'tabs' })).content).toBe(
      '2 tab(s) (without a tab parameter, actions target the last one):\n' +
        '· T1 | Sign in | https://shop.test/login (yours)\n' +
        "· T2 | (untitled) | https://mail.test/ (the user's — act on it only if they asked)",
    );
    fake.shell.on('browser_tabs', () => []);
    expect((await call({ action: 'tabs' })).content).toBe('No tabs open. Open one with new_tab or goto.');
  });

  test('console lists its entries; eval asks for the report', async () => {
    fake.console = ['[error] boom', '[log] hi'];
    expect((await call({ action: 'console' })).content).toBe('2 entries:\n[error] boom\n[log] hi');
    fake.onEval = () => '42';
    expect((await call({ action: 'eval', expression: '6*7' })).content).toBe('42');
    expect(fake.shell.callsOf('browser_eval')[0]!.args).toEqual({ args: { expression: '6*7', report: true } });
  });

  test('find matches lines case-insensitively and caps the list at 30', async () => {
    fake.pages['https://shop.test/login'] = {
      title: 'List',
      text: Array.from({ length: 35 }, (_, i) => `link "Item ${i + 1}" #e${i + 1}`).join('\n'),
    };
    const result = await call({ action: 'find', text: '  ITEM ' });
    const lines = result.content.split('\n');
    expect(lines[0]).toBe('35 match(es) for "item" on https://shop.test/login:');
    expect(lines).toHaveLength(32);
    expect(lines[30]).toBe('link "Item 30" #e30');
    expect(lines[31]).toBe('… 5 more');
    expect(fake.shell.callsOf('browser_snapshot').at(-1)!.args).toEqual({ args: { max_chars: 400000 } });
    expect((await call({ action: 'find', text: 'nothing' })).content).toMatch(
      /^Nothing on https:\/\/shop.test\/login matches "nothing" \(searched 35 interactive elements/,
    );
  });

  test('screenshot attaches one image with the advice for its mode', async () => {
    const plain = await call({ action: 'screenshot' });
    expect(plain.images).toEqual([
      { url: 'data:image/jpeg;base64,UE5H', detail: 'high', alt: '[web page screenshot omitted]' },
    ]);
    expect(plain.content).toMatch(
      /^Screenshot taken \(1280×720, current viewport\)\. To judge page state prefer snapshot/,
    );
    const labelled = await call({ action: 'screenshot', labels: true, full_page: true });
    expect(labelled.content).toMatch(/^Screenshot taken \(1280×720, full page\)\. Boxes and eN tags mark/);
  });
});

describe('page change reports', () => {
  test('new elements are starred only above the previous largest ref; removed ones get a minus', async () => {
    await onForm();
    fake.onAct.e3 = (_call, b) => {
      b.current().text = FORM.text.replace('heading "Welcome"', 'alert "Wrong password" #e2\nlink "Reset" #e4');
    };
    const result = await call({ action: 'click', ref: 'e3' });
    expect(result.content).toBe(
      'click e3\n\n' +
        'Page after the action — changes since your last snapshot (2 added, 1 removed; * = element that just appeared; unchanged refs stay valid):\n' +
        '+ alert "Wrong password" #e2\n* link "Reset" #e4\n- heading "Welcome"',
    );
    expect(stepOf(result)).toMatchObject({ added: 2, removed: 1 });
  });

  test('a 70-line report shows 60 lines and the count of the rest', async () => {
    await onForm();
    fake.onAct.e3 = (_call, b) => {
      b.current().text = FORM.text + '\n' + Array.from({ length: 70 }, (_, i) => `row "${i}" #e${i + 10}`).join('\n');
    };
    const lines = (await call({ action: 'click', ref: 'e3' })).content.split('\n');
    expect(lines[2]).toMatch(/^Page after the action — changes since your last snapshot \(70 added, 0 removed;/);
    expect(lines.slice(3, 63).every((l) => l.startsWith('* row'))).toBe(true);
    expect(lines[63]).toBe('… 10 more line(s); take a snapshot for the full page.');
    expect(lines).toHaveLength(64);
  });

  test('a click that changes nothing twice on the same ref brings a labelled screenshot, once', async () => {
    await onForm();
    const first = await call({ action: 'click', ref: 'e3' });
    expect(first.content).toContain('Page after the action: no change in interactive elements or visible text.');
    expect(first.images).toBeUndefined();
    const second = await call({ action: 'click', ref: 'e3' });
    expect(second.content).toContain(
      'Clicking e3 twice changed nothing, so here is a screenshot with element ids drawn on it.',
    );
    expect(second.images).toHaveLength(1);
    expect(fake.shell.callsOf('browser_screenshot')[0]!.args).toEqual({ args: { labels: true } });
    const third = await call({ action: 'click', ref: 'e3' });
    expect(third.images).toBeUndefined();
  });

  test('a click in another conversation does not count toward the hint', async () => {
    await onForm();
    await call({ action: 'click', ref: 'e3' });
    const other = await call({ action: 'click', ref: 'e3' }, { sessionId: 'chat-2' });
    expect(other.images).toBeUndefined();
  });
});

describe('step records', () => {
  test('counts tagged console errors, failed requests as a word, and leaves favicon lines out', async () => {
    await onForm();
    fake.actionConsole = [
      '[ERROR] a',
      '[Assert] b',
      '[warning] c',
      '[error] GET /favicon.ico 404',
      'error without tag',
    ];
    fake.actionNetwork = [
      'FAILED net::ERR_ABORTED (req 1)',
      '404 Document https://shop.test/x',
      '200 Script https://shop.test/4040.js',
      '500 XHR https://shop.test/FAVICON.ICO',
      '2404 odd',
    ];
    const result = await call({ action: 'click', ref: 'e3' });
    expect(stepOf(result)).toEqual({
      url: 'https://shop.test/login',
      urlBefore: 'https://shop.test/login',
      title: 'Sign in',
      added: 0,
      removed: 0,
      newTabs: 0,
      errors: 2,
      failedRequests: 2,
      viewport: [1280, 720],
      shot: expect.stringMatching(/browser-shots/),
    });
    expect((result.meta as Record<string, unknown>).browserThumb).toBe('data:image/jpeg;base64,VEhVTUI=');
    expect(result.content).toContain(
      'Console during the action:\n  [ERROR] a\n  [Assert] b\n  [warning] c\nFailed requests during the action:\n  FAILED net::ERR_ABORTED (req 1)\n  404 Document https://shop.test/x',
    );
  });

  test('a fill reports what the field holds; no thumb means no thumbnail', async () => {
    await onForm();
    fake.thumb = null;
    const result = await call({ action: 'fill', ref: 'e1', text: 'ann' });
    expect(result.content.split('\n')[1]).toBe('The field now holds: "ann"');
    expect(result.meta).not.toHaveProperty('browserThumb');
  });

  test('a click at a point acts on the hit and names it', async () => {
    await onForm();
    const result = await call({ action: 'click', x: 10, y: 20 });
    expect(fake.shell.callsOf('browser_act')[0]!.args).toEqual({ args: { action: 'click', ref: 'e3', x: 20, y: 40 } });
    expect(result.content).toContain('The point is on button "Go" #e3 — act on #e3 next time instead of coordinates.');
    fake.shell.on('browser_point', () => ({ ref: 'e9', x: 1, y: 1, target: 'canvas', outside: false }));
    fake.onAct.e9 = () => 'clicked';
    expect((await call({ action: 'click', x: 1, y: 1 })).content).toContain(
      'The point is inside canvas (#e9); positions inside it only work by coordinates.',
    );
    fake.shell.on('browser_point', () => ({ ref: '', x: 1, y: 1, target: '', outside: true }));
    expect((await call({ action: 'click', x: 5, y: 6 })).content).toMatch(/^\(5, 6\) is outside the current viewport/);
  });
});

describe('batch', () => {
  beforeEach(onForm);

  test.each<[string, unknown[], string]>([
    ['empty', [], 'batch requires steps (an array of actions).'],
    [
      '21 steps',
      Array.from({ length: 21 }, () => ({ action: 'text' })),
      'batch takes at most 20 steps per call; got 21.',
    ],
    ['nested', [{ action: 'text' }, { action: 'batch', steps: [] }], 'batch cannot be nested.'],
  ])('refuses %s as a whole', async (_name, steps, content) => {
    const result = await call({ action: 'batch', steps });
    expect(result).toMatchObject({ ok: false, content });
    expect(fake.shell.callsOf('browser_text')).toHaveLength(0);
  });

  test('[fill, fill, click] runs all three and ends with one report', async () => {
    fake.onAct.e3 = (_call, b) => {
      b.current().text = FORM.text + '\nstatus "Signed in" #e5';
    };
    const before = fake.shell.callsOf('browser_snapshot').length;
    const result = await call({
      action: 'batch',
      steps: [
        { action: 'fill', ref: 'e1', value: 'ann' },
        { action: 'fill', ref: 'e2', value: 'pw' },
        { action: 'click', ref: 'e3' },
      ],
    });
    expect(result.ok).toBe(true);
    expect(fake.shell.callsOf('browser_snapshot').length - before).toBe(1);
    const lines = result.content.split('\n');
    expect(lines[0]).toBe('1. fill: fill e1');
    expect(result.content).toContain(
      '\n3. click: click e3\n\nPage after the action — changes since your last snapshot (1 added, 0 removed;',
    );
    expect(result.content.match(/Page after the action/g)).toHaveLength(1);
    expect(lines.at(-1)).toBe('* status "Signed in" #e5');
    expect(stepOf(result)).toMatchObject({ added: 1, removed: 0 });
  });

  test('steps on refs after a step that changed the tab list are skipped', async () => {
    fake.onAct.e3 = (_call, b) => {
      b.tabs.push({ id: 'T2', title: '', url: 'https://shop.test/popup', page: '' });
      return 'clicked';
    };
    const result = await call({
      action: 'batch',
      steps: [
        { action: 'click', ref: 'e3' },
        { action: 'text' },
        { action: 'click', ref: 'e1' },
        { action: 'click', x: 3, y: 4 },
      ],
    });
    expect(result.ok).toBe(true);
    expect(result.content.split('\n').slice(0, 3)).toEqual([
      '1. click: clicked',
      '2. text: page text',
      '(the page changed after step 1; 2 remaining step(s) that use refs or coordinates from the old page were skipped — take a snapshot and act on the new refs)',
    ]);
    expect(fake.shell.callsOf('browser_act')).toHaveLength(1);
  });

  test('a failing step ends the batch and names what was not run', async () => {
    const result = await call({
      action: 'batch',
      steps: [{ action: 'click', ref: 'e77' }, { action: 'text' }, { action: 'text' }],
    });
    expect(result).toMatchObject({ ok: false, error: 'browser_use' });
    expect(result.content).toBe(
      '1. click: element e77 not found; take a new snapshot\n(step 1 failed; the remaining 2 step(s) were not run)',
    );
  });

  test('ending on a reading step gives no final report', async () => {
    const result = await call({
      action: 'batch',
      steps: [{ action: 'fill', ref: 'e1', value: 'x' }, { action: 'text' }],
    });
    expect(result.content).not.toContain('Page after the action');
  });
});

describe('holds', () => {
  beforeEach(onForm);

  test('a held action waits for the user and says so; a snapshot runs during the hold', async () => {
    setBrowserHeld(true);
    const click = runBrowserUse({ action: 'click', ref: 'e3' }, ctx());
    let clicked = false;
    void click.then(() => (clicked = true));
    await vi.advanceTimersByTimeAsync(1000);
    const snap = await settle(runBrowserUse({ action: 'snapshot' }, ctx()));
    expect(snap.ok).toBe(true);
    expect(clicked).toBe(false);
    expect(fake.shell.callsOf('browser_act')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(11_000);
    setBrowserHeld(false);
    const result = await settle(click);
    expect(result.content.split('\n')[0]).toBe(
      '(Waited 12 s while the user paused you to use the browser themselves; the page may have changed since your last look.)',
    );
  });

  test('an abort during the hold answers Cancelled.', async () => {
    setBrowserHeld(true);
    const controller = new AbortController();
    const pending = runBrowserUse({ action: 'goto', url: 'a.test' }, ctx({ signal: controller.signal }));
    await vi.advanceTimersByTimeAsync(500);
    controller.abort();
    expect(await settle(pending)).toMatchObject({ ok: false, content: 'Cancelled.' });
    expect(fake.shell.callsOf('browser_navigate')).toHaveLength(0);
  });
});
