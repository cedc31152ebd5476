import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { ToolResult } from '../turn';
import type { ToolContext } from '../tools/context';
import { ScriptedApprovals, computerContext } from '../../../test/computerKit';
import { FakeBrowser, settleWithTimers } from '../../../test/fakeBrowser';
import { answerExtensionSetup, currentExtensionSetup, subscribeExtensionSetup } from './extensionSetup';
import { setBrowserHeld } from './hold';
import { runBrowserUse } from './tool';
import { normalizeBrowserUrl } from './url';

let fake: FakeBrowser;
let approvals: ScriptedApprovals;
/** How the fake setup dialog answers: connect, close, or stay open. */
let setupAnswer: 'connect' | 'close' | 'wait';
let setups: string[];
let stopSetup: () => void;

beforeEach(() => {
  vi.useFakeTimers();
  setBrowserHeld(false);
  fake = new FakeBrowser();
  approvals = new ScriptedApprovals();
  setupAnswer = 'close';
  setups = [];
  stopSetup = subscribeExtensionSetup((request) => {
    if (!request) return;
    setups.push(request.reason);
    if (setupAnswer === 'wait') return;
    queueMicrotask(() => {
      if (setupAnswer === 'connect') fake.status.extension = true;
      answerExtensionSetup(request.id, setupAnswer === 'connect');
    });
  });
});

afterEach(() => {
  stopSetup();
  vi.useRealTimers();
});

const call = (args: Record<string, unknown>, over: Partial<ToolContext> = {}): Promise<ToolResult> =>
  settleWithTimers(runBrowserUse(args, computerContext(approvals, { availableTools: ['browser_use'], ...over })), vi);

describe('normalizeBrowserUrl', () => {
  test.each([
    ['example.com', 'https://example.com'],
    ['  example.com/a?b  ', 'https://example.com/a?b'],
    ['localhost:3000/app', 'http://localhost:3000/app'],
    ['127.0.0.1', 'http://127.0.0.1'],
    ['0.0.0.0:8080/', 'http://0.0.0.0:8080/'],
    ['[::1]:5173/x', 'http://[::1]:5173/x'],
    ['localhost.example.com', 'https://localhost.example.com'],
    ['mailto:ann@example.com', 'mailto:ann@example.com'],
    ['file:///home/u/page.html', 'file:///home/u/page.html'],
    ['http://a.test/', 'http://a.test/'],
    ['example.com:8443/path', 'https://example.com:8443/path'],
    ['//cdn.test/x', 'https://cdn.test/x'],
    ['', ''],
  ])('%j → %j', (input, expected) => {
    expect(normalizeBrowserUrl(input)).toBe(expected);
  });
});

describe('status, open and front', () => {
  test('status lists the back ends; without a browser it fails', async () => {
    fake.running();
    fake.status.user_chrome = '/home/u/.config/google-chrome';
    fake.status.note = 'a note';
    const result = await call({ action: 'status' });
    expect(result.ok).toBe(true);
    expect(result.content).toBe(
      [
        'Available backends:',
        '· chrome (managed Chrome + CDP, separate profile) — connected, port 9222 | can read the DOM, console and network requests',
        "· my chrome (the user's own Chrome with their sign-ins, via use_my_chrome) — remote debugging is on, can connect after asking",
        '· webview (in-app browser) / extension — not implemented, do not try them',
        'Browser profile directory: /home/u/.quorvik/browser-profile',
        'This profile has been used before and may already hold signed-in sessions.',
        'a note',
      ].join('\n'),
    );
    fake.status.chrome_path = '';
    const none = await call({ action: 'status' });
    expect(none.ok).toBe(false);
    expect(none.content.split('\n')[1]).toBe('· chrome — unavailable: no Chrome / Edge / Chromium on this machine');
  });

  test.each<[string, () => void, Record<string, unknown>, string[]]>([
    [
      'a visible window',
      () => undefined,
      {},
      ['Browser ready (port 9222).', "The window is visible on the user's screen."],
    ],
    ['headless', () => undefined, { headless: true }, ['Browser ready (port 9222).', 'Running headless: no window']],
    [
      'headless asked of a visible browser',
      () => fake.running(),
      { headless: true },
      ['Browser ready', 'The browser was already open with a visible window'],
    ],
    [
      'a new profile',
      () => (fake.status.profile_exists = false),
      {},
      ['Browser ready', 'This is a brand-new isolated profile'],
    ],
  ])('open with %s', async (_name, arrange, args, starts) => {
    arrange();
    const lines = (await call({ action: 'open', ...args })).content.split('\n');
    starts.forEach((start, i) => expect(lines[i]).toMatch(new RegExp(`^${start.replace(/[().]/g, '\\$&')}`)));
  });

  test('front refuses a closed or headless browser and fronts the tab otherwise', async () => {
    expect((await call({ action: 'front' })).content).toBe('The browser is not open.');
    fake.running();
    fake.status.headless = true;
    expect((await call({ action: 'front' })).content).toMatch(
      /^The browser is running headless, so the user cannot see it\./,
    );
    fake.status.headless = false;
    expect(await call({ action: 'front' })).toMatchObject({ ok: true, content: 'brought tab T1 to the front' });
    expect(fake.shell.callsOf('browser_front')[0]!.args).toEqual({ tab: null });
  });
});

