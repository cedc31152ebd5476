import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { memoryDocBackend } from '../../model/catalog/testing/memoryDocBackend';
import type { ToolResult } from '../turn';
import type { ToolContext } from '../tools/context';
import { ScriptedApprovals, computerContext } from '../../../test/computerKit';
import { FakeBrowser, settleWithTimers } from '../../../test/fakeBrowser';
import { setBrowserHeld } from './hold';
import { BrowserMemory } from './recipes';
import { runBrowserUse } from './tool';

let fake: FakeBrowser;
let approvals: ScriptedApprovals;
let store: ReturnType<typeof memoryDocBackend>;
let memory: BrowserMemory;
/** The page's locator library as the fake answers it: ref number → locator and secret flag. */
let described: Record<number, { d: unknown; s: boolean }>;
/** Locator JSON → ref number the library resolves it to (absent: no match). */
let resolves: Record<string, number>;
let pick: unknown;

const LOGIN = {
  title: 'Sign in',
  text: 'textbox "User" #e1 =""\ntextbox "Password" #e2 =""\nbutton "Sign in" #e3',
};

beforeEach(() => {
  vi.useFakeTimers();
  setBrowserHeld(false);
  store = memoryDocBackend();
  memory = new BrowserMemory(store);
  fake = new FakeBrowser();
  approvals = new ScriptedApprovals();
  described = {
    1: { d: { label: 'User' }, s: false },
    2: { d: { label: 'Password' }, s: true },
    3: { d: { role: 'button', name: 'Sign in' }, s: false },
  };
  resolves = { '{"label":"User"}': 1, '{"label":"Password"}': 2, '{"role":"button","name":"Sign in"}': 3 };
  pick = { state: 'waiting' };
  fake.onEval = (expression) => {
    const call = expression.split('\n').at(-1)!;
    let m = /describe\((\d+)\), s: window\.__qvLoc\.secret\(\d+\)\}\)$/.exec(call);
    if (m) {
      const hit = described[Number(m[1])];
      return JSON.stringify({ d: hit ? JSON.stringify(hit.d) : '', s: hit?.s ?? false });
    }
    m = /^window\.__qvLoc\.resolve\((.*)\)$/.exec(call);
    if (m) {
      const id = resolves[m[1]!];
      return JSON.stringify(id ? { id, count: 1 } : { id: 0, count: 0 });
    }
    m = /^window\.__qvLoc\.extract\((.*), "(\w+)", (true|false)\)$/.exec(call);
    if (m) return JSON.stringify(m[3] === 'true' ? ['a', 'b'] : ['a']);
    if (call.startsWith('window.__qvLoc.pick(')) return 'ok';
    if (expression.includes('__qvPick ||')) return JSON.stringify(pick);
    if (expression === 'location.href') return fake.tabs.at(-1)?.url ?? '';
    return 'undefined';
  };
});

afterEach(() => {
  vi.useRealTimers();
});

const call = (args: Record<string, unknown>, over: Partial<ToolContext> = {}): Promise<ToolResult> =>
  settleWithTimers(runBrowserUse(args, browserContext(over)), vi);

function browserContext(over: Partial<ToolContext>): ToolContext {
  const context = computerContext(approvals, { availableTools: ['browser_use'], ...over });
  context.services.browserMemory = memory;
  return context;
}

/** Signs in by hand on shop.test, so the steps are recorded. */
async function signInByHand() {
  fake.pages['https://shop.test/login'] = { ...LOGIN };
  await call({ action: 'goto', url: 'shop.test/login' });
  await call({ action: 'fill', ref: 'e1', value: 'ann' });
  await call({ action: 'fill', ref: 'e2', value: 's3cret' });
  await call({ action: 'click', ref: 'e3' });
}

const saved = () => store.value as Record<string, Record<string, { params: string[]; steps: unknown[] }>>;

describe('save_recipe', () => {
  test.each<[Record<string, unknown>, RegExp]>([
    [{ name: 'has space', description: 'd' }, /^save_recipe requires name: 1–40 letters, digits/],
    [{ name: 'x'.repeat(41), description: 'd' }, /^save_recipe requires name/],
    [{ name: 'ok', description: '  ' }, /^save_recipe requires description: one sentence/],
    [{ name: 'ok', description: 'd', url: 'mailto:x' }, /^Could not tell which site this recipe belongs to/],
    [
      { name: 'ok', description: 'd', url: 'shop.test', steps: [{ action: 'click', ref: 'e3' }] },
      /^Recipe steps must use target locators, not #refs/,
    ],
    [{ name: 'ok', description: 'd', url: 'other.test' }, /^Nothing recorded on other\.test in this session\./],
  ])('%j is refused', async (args, expected) => {
    fake.running();
    const result = await call({ action: 'save_recipe', ...args });
    expect(result.ok).toBe(false);
    expect(result.content).toMatch(expected);
    expect(store.writes).toBe(0);
  });

  test('saves what was just done, with the password as a param, under the current host', async () => {
    await signInByHand();
    const result = await call({ action: 'save_recipe', name: '登录_1', description: 'Signs in.' });
    expect(result.content).toBe(
      [
        'Saved recipe "登录_1" for shop.test (4 step(s), params: password):',
        '  1. goto https://shop.test/login',
        '  2. fill field "User" = "ann"',
        '  3. fill field "Password" = "{{password}}"',
        '  4. click button "Sign in"',
        'Check the steps: if any of them were exploration or a detour, save again with explicit steps (same name overwrites). Literal values were kept as typed; to make one a parameter, save explicit steps with "{{param_name}}" in its place.',
        'Next time: action="run", recipe="登录_1", params={"password": …}.',
      ].join('\n'),
    );
    expect(JSON.stringify(saved())).not.toContain('s3cret');
    expect(saved()['shop.test']!['登录_1']!.params).toEqual(['password']);
  });

  test('saving the same name twice for a host keeps only the second', async () => {
    fake.running('https://shop.test/');
    const steps = (url: string) => [{ action: 'goto', url }];
    await call({ action: 'save_recipe', name: 'r', description: 'one', steps: steps('https://shop.test/a') });
    await call({ action: 'save_recipe', name: 'r', description: 'two', steps: steps('https://shop.test/b') });
    expect(Object.keys(saved()['shop.test']!)).toEqual(['r']);
    expect(saved()['shop.test']!.r).toMatchObject({ description: 'two', steps: steps('https://shop.test/b') });
  });
});

describe('recorded steps', () => {
  test('only the unbroken run on the host counts, at most 100 are kept, and nothing without a session', () => {
    memory.record('s', 'https://a.test/', { action: 'goto', url: 'https://a.test/' });
    memory.record('s', 'https://b.test/', { action: 'key', key: 'Enter' });
    memory.record('s', 'https://a.test/x', { action: 'key', key: 'Tab' });
    memory.record('s', 'https://a.test/y', { action: 'key', key: 'Escape' });
    expect(memory.recordedStepsFor('s', 'a.test')).toEqual([
      { action: 'key', key: 'Tab' },
      { action: 'key', key: 'Escape' },
    ]);
    for (let i = 0; i < 120; i++) memory.record('s', 'https://c.test/', { action: 'key', key: String(i) });
    const kept = memory.recordedStepsFor('s', 'c.test');
    expect(kept).toHaveLength(100);
    expect(kept[0]).toEqual({ action: 'key', key: '20' });
    memory.record('', 'https://d.test/', { action: 'key', key: 'x' });
    memory.record('s', 'about:blank', { action: 'key', key: 'x' });
    expect(memory.recordedStepsFor('', 'd.test')).toEqual([]);
    expect(memory.recordedStepsFor('s', 'c.test')).toHaveLength(100);
  });
});