describe('use_my_chrome', () => {
  beforeEach(() => {
    fake.shell.on('browser_attach', () => ({ extension: fake.status.extension }));
  });

  test('already attached answers at once; no reason is refused before any dialog', async () => {
    fake.status.attached = true;
    expect((await call({ action: 'use_my_chrome' })).content).toBe(
      "Already connected to the user's Chrome. Work in your own tab; their open tabs are listed by tabs.",
    );
    fake.status.attached = false;
    expect((await call({ action: 'use_my_chrome' })).content).toBe(
      "use_my_chrome requires reason: what you need their signed-in browser for, in the user's language.",
    );
    expect(approvals.asked).toHaveLength(0);
    expect(setups).toHaveLength(0);
  });

  test('with remote debugging on, an approval connects over it', async () => {
    fake.status.user_chrome = '/home/u/.config/google-chrome';
    const result = await call({ action: 'use_my_chrome', reason: '查看邮件' });
    expect(approvals.asked[0]).toMatchObject({
      kind: 'browser_attach',
      toolId: 'call-1',
      sessionId: 'chat-1',
      title: 'Connect to the Chrome you are using?',
      confirmLabel: 'Connect',
    });
    expect(approvals.asked[0]!.consequence).toMatch(
      /^This step needs an account you are already signed into: 查看邮件\. /,
    );
    expect(result.ok).toBe(true);
    expect(result.content).toMatch(
      /^Connected to the user's Chrome with their sign-ins\. A new tab was opened for you/,
    );
  });

  test('a refusal answers the do-not-ask-again text and never attaches', async () => {
    fake.status.user_chrome = '/x';
    approvals.answers.push(false);
    const result = await call({ action: 'use_my_chrome', reason: 'mail' });
    expect(result.content).toMatch(/^The user declined to connect their Chrome\. Do not ask again for this task\./);
    expect(fake.shell.callsOf('browser_attach')).toHaveLength(0);
  });

  test('with nothing reachable the setup dialog opens; connecting attaches through the extension', async () => {
    setupAnswer = 'connect';
    const result = await call({ action: 'use_my_chrome', reason: 'mail' });
    expect(setups).toEqual(['mail']);
    expect(approvals.asked).toHaveLength(0);
    expect(result.content).toMatch(
      /^Connected to the user's Chrome with their sign-ins through the Quorvik Connector extension \(your tabs live in the orange "Quorvik" tab group/,
    );
  });

  test('a closed setup dialog fails without attaching', async () => {
    const result = await call({ action: 'use_my_chrome', reason: 'mail' });
    expect(result.content).toMatch(
      /^The user closed the extension setup without connecting their browser\. Do not ask again/,
    );
    expect(fake.shell.callsOf('browser_attach')).toHaveLength(0);
  });

  test('NOT_FOUND from the attach gives the two ways to connect; other failures their message', async () => {
    fake.status.extension = true;
    fake.shell.on('browser_attach', () => {
      throw 'NOT_FOUND: remote debugging is not enabled';
    });
    const result = await call({ action: 'use_my_chrome', reason: 'mail' });
    expect(result.content).toMatch(/^Their Chrome is not reachable yet\./);
    expect(result.content).toContain('/home/u/.quorvik/chrome-extension');
    expect(result.content).toContain('chrome://inspect/#remote-debugging');
    fake.shell.on('browser_attach', () => {
      throw "could not connect to the user's Chrome (refused)";
    });
    expect((await call({ action: 'use_my_chrome', reason: 'mail' })).content).toBe(
      "Could not connect to the user's Chrome: could not connect to the user's Chrome (refused)",
    );
  });
});