describe('run', () => {
  beforeEach(async () => {
    await signInByHand();
    await call({ action: 'save_recipe', name: 'login', description: 'Signs in.' });
    fake.pages['https://shop.test/login'] = { ...LOGIN };
  });

  test('a missing param fails the run before any step', async () => {
    const acts = fake.shell.callsOf('browser_act').length;
    const result = await call({ action: 'run', recipe: 'login' });
    expect(result.content).toBe('This recipe needs params: password. Pass them as params={"password": "…"}.');
    expect(fake.shell.callsOf('browser_act').length).toBe(acts);
  });

  test('runs from another host with a param holding quotes and a backslash, recording nothing', async () => {
    fake.navigateCurrent('https://elsewhere.test/');
    const acts = fake.shell.callsOf('browser_act').length;
    const value = 'a "quoted" \\ pass';
    const result = await call({ action: 'run', recipe: 'login', params: { password: value } });
    expect(result.ok).toBe(true);
    const lines = result.content.split('\n');
    expect(lines.slice(0, 5)).toEqual([
      'Running recipe "login" (shop.test), 4 step(s):',
      '1. goto https://shop.test/login: navigated to https://shop.test/login',
      '2. fill field "User" = "ann": fill e1',
      '3. fill field "Password" = "{{password}}": fill e2',
      '4. click button "Sign in": click e3',
    ]);
    const fills = fake.shell
      .callsOf('browser_act')
      .slice(acts)
      .map((c) => c.args.args as { value?: string });
    expect(fills[1]!.value).toBe(value);
    expect(result.content).not.toContain('Saved recipes for');
    expect(memory.recordedStepsFor('chat-1', 'shop.test')).toHaveLength(4);
  });

  test('a goto to the site lists its saved recipes', async () => {
    const result = await call({ action: 'goto', url: 'https://shop.test/login' });
    expect(result.content).toContain(
      'Saved recipes for shop.test (run one with action="run", recipe=<name>, params={…} instead of repeating the steps by hand):\n  · login(password) — Signs in.',
    );
  });

  test('a locator that never resolves fails after 3 s with the advice to finish by hand', async () => {
    delete resolves['{"label":"User"}'];
    const started = Date.now();
    const result = await call({ action: 'run', recipe: 'login', params: { password: 'p' } });
    expect(Date.now() - started).toBeGreaterThanOrEqual(3000);
    expect(result.ok).toBe(false);
    expect(result.content).toContain('2. fill field "User" = "ann": could not find {"label":"User"} on the page');
    expect(result.content).toContain(
      '(step 2 failed; the remaining 2 step(s) were not run. Finish by hand from here; if the site changed, save_recipe again with the working steps to update the recipe.)',
    );
  });

  test.each<[Record<string, unknown>, string]>([
    [{}, 'run requires recipe (a saved recipe name) or steps (a list of locator-based steps).'],
    [
      { steps: Array.from({ length: 51 }, () => ({ action: 'key', key: 'Tab' })) },
      'run takes at most 50 steps; got 51.',
    ],
    [{ recipe: 'nope' }, 'No recipe named "nope" for shop.test. Saved recipes: login (shop.test).'],
    [{ steps: [{ action: 'click' }] }, 'Running steps, 1 step(s):\n1. click null: click step needs target'],
    [
      { steps: [{ action: 'fly' }] },
      'Running steps, 1 step(s):\n1. fly {"action":"fly"}: unknown recipe step action: fly',
    ],
  ])('%j', async (args, start) => {
    const result = await call({ action: 'run', ...args });
    expect(result.ok).toBe(false);
    expect(result.content.startsWith(start)).toBe(true);
  });

  test('50 steps run, and extract reports its values', async () => {
    const steps = [
      ...Array.from({ length: 48 }, () => ({ action: 'key', key: 'Tab' })),
      { action: 'extract', target: { css: 'li' }, all: true, as: 'items' },
      { action: 'extract', target: { css: 'h1' } },
    ];
    const result = await call({ action: 'run', steps });
    expect(result.ok).toBe(true);
    expect(result.content).toContain('49. extract text of css li as items: got 2 value(s)');
    expect(result.content).toContain('Extracted:\n  items: ["a","b"]\n  value2: ["a"]');
  });
});

describe('recipes and delete_recipe', () => {
  beforeEach(async () => {
    fake.running('https://a.test/');
    for (const host of ['a.test', 'b.test'])
      await call({
        action: 'save_recipe',
        name: 'report',
        description: `Report on ${host}.`,
        url: host,
        steps: [{ action: 'goto', url: `https://${host}/` }],
      });
  });

  test('lists per host and across hosts', async () => {
    expect((await call({ action: 'recipes', url: 'b.test' })).content).toBe(
      '1 recipe(s) for b.test:\n· report (b.test) — Report on b.test.\n    1. goto https://b.test/',
    );
    expect((await call({ action: 'recipes', url: 'c.test' })).content).toBe('No recipes saved for c.test.');
    fake.status.connected = false;
    expect((await call({ action: 'recipes' })).content.split('\n')[0]).toBe('2 recipe(s):');
  });

  test('a name on several hosts needs url; then it deletes only that one', async () => {
    expect((await call({ action: 'delete_recipe', name: 'report' })).content).toBe(
      '"report" exists for several sites (a.test, b.test); pass url to pick one.',
    );
    expect((await call({ action: 'delete_recipe', name: 'report', url: 'b.test' })).content).toBe(
      'Deleted recipe "report" (b.test).',
    );
    expect(Object.keys(saved())).toEqual(['a.test']);
    expect((await call({ action: 'delete_recipe', name: 'gone' })).content).toBe('No recipe named "gone".');
    expect((await call({ action: 'delete_recipe' })).content).toBe('delete_recipe requires name.');
  });
});

describe('wait_for', () => {
  beforeEach(() => {
    fake.running('https://a.test/');
  });

  test.each([
    [50, 200],
    [60000, 30000],
    [undefined, 8000],
  ])('timeout_ms %j waits %i ms', async (timeout, limit) => {
    fake.onEval = () => 'false';
    const started = Date.now();
    const result = await call({ action: 'wait_for', text: 'Done', ...(timeout ? { timeout_ms: timeout } : {}) });
    expect(result.content).toBe(
      `Did not appear within ${limit} ms. Take a snapshot to see what the page shows instead.`,
    );
    const waited = Date.now() - started;
    expect(waited).toBeGreaterThanOrEqual(limit);
    expect(waited).toBeLessThan(limit + 300);
  });

  test('a text that appears, and a target that resolves', async () => {
    let polls = 0;
    fake.onEval = (expression) => {
      if (expression.includes('__qvLoc.resolve')) return JSON.stringify({ id: 12, count: 1 });
      expect(expression).toBe('String(document.body && document.body.innerText.includes("Done \\"now\\""))');
      return ++polls >= 3 ? 'true' : 'false';
    };
    expect((await call({ action: 'wait_for', text: 'Done "now"' })).content).toBe('Appeared after 500 ms.');
    expect((await call({ action: 'wait_for', target: { text: 'Done' } })).content).toBe('Appeared after 0 ms as e12.');
    expect((await call({ action: 'wait_for' })).content).toBe(
      'wait_for requires text (words to wait for) or target (a locator).',
    );
  });
});

describe('ask_user_to_point', () => {
  beforeEach(() => {
    fake.running('https://a.test/');
  });

  test('the user points: the ref comes back and the picker is stopped', async () => {
    const pending = runBrowserUse(
      { action: 'ask_user_to_point', reason: 'the export button' },
      computerContext(approvals, { availableTools: ['browser_use'] }),
    );
    // The approval stays open while the picker waits; answering "Done" does not end the wait.
    await vi.advanceTimersByTimeAsync(900);
    pick = { state: 'done', id: 41, role: 'button', name: 'Export' };
    const result = await settleWithTimers(pending, vi);
    expect(result).toMatchObject({ ok: true, content: 'The user pointed at e41: button "Export". Act on e41.' });
    expect(approvals.asked[0]).toMatchObject({
      kind: 'human_help',
      title: 'Point at it in the browser',
      consequence: 'Quorvik cannot find "the export button". Click it once in the browser.',
      confirmLabel: 'Done',
    });
    const evals = fake.shell.callsOf('browser_eval').map((c) => (c.args.args as { expression: string }).expression);
    expect(
      evals.some((e) => e.endsWith('window.__qvLoc.pick("Quorvik: click \\"the export button\\" (Esc to cancel)")')),
    ).toBe(true);
    expect(evals.at(-1)).toContain('__qvPickStop');
  });

  test.each<[string, () => void, string]>([
    [
      'Esc',
      () => (pick = { state: 'cancelled' }),
      'The user pressed Esc instead of pointing. Ask what they want, or take another route.',
    ],
    [
      'the dialog cancelled',
      () => approvals.answers.push(false),
      'The user cancelled instead of pointing. Ask what they want, or take another route.',
    ],
  ])('%s', async (_name, arrange, content) => {
    arrange();
    expect(await call({ action: 'ask_user_to_point', reason: 'x' })).toMatchObject({ ok: false, content });
  });

  test('nobody points within 3 minutes', async () => {
    const started = Date.now();
    const pending = runBrowserUse(
      { action: 'ask_user_to_point', text: 'x' },
      computerContext(approvals, { availableTools: ['browser_use'] }),
    );
    const result = await settleWithTimers(pending, vi);
    expect(result.content).toBe('The user did not point at anything within 3 minutes.');
    expect(Date.now() - started).toBeGreaterThanOrEqual(180_000);
  });

  test.each<[() => void, Record<string, unknown>, string]>([
    [
      () => undefined,
      {},
      "ask_user_to_point requires reason: which element you need, in the user's language (it is shown to them).",
    ],
    [() => (fake.status.connected = false), { reason: 'x' }, 'The browser is not open.'],
    [
      () => (fake.status.headless = true),
      { reason: 'x' },
      'The browser is headless, so the user cannot see it. Reopen it with a window first.',
    ],
  ])('refusals %#', async (arrange, args, content) => {
    arrange();
    expect((await call({ action: 'ask_user_to_point', ...args })).content).toBe(content);
  });
});