describe('import_login', () => {
  beforeEach(() => {
    fake.running();
    fake.shell.on('browser_import_login', (args) => ({ cookies: 3, host: new URL(String(args.url)).host }));
  });

  test.each([
    [{}, 'import_login requires url (the site whose sign-in to copy).'],
    [
      { url: 'mail.test' },
      "import_login requires url and reason (what you need the sign-in for, in the user's language).",
    ],
    [
      { url: 'mailto:x@y', reason: 'r' },
      "import_login requires url and reason (what you need the sign-in for, in the user's language).",
    ],
  ])('%j is refused', async (args, content) => {
    expect((await call({ action: 'import_login', ...args })).content).toBe(content);
    expect(setups).toHaveLength(0);
  });

  test('with the extension connected, an approval copies the cookies', async () => {
    fake.status.extension = true;
    const result = await call({ action: 'import_login', url: 'mail.test/inbox', reason: 'read mail' });
    expect(approvals.asked[0]).toMatchObject({
      kind: 'browser_import',
      title: "Copy your sign-in for mail.test into Quorvik's browser?",
      confirmLabel: 'Copy sign-in',
    });
    expect(approvals.asked[0]!.detail).toMatch(/^Site: mail\.test\n/);
    expect(fake.shell.callsOf('browser_import_login')[0]!.args).toEqual({ url: 'https://mail.test/inbox' });
    expect(result).toMatchObject({
      ok: true,
      content:
        'Copied 3 cookie(s) for mail.test into the managed browser. goto the site now; it should already be signed in.',
    });
  });

  test.each<[string, () => void, RegExp]>([
    ['setup closed', () => undefined, /^The user closed the extension setup, so their sign-in cannot be copied\./],
    [
      'no browsers to set up',
      () => (fake.status.browsers = []),
      /^Copying a sign-in needs the Quorvik Connector extension/,
    ],
    [
      'refused',
      () => ((fake.status.extension = true), approvals.answers.push(false)),
      /^The user declined to copy their sign-in\./,
    ],
    [
      'zero cookies',
      () => {
        fake.status.extension = true;
        fake.shell.on('browser_import_login', () => ({ cookies: 0, host: 'mail.test' }));
      },
      /^The user's Chrome has no cookies for mail\.test, so they are probably not signed in there either\./,
    ],
    [
      'a command failure',
      () => {
        fake.status.extension = true;
        fake.shell.on('browser_import_login', () => {
          throw 'the Quorvik Connector extension is not connected; importing a login needs it';
        });
      },
      /^Could not copy the sign-in: the Quorvik Connector extension is not connected/,
    ],
  ])('%s fails', async (_name, arrange, expected) => {
    arrange();
    const result = await call({ action: 'import_login', url: 'mail.test', reason: 'mail' });
    expect(result.ok).toBe(false);
    expect(result.content).toMatch(expected);
  });

  test('a setup that connects goes on to the approval', async () => {
    setupAnswer = 'connect';
    const result = await call({ action: 'import_login', url: 'mail.test', reason: 'mail' });
    expect(setups).toEqual(['mail']);
    expect(result.ok).toBe(true);
  });
});

describe('requestExtensionSetup', () => {
  test('a second request replaces the first, which resolves false; abort and time-out resolve false', async () => {
    const { requestExtensionSetup } = await import('./extensionSetup');
    setupAnswer = 'wait';
    const first = requestExtensionSetup({ reason: 'a' });
    const second = requestExtensionSetup({ reason: 'b' });
    expect(await first).toBe(false);
    expect(currentExtensionSetup()?.reason).toBe('b');
    answerExtensionSetup(currentExtensionSetup()!.id, true);
    expect(await second).toBe(true);
    const controller = new AbortController();
    const aborted = requestExtensionSetup({ reason: 'c' }, controller.signal);
    controller.abort();
    expect(await aborted).toBe(false);
    const timed = requestExtensionSetup({ reason: 'd' }, undefined, 1000);
    await vi.advanceTimersByTimeAsync(1000);
    expect(await timed).toBe(false);
    expect(currentExtensionSetup()).toBeNull();
  });
});
