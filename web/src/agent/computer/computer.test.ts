import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { uiStore } from '../../core/settings/uiStore';
import type { ToolResult } from '../turn';
import type { ToolContext } from '../tools/context';
import { FakeDesktop, type FakeApp } from '../../../test/fakeDesktop';
import { ScriptedApprovals, computerContext, controlledComputer } from '../../../test/computerKit';
import { ComputerMemory } from './state';
import { endComputerTurn, runComputerUse } from './tool';

let desk: FakeDesktop;
let memory: ComputerMemory;
let approvals: ScriptedApprovals;
let calc: FakeApp;
let gedit: FakeApp;

const CALC_TREE = 'frame "Calculator" #e1 @0,0\n  button "7" #e2 @10,10\n  button "Reset" #e3 @20,10\n  label "0"';
const GEDIT_TREE = 'frame "Untitled" #e10 @0,0\n  button "Delete" #e11 @5,5\n  textfield "Search" #e12 @6,6 =""';

beforeEach(() => {
  vi.useFakeTimers();
  memory = new ComputerMemory();
  uiStore.getState().setComputerAlwaysApps([]);
  uiStore.getState().setGuiAllowSelf(false);
  desk = new FakeDesktop();
  approvals = new ScriptedApprovals();
  calc = desk.add(
    { name: 'gnome-calculator', pid: 101, foreground: true, tree: CALC_TREE },
    {
      e2: { role: 'push button', name: '7', onAct: () => (calc.tree = calc.tree.replace('label "0"', 'label "7"')) },
      e3: { role: 'push button', name: 'Reset' },
    },
  );
  gedit = desk.add(
    { name: 'gedit', pid: 102, tree: GEDIT_TREE },
    {
      e11: { role: 'push button', name: 'Delete' },
      e12: { role: 'text', name: 'Search' },
    },
  );
  desk.add(
    { name: 'xterm', pid: 103, tree: 'frame "xterm" #e20 @0,0\n  terminal "shell" #e21 @1,1' },
    {
      e21: { role: 'terminal', name: 'shell' },
    },
  );
});

afterEach(() => {
  vi.useRealTimers();
});

/** Runs the tool to completion, moving the fake clock along while it waits. */
async function settle<T>(promise: Promise<T>): Promise<T> {
  let done = false;
  void promise.finally(() => (done = true));
  for (let i = 0; i < 2000 && !done; i++) await vi.advanceTimersByTimeAsync(25);
  return promise;
}

const run = (args: Record<string, unknown>, over: Partial<ToolContext> = {}): Promise<ToolResult> =>
  settle(runComputerUse(args, computerContext(approvals, over, [], undefined, memory)));

async function grant(
  apps: string[],
  scope: 'once' | 'session' | 'always' = 'session',
  over: Partial<ToolContext> = {},
) {
  approvals.answers.push(scope === 'once' ? true : scope);
  const result = await run({ action: 'request_access', apps, reason: 'do the task', planned_actions: 2 }, over);
  expect(result.ok).toBe(true);
  return result;
}

const nextLine = (result: ToolResult) => /\nnext: (\w+) — /.exec(result.content)?.[1];

describe('entry', () => {
  test('while the page controls another computer every action is refused, probe included', async () => {
    const context = computerContext(approvals);
    context.services.computer = controlledComputer();
    for (const action of ['probe', 'snapshot', 'request_access']) {
      const result = await settle(runComputerUse({ action, apps: ['gedit'], reason: 'x' }, context));
      expect(result.content).toMatch(/^The GUI cannot be controlled in remote-execution mode/);
      expect(nextLine(result)).toBe('other_route');
    }
    expect(desk.shell.calls).toHaveLength(0);
  });

  test.each(['', undefined, 'press', 'click', 'open_app', 'wait_for', 'screenshot'])(
    'with nothing granted, action %j answers the request_access refusal',
    async (action) => {
      const result = await run({ action, ref: 'e2', x: 1, y: 2, app: 'gedit', text: 'x' });
      expect(result.ok).toBe(false);
      expect(result.error).toBe('computer_use');
      expect(result.content).toMatch(/^No app has been granted yet\./);
      expect(nextLine(result)).toBe('request_access');
    },
  );

  test('probe and apps answer before any grant', async () => {
    const probe = await run({ action: 'probe' });
    expect(probe).toMatchObject({ ok: true });
    expect(probe.content).toContain('Platform: linux\nAvailable: yes');
    const apps = await run({ action: 'apps' });
    expect(apps.content).toContain(
      '3 app(s) (● = current foreground):\n● gnome-calculator (pid 101)\n  gedit (pid 102)',
    );
    expect(apps.content).toContain('  xterm (pid 103) (click-only tier)');
  });

  test('an unavailable desktop answers the probe note with ask_user', async () => {
    await grant(['gedit']);
    desk.available = false;
    vi.advanceTimersByTime(5000);
    const result = await run({ action: 'snapshot', app: 'gedit' });
    expect(result.content).toMatch(/^No X11 display is reachable/);
    expect(nextLine(result)).toBe('ask_user');
  });

  test('three real failures pause; declining answers the stop text, continuing runs with the streak reset', async () => {
    await grant(['gedit']);
    desk.elements.get('e11')!.onAct = () => {
      throw 'press failed: the element offers no press action';
    };
    for (let i = 0; i < 3; i++) expect((await run({ action: 'press', ref: 'e11' })).ok).toBe(false);
    approvals.answers.push(false);
    const stopped = await run({ action: 'snapshot', app: 'gedit' });
    expect(approvals.kinds().at(-1)).toBe('gui_pause');
    expect(approvals.asked.at(-1)!.detail).toContain('press failed: the element offers no press action');
    expect(stopped.content).toMatch(/^computer_use has failed 3 times in a row/);
    expect(stopped.content).toContain('xdotool, ydotool or osascript');
    expect(nextLine(stopped)).toBe('stop');
    approvals.answers.push(true);
    const resumed = await run({ action: 'snapshot', app: 'gedit' });
    expect(resumed.ok).toBe(true);
    const pauses = approvals.kinds().filter((k) => k === 'gui_pause').length;
    await run({ action: 'snapshot', app: 'gedit' });
    expect(approvals.kinds().filter((k) => k === 'gui_pause')).toHaveLength(pauses);
  });

  test('the same refusal three times in a turn arms the pause; stale refs never do', async () => {
    await grant(['gnome-calculator']);
    desk.elements.delete('e3');
    for (let i = 0; i < 4; i++) expect((await run({ action: 'press', ref: 'e3' })).content).toContain('is stale');
    expect(approvals.kinds()).not.toContain('gui_pause');
    for (let i = 0; i < 3; i++) {
      const refused = await run({ action: 'press', ref: 'e11', app: 'gedit' });
      expect(refused.content).toContain('Nothing was sent');
      if (i < 2) expect((await run({ action: 'snapshot', app: 'gnome-calculator' })).ok).toBe(true);
    }
    expect(approvals.kinds()).not.toContain('gui_pause');
    approvals.answers.push(false);
    const paused = await run({ action: 'snapshot', app: 'gnome-calculator' });
    expect(approvals.kinds().at(-1)).toBe('gui_pause');
    expect(nextLine(paused)).toBe('stop');
  });

  test('the budget counts batch steps and pauses at 200', async () => {
    await grant(['gnome-calculator']);
    const bad = (letter: string, n: number) => ({
      action: 'batch',
      steps: Array.from({ length: n }, () => ({ action: `bogus${letter}` })),
    });
    for (const letter of 'abcdefghi') await run(bad(letter, 20));
    await run(bad('j', 15));
    const five = await run({
      action: 'batch',
      steps: Array.from({ length: 5 }, () => ({ action: 'press', ref: 'e2' })),
    });
    expect(five.ok).toBe(true);
    expect(approvals.kinds()).not.toContain('gui_pause');
    approvals.answers.push(false);
    const stopped = await run({ action: 'snapshot' });
    expect(approvals.asked.at(-1)).toMatchObject({ kind: 'gui_pause' });
    expect(approvals.asked.at(-1)!.consequence).toContain('This turn has made 200 UI actions');
    expect(stopped.content).toMatch(/^This turn has already made 200 UI actions/);
    approvals.answers.push(true);
    expect((await run({ action: 'snapshot' })).ok).toBe(true);
    const asked = approvals.asked.length;
    expect((await run({ action: 'snapshot' })).ok).toBe(true);
    expect(approvals.asked).toHaveLength(asked);
  });

  test('a run of single steps earns the batch tip at 3 and 8; a subagent is not told to hand over', async () => {
    await grant(['gnome-calculator']);
    const tips: (string | undefined)[] = [];
    for (let i = 0; i < 8; i++) tips.push(/Tip: .*$/s.exec((await run({ action: 'press', ref: 'e2' })).content)?.[0]);
    expect(tips.map((t) => (t ? 1 : 0))).toEqual([0, 0, 1, 0, 0, 0, 0, 1]);
    expect(tips[2]).toContain('Tip: that was 3 single-step calls in a row');
    expect(tips[2]).toContain('hand the rest to task with subagent_type="gui"');
    await run({ action: 'batch', steps: [{ action: 'press', ref: 'e2' }] });
    const sub = { sessionId: 'chat-1#sub-a1' };
    let last: ToolResult | undefined;
    for (let i = 0; i < 3; i++) last = await run({ action: 'press', ref: 'e2' }, sub);
    expect(last!.content).toContain('Tip: that was 3 single-step calls');
    expect(last!.content).not.toContain('hand the rest');
  });

  test('a ref with "#" and the key alias are cleaned before use', async () => {
    await grant(['gnome-calculator']);
    await run({ action: 'press', ref: ' #e2 ' });
    expect(desk.acts.at(-1)).toMatchObject({ ref: 'e2', action: 'press' });
    await run({ action: 'key', key: 'Return', app: 'gnome-calculator' });
    expect(desk.inputs.at(-1)).toMatchObject({ action: 'key', text: 'Return' });
  });
});

describe('gates', () => {
  test.each([
    [
      'a ref from another app',
      { action: 'press', ref: 'e2', app: 'gedit' },
      /^e2 belongs to "gnome-calculator", not to "gedit"\. Nothing was sent/,
      'retry',
    ],
    [
      'a ref with another pid',
      { action: 'press', ref: 'e2', pid: 102 },
      /^e2 belongs to "gnome-calculator", not to pid 102/,
      'retry',
    ],
    [
      'an app not granted',
      { action: 'press', ref: 'e11' },
      /^"gedit" is not among the apps granted in this session \(granted: gnome-calculator\)\. Nothing was sent/,
      'request_access',
    ],
    [
      'a semantic action without ref',
      { action: 'toggle', app: 'gnome-calculator' },
      /^toggle requires ref \(like e12\)/,
      'observe',
    ],
    [
      'an unknown action',
      { action: 'find' },
      /^Unknown action: find\. To find a control by its text use snapshot with query="…"\. Available: probe \/ apps/,
      'retry',
    ],
    [
      'open_app without a name',
      { action: 'open_app' },
      /^open_app requires app \(the application name\) or pid\./,
      'retry',
    ],
  ])('%s is refused', async (_name, args, text, hint) => {
    await grant(['gnome-calculator']);
    const result = await run(args);
    expect(result.content).toMatch(text);
    expect(nextLine(result)).toBe(hint);
    expect(desk.acts).toHaveLength(0);
  });

  test('input with no app named and none identified in front is refused before any gate lets it through', async () => {
    await grant(['gnome-calculator']);
    calc.foreground = false;
    for (const action of ['click', 'key', 'type', 'scroll', 'drag']) {
      const result = await run({ action, x: 5, y: 5, x2: 9, y2: 9, text: 'hi' });
      expect(result.content).toContain(`${action} has no target`);
      expect(result.content).toContain('Nothing was sent. Name the app with app or pid');
      expect(nextLine(result)).toBe('retry');
    }
    expect(desk.inputs).toHaveLength(0);
  });

  test("pixel coordinates are converted only with this conversation's own screenshot", async () => {
    await grant(['gedit']);
    await grant(['gedit'], 'session', { sessionId: 'chat-2', turnId: 'turn-9' });
    expect((await run({ action: 'screenshot', app: 'gedit' }, { sessionId: 'chat-2', turnId: 'turn-9' })).ok).toBe(
      true,
    );
    const refused = await run({ action: 'click', app: 'gedit', x: 10, y: 20 });
    expect(refused.content).toMatch(/^no screenshot has been taken yet, so coordinates cannot be converted/);
    expect(nextLine(refused)).toBe('observe');
    expect(desk.inputs).toHaveLength(0);
    const shot = await run({ action: 'screenshot', app: 'gedit' });
    expect(shot.content).toContain("Only this window's area is in the image; windows covering it appear in it too.");
    await run({ action: 'click', app: 'gedit', x: 10, y: 20 });
    expect(desk.inputs.at(-1)).toMatchObject({ action: 'click', x: 10, y: 20, frame: 2, app: 'gedit', pid: 102 });
  });

  test('our own window is refused by process id unless self-testing is allowed', async () => {
    desk.add(
      { name: 'Quorvik', pid: desk.selfPid, tree: 'frame "Quorvik" #e40 @0,0\n  button "Send" #e41 @1,1' },
      {
        e41: { role: 'push button', name: 'Send' },
      },
    );
    desk.add(
      { name: 'quorvik', pid: 5000, tree: 'frame "Quorvik dev" #e50 @0,0\n  button "Send" #e51 @1,1' },
      {
        e51: { role: 'push button', name: 'Send' },
      },
    );
    await grant(['quorvik']);
    const own = await run({ action: 'press', ref: 'e41' });
    expect(own.content).toMatch(/^The target is this Quorvik window itself/);
    expect(nextLine(own)).toBe('retry');
    expect((await run({ action: 'press', ref: 'e51' })).ok).toBe(true);
    uiStore.getState().setGuiAllowSelf(true);
    expect((await run({ action: 'press', ref: 'e41' })).ok).toBe(true);
  });

  test.each([
    [false, 'Ask the user to handle it, then continue.'],
    [true, 'The user is driving this computer remotely and may not be in front of it'],
  ])('an authentication prompt is never operated, whatever was granted (unattended %s)', async (unattended, tail) => {
    desk.add(
      { name: 'gcr-prompter', pid: 300, tree: 'dialog "Unlock" #e60\n  password "Password" #e61' },
      {
        e61: { role: 'password text', name: 'Password', secure: true },
      },
    );
    uiStore.getState().setComputerAlwaysApps(['gcr-prompter']);
    const result = await run({ action: 'type_text', ref: 'e61', text: 'hunter2' }, { unattended });
    expect(result.content).toMatch(/^"gcr-prompter" is a system authentication or privacy prompt/);
    expect(result.content).toContain(tail);
    expect(nextLine(result)).toBe('ask_user');
    expect(desk.acts).toHaveLength(0);
  });

  test('the probe gate comes first, then the grant gate, then the target gates', async () => {
    desk.available = false;
    expect((await run({ action: 'press', ref: 'e11', app: 'gedit' })).content).toMatch(/^No X11 display/);
    desk.available = true;
    vi.advanceTimersByTime(5000);
    expect((await run({ action: 'press', ref: 'e11', app: 'gedit' })).content).toMatch(/^No app has been granted/);
    await grant(['gnome-calculator']);
    expect((await run({ action: 'press', ref: 'e11', app: 'gedit' })).content).toMatch(/^"gedit" is not among/);
  });
});

describe('request_access', () => {
  test('apps granted already need no reason and no prompt', async () => {
    uiStore.getState().setComputerAlwaysApps(['gedit']);
    const result = await run({ action: 'request_access', apps: ['gedit'], planned_actions: 1 });
    expect(result.content).toMatch(/^These apps were already granted .*: gedit\.\nJust start acting\./);
    expect(result.meta?.guiPlan).toEqual({ planned: 1, delegate: false });
    expect(approvals.asked).toHaveLength(0);
  });

  test.each([
    [{ apps: [] }, /^request_access requires apps \(an array of app names\)/, undefined],
    [{ apps: ['gedit'] }, /^request_access requires reason: one sentence/, 'retry'],
    [
      { apps: ['gnome-calculatr'], reason: 'sum' },
      /^"gnome-calculatr" is neither running nor installed on this computer\. Did you mean: "gnome-calculator"\?\nNothing was asked/,
      'retry',
    ],
  ])('%j is refused without asking', async (args, text, hint) => {
    desk.installed = [{ name: 'Text Editor', file: 'gnome-text-editor', path: '/usr/share/applications/x.desktop' }];
    const result = await run({ action: 'request_access', ...args });
    expect(result.content).toMatch(text);
    expect(nextLine(result)).toBe(hint);
    expect(approvals.asked).toHaveLength(0);
  });

  test('a name that only is installed stays in the request; a missing one beside it is left out and named', async () => {
    desk.installed = [{ name: 'Text Editor', file: 'gnome-text-editor', path: '/usr/share/applications/x.desktop' }];
    approvals.answers.push('session');
    const result = await run({ action: 'request_access', apps: ['gnome-text-editor', 'nosuchapp'], reason: 'write' });
    expect(result.content).toContain('Access granted (for this conversation): gnome-text-editor');
    expect(result.content).toContain('Not found on this computer, left out of the request: "nosuchapp".');
    expect(approvals.asked[0]!.detail).toContain('· gnome-text-editor — full control');
    expect(approvals.asked[0]!.detail).not.toContain('nosuchapp');
  });

  test('an unavailable probe and a declined prompt grant nothing', async () => {
    desk.available = false;
    const unavailable = await run({ action: 'request_access', apps: ['gedit'], reason: 'edit' });
    expect(unavailable.content).toMatch(
      /^System permissions are incomplete; fix that before requesting app access: No X11/,
    );
    expect(nextLine(unavailable)).toBe('ask_user');
    desk.available = true;
    approvals.answers.push(false);
    const declined = await run({ action: 'request_access', apps: ['gedit'], reason: 'edit' });
    expect(declined.content).toMatch(/^The user declined screen-control access\./);
    expect((await run({ action: 'snapshot', app: 'gedit' })).content).toMatch(/^No app has been granted/);
  });

  test('with assistive technologies off, approving access switches them on; declining sends nothing', async () => {
    desk.assistiveTech = false;
    const switchLine =
      "Allowing also switches on this desktop's assistive technologies, which some apps need to show their controls; they stay on afterwards.";
    approvals.answers.push(false);
    await run({ action: 'request_access', apps: ['gedit'], reason: 'edit' });
    expect(approvals.asked[0]!.detail?.split('\n').at(-1)).toBe(switchLine);
    expect(desk.permissionRequests).toEqual([]);

    const granted = await grant(['gedit']);
    expect(desk.permissionRequests).toEqual(['accessibility']);
    expect(desk.assistiveTech).toBe(true);
    expect(granted.content).toContain(
      'Assistive technologies were off and are now switched on: apps started before this (Qt, Chromium, Electron) show their controls only after a restart.',
    );
    // Once on, neither the prompt nor the result speaks of it again.
    vi.advanceTimersByTime(5000);
    const again = await grant(['gnome-calculator']);
    expect(approvals.asked.at(-1)!.detail).not.toContain(switchLine);
    expect(again.content).not.toContain('Assistive technologies');
    expect(desk.permissionRequests).toEqual(['accessibility']);
  });

  test('a switch that stays off is reported with the probe note', async () => {
    desk.assistiveTech = false;
    desk.shell.on('gui_request_permission', () => {
      throw 'the accessibility bus did not answer';
    });
    const granted = await grant(['gedit']);
    expect(granted.content).toContain(
      'Assistive technologies could not be switched on, so some apps may show no controls: Ready, but assistive technologies are switched off',
    );
  });

  test('the prompt lists tiers and warnings and offers its scopes to the dialog', async () => {
    desk.add({ name: 'google-chrome', pid: 200, tree: 'frame "Chrome" #e70' });
    approvals.answers.push('session');
    await run({ action: 'request_access', apps: ['xterm', 'google-chrome', 'gedit'], reason: 'Compare two files' });
    const request = approvals.asked[0]!;
    expect(request).toMatchObject({ kind: 'computer', perItemMemory: true, title: 'Allow control of these apps' });
    expect(typeof request.onScope).toBe('function');
    expect(request.detail).toBe(
      [
        'Purpose: Compare two files',
        '',
        'Quorvik will be allowed to control these apps:',
        '· xterm — click-only (no typing) | note: equivalent to shell access (downgraded to click-only, no typing)',
        '· google-chrome — full control | note: can reach every site you are signed into in this browser (mail, cloud drives, admin consoles)',
        '· gedit — full control',
        '',
        'Note: this platform cannot filter screenshots by app; they capture the whole screen and may include content from other apps.',
        'The grant is kept on this session: later actions in this conversation will not ask you again until the Agent releases it or the session ends.',
      ].join('\n'),
    );
  });

  test.each([
    ['once', 'for this turn only', false, false],
    ['session', 'for this conversation', true, false],
    ['always', 'always — the user can revoke it in Settings', true, true],
  ] as const)(
    'scope %s: "%s"; kept after the turn %s; other conversations %s',
    async (scope, text, kept, elsewhere) => {
      const result = await grant(['gedit'], scope);
      expect(result.content).toContain(`Access granted (${text}): gedit`);
      endComputerTurn(memory, 'chat-1');
      expect((await run({ action: 'snapshot', app: 'gedit' }, { turnId: 'turn-2' })).ok).toBe(kept);
      const other = await run({ action: 'snapshot', app: 'gedit' }, { sessionId: 'chat-9', turnId: 'turn-3' });
      expect(other.ok).toBe(elsewhere);
      expect(uiStore.getState().computerAlwaysApps).toEqual(elsewhere ? ['gedit'] : undefined);
    },
  );

  test.each([
    [2, true, false],
    [5, false, true],
    [undefined, false, true],
  ])('planned_actions %s with a runtime that can delegate: UI %s, delegation %s', async (planned, ui, delegate) => {
    const over = { runSubagent: async () => ({ ok: true, content: '' }), availableTools: ['computer_use', 'task'] };
    approvals.answers.push('session');
    const result = await run(
      { action: 'request_access', apps: ['gnome-calculator'], reason: 'sum', planned_actions: planned },
      over,
    );
    expect(result.content.includes('Current UI of "gnome-calculator"')).toBe(ui);
    expect(result.content.includes('Working rules')).toBe(ui);
    expect(result.content.includes('Next: hand this task to the GUI subagent')).toBe(delegate);
    expect(result.meta?.guiPlan).toEqual({ planned: planned ?? null, delegate });
  });

  test('the working rules and the current UI come once per caller; a subagent gets its own', async () => {
    const first = await grant(['gnome-calculator']);
    expect(first.content).toContain('"gnome-calculator" is running (pid 101).');
    expect(first.content).toContain(
      'Current UI of "gnome-calculator" (no need to call apps, open_app or snapshot first — act on these refs):',
    );
    expect(first.content).toContain('button "7" #e2');
    const again = await run({ action: 'request_access', apps: ['gnome-calculator'], planned_actions: 1 });
    expect(again.content).not.toContain('Working rules');
    expect(again.content).toContain('Next: snapshot the app you need');
    const sub = await run(
      { action: 'request_access', apps: ['gnome-calculator'], planned_actions: 1 },
      { sessionId: 'chat-1#sub-g' },
    );
    expect(sub.content).toContain('Working rules');
    expect(sub.content).toContain('Current UI of "gnome-calculator"');
  });

  test('an app without windows is reported with the open_app advice', async () => {
    gedit.windows = 0;
    const result = await grant(['gedit']);
    expect(result.content).toContain('"gedit" has no window open right now. Call open_app on it');
  });
});

describe('tiers and one-off confirmations', () => {
  test('typing into a terminal asks once per conversation; after a decline it is refused for good', async () => {
    await grant(['xterm']);
    approvals.answers.push(true);
    expect((await run({ action: 'type', app: 'xterm', text: 'ls' })).ok).toBe(true);
    expect((await run({ action: 'type', app: 'xterm', text: 'pwd' })).ok).toBe(true);
    expect(approvals.kinds().filter((k) => k === 'gui_type_upgrade')).toHaveLength(1);
    expect(approvals.asked.find((r) => r.kind === 'gui_type_upgrade')).toMatchObject({
      title: 'Allow typing in "xterm"?',
      destructive: true,
    });
    expect((await run({ action: 'click', app: 'xterm', ref: 'e21' })).ok).toBe(true);

    const other = { sessionId: 'chat-2', turnId: 'turn-2' };
    await grant(['xterm'], 'session', other);
    approvals.answers.push(false);
    const refused = await run({ action: 'key', app: 'xterm', text: 'ctrl+c' }, other);
    expect(refused.content).toMatch(/^"xterm" is on the click-only list \(terminals \/ IDEs\)/);
    expect(refused.content).toContain('declined. Do not ask again; use run_shell for commands.');
    expect(nextLine(refused)).toBe('other_route');
  });

  test('a fixture that calls itself xterm is click-only by its name', async () => {
    desk.add(
      { name: 'xterm', pid: 777, tree: 'frame "Fixture" #e80\n  textfield "Entry" #e81' },
      {
        e81: { role: 'text', name: 'Entry' },
      },
    );
    await grant(['xterm']);
    approvals.answers.push(false);
    const refused = await run({ action: 'set_value', ref: 'e81', value: 'x' });
    expect(approvals.kinds()).toContain('gui_type_upgrade');
    expect(refused.ok).toBe(false);
  });

  test('a dangerous press asks once per 30 seconds; calculators never ask', async () => {
    await grant(['gnome-calculator', 'gedit']);
    expect((await run({ action: 'press', ref: 'e3' })).ok).toBe(true);
    expect(approvals.kinds()).not.toContain('gui_danger');
    approvals.answers.push(true);
    await run({ action: 'press', ref: 'e11' });
    expect(approvals.asked.at(-1)).toMatchObject({
      kind: 'gui_danger',
      title: 'Press "Delete" in "gedit"?',
      detail: 'App: gedit\nControl: Delete\nAction: press',
    });
    await run({ action: 'press', ref: 'e11' });
    expect(approvals.kinds().filter((k) => k === 'gui_danger')).toHaveLength(1);
    vi.advanceTimersByTime(31_000);
    approvals.answers.push(false);
    const declined = await run({ action: 'press', ref: 'e11' });
    expect(declined.content).toMatch(/^The user declined to let you press "Delete" in "gedit"\. Nothing was sent\./);
    expect(nextLine(declined)).toBe('ask_user');
    expect(desk.acts.filter((a) => a.ref === 'e11')).toHaveLength(2);
  });

  test('a password field asks before a write, with the dialog named', async () => {
    desk.elements.set('e12', { pid: 102, role: 'password text', name: 'Password', secure: true, context: 'Sign in' });
    await grant(['gedit']);
    approvals.answers.push(true);
    await run({ action: 'set_value', ref: 'e12', value: 'pw' });
    expect(approvals.asked.at(-1)).toMatchObject({
      kind: 'gui_danger',
      title: 'Type into a password field in "gedit"?',
      detail: 'App: gedit\nControl: Password\nAction: set_value\nIn dialog: Sign in',
    });
  });
});

describe('sessions, claims and the end of a run', () => {
  test("one session drives the input devices; a subagent shares its parent's claims", async () => {
    const other = { sessionId: 'chat-2', turnId: 'turn-2' };
    await grant(['gedit', 'gnome-calculator']);
    await grant(['gedit', 'gnome-calculator'], 'session', other);
    expect((await run({ action: 'click', ref: 'e2' })).ok).toBe(true);
    const machine = await run({ action: 'click', ref: 'e2' }, other);
    expect(machine.content).toMatch(/^Another session \(chat-1\) is controlling this machine\./);
    expect(nextLine(machine)).toBe('ask_user');
    expect((await run({ action: 'press', ref: 'e12' }, other)).ok).toBe(true);
    const app = await run({ action: 'press', ref: 'e12' });
    expect(app.content).toMatch(/^Another session \(chat-2\) is operating "gedit" right now\./);
    expect((await run({ action: 'click', ref: 'e2' }, { sessionId: 'chat-1#sub-x1' })).ok).toBe(true);
    endComputerTurn(memory, 'chat-1#sub-x1');
    expect((await run({ action: 'click', ref: 'e2' }, other)).ok).toBe(false);
    endComputerTurn(memory, 'chat-1');
    expect((await run({ action: 'click', ref: 'e2' }, other)).ok).toBe(true);
  });

  test('the end of a run keeps conversation grants and typing upgrades, and drops this-turn grants', async () => {
    await grant(['xterm'], 'session');
    await grant(['gedit'], 'once');
    approvals.answers.push(true);
    await run({ action: 'type', app: 'xterm', text: 'ls' });
    endComputerTurn(memory, 'chat-1');
    const next = { turnId: 'turn-2' };
    expect((await run({ action: 'type', app: 'xterm', text: 'ls' }, next)).ok).toBe(true);
    expect(approvals.kinds().filter((k) => k === 'gui_type_upgrade')).toHaveLength(1);
    expect((await run({ action: 'snapshot', app: 'gedit' }, next)).content).toMatch(/^"gedit" is not among/);
  });

  test('release forgets the grants but not the always-allowed apps', async () => {
    await grant(['gedit']);
    const released = await run({ action: 'release' });
    expect(released).toMatchObject({ ok: true, content: "Released screen control and this session's app grants." });
    expect((await run({ action: 'snapshot', app: 'gedit' })).content).toMatch(/^No app has been granted yet/);
    uiStore.getState().setComputerAlwaysApps(['gedit']);
    await run({ action: 'release' });
    expect((await run({ action: 'snapshot', app: 'gedit' })).ok).toBe(true);
  });
});

describe('effects and step records', () => {
  test('a press after a snapshot is confirmed by the changed tree and carries its step record', async () => {
    await grant(['gnome-calculator']);
    const result = await run({ action: 'press', ref: 'e2' });
    expect(result.content).toContain(
      'press e2; screen changed\neffect: confirmed\nUI changes since your last snapshot: +1 \u22121',
    );
    expect(result.content).toContain('* label "7"');
    expect(result.meta).toMatchObject({
      guiStep: { app: 'gnome-calculator', action: 'press', target: '7', effect: 'confirmed' },
      guiThumb: 'data:image/jpeg;base64,dGh1bWI=',
    });
  });

  test('with the screen still, a press is called a no-op only after a second, longer look at the tree', async () => {
    await grant(['gnome-calculator']);
    await run({ action: 'snapshot', app: 'gnome-calculator' });
    desk.pixelsChange = false;
    // The app takes half a second to show the press.
    desk.elements.get('e2')!.onAct = () => {
      setTimeout(() => (calc.tree = calc.tree.replace('label "0"', 'label "7"')), 500);
    };
    const slow = await run({ action: 'press', ref: 'e2' });
    expect(slow.content).toContain('press e2; screen unchanged\neffect: confirmed\n');
    expect(slow.meta?.guiStep).toMatchObject({ effect: 'confirmed' });

    const before = desk.shell.callsOf('gui_snapshot').length;
    const still = await run({ action: 'press', ref: 'e3' });
    expect(still.content).toContain('effect: suspected_noop — neither the window nor the accessibility tree changed.');
    expect(desk.shell.callsOf('gui_snapshot').length - before).toBe(2);
  });

  test('a window thumbnail that comes back empty is asked for once more', async () => {
    await grant(['gnome-calculator']);
    desk.thumbMisses = 1;
    const once = await run({ action: 'press', ref: 'e3' });
    expect(once.meta?.guiThumb).toBe('data:image/jpeg;base64,dGh1bWI=');
    desk.thumbMisses = 2;
    const twice = await run({ action: 'press', ref: 'e3' });
    expect(twice.meta?.guiStep).toMatchObject({ app: 'gnome-calculator', action: 'press' });
    expect(twice.meta?.guiThumb).toBeUndefined();
  });

  test('without an earlier snapshot the effect is unverifiable', async () => {
    uiStore.getState().setComputerAlwaysApps(['gnome-calculator']);
    const result = await run({ action: 'press', ref: 'e3' });
    expect(result.content).toContain('effect: unverifiable — no earlier snapshot of this app to compare against.');
    expect(result.meta?.guiStep).toMatchObject({ effect: 'unverifiable' });
  });

  test.each([
    [true, 'click', true, 'effect: confirmed — the UI of "gedit" changed.'],
    [false, 'click', true, 'effect: suspected_noop — the pixels of "gedit" **did not change at all**'],
    [
      false,
      'type',
      false,
      'effect: suspected_noop — the pixels of "gedit" **did not change at all**, so it almost certainly did not take effect.',
    ],
    [false, 'key', true, 'effect: unverifiable — the pixels of "gedit" **did not change at all**. Some shortcuts'],
    [null, 'click', true, 'effect: unverifiable — no capture of the target window was available.'],
    [true, 'scroll', true, 'effect: unverifiable — the window repainted but nothing in the accessibility tree moved'],
  ])('pixels changed %s on %s: ok %s with %j', async (changed, action, ok, line) => {
    await grant(['gedit']);
    desk.pixelsChange = changed;
    const result = await run({ action, app: 'gedit', ref: 'e12', text: 'abc', scroll_direction: 'down' });
    expect(result.ok).toBe(ok);
    expect(result.content).toContain(line);
  });

  test('a write read back ok is confirmed, one that read back nothing new fails with retry', async () => {
    await grant(['gedit']);
    const ok = await run({ action: 'set_value', ref: 'e12', value: 'report' });
    expect(ok.content).toContain('effect: confirmed — the value was read back from the field.');
    const same = await run({ action: 'set_value', ref: 'e12', value: 'report' });
    expect(same.ok).toBe(false);
    expect(same.content).toContain('effect: suspected_noop — the field holds exactly what it held before');
    expect(nextLine(same)).toBe('retry');
  });

  test('a submitted search re-reads while the field still shows the text, at most three more times', async () => {
    await grant(['gedit']);
    desk.elements.get('e12')!.onAct = (action, value) => {
      if (action !== 'set_value') return;
      desk.values.set('e12', value ?? '');
      gedit.tree = GEDIT_TREE.replace('=""', `="${value}"`);
    };
    const before = desk.shell.callsOf('gui_snapshot').length;
    const result = await run({ action: 'set_value', ref: 'e12', value: 'needle', submit: true });
    expect(result.content).toMatch(/^set_value e12; read back ok; then pressed Return/);
    expect(desk.inputs.at(-1)).toMatchObject({ action: 'key', text: 'Return', verify: false });
    // Return goes to the field written, not to whatever button holds the focus.
    expect(desk.acts.map((a) => a.action)).toEqual(['set_value', 'focus']);
    expect(desk.shell.callsOf('gui_snapshot').length - before).toBe(4);
  });

  test('bringing an app forward that keeps losing the foreground fails with retry, then ask_user', async () => {
    await grant(['gedit']);
    desk.stuckForeground = true;
    const first = await run({ action: 'click', app: 'gedit', ref: 'e12' });
    expect(first.content).toMatch(
      /^"gedit" did not come to the front within 1500 ms \(the foreground app is "gnome-calculator"\)/,
    );
    expect(first.content).toContain('Nothing was sent. Call open_app on it and try again.');
    expect(nextLine(first)).toBe('retry');
    const second = await run({ action: 'click', app: 'gedit', ref: 'e12' });
    expect(second.content).toContain('the app keeps losing the foreground. Tell the user');
    expect(nextLine(second)).toBe('ask_user');
    expect(desk.inputs).toHaveLength(0);
  });
});

describe('snapshots', () => {
  test.each([
    [true, false],
    [false, true],
  ])(
    'an app without windows (assistive technologies on %s) fails without a hint; the probe note shows %s',
    async (on, noted) => {
      await grant(['gedit']);
      gedit.windows = 0;
      desk.assistiveTech = on;
      vi.advanceTimersByTime(5000);
      const result = await run({ action: 'snapshot', app: 'gedit' });
      expect(result.ok).toBe(false);
      expect(result.content).toMatch(
        /^Cannot read the UI of "gedit": it \*\*exposes no window to the accessibility API\*\*\./,
      );
      expect(result.content).not.toContain('menu bar');
      expect(result.content.includes('assistive technologies are switched off')).toBe(noted);
      expect(result.content).toContain('button "Delete" #e11');
      expect(nextLine(result)).toBeUndefined();
    },
  );

  test('a query that matches nothing but windows says so, and leaves the snapshot memory alone', async () => {
    await grant(['gnome-calculator']);
    calc.tree = 'frame "Calculator" #e1 @0,0';
    const result = await run({ action: 'snapshot', query: 'zzz' });
    expect(result.content).toContain('No element matches "zzz". Try a shorter or different word');
    calc.tree = CALC_TREE;
    const press = await run({ action: 'press', ref: 'e2' });
    // Compared with the full reading request_access made, not with the filtered one.
    expect(press.content).toContain('UI changes since your last snapshot: +1 \u22121');
    expect(press.content).toContain('* label "7"');
  });
});

describe('screenshots', () => {
  test('a region needs an earlier screenshot of this session and goes with its frame', async () => {
    await grant(['gnome-calculator']);
    const refused = await run({ action: 'screenshot', region: [0, 0, 10, 10] });
    expect(refused.content).toMatch(
      /^region is a rectangle in pixels on your most recent screenshot, and there is none yet\./,
    );
    expect(nextLine(refused)).toBe('retry');
    const whole = await run({ action: 'screenshot' });
    expect(whole.content).toContain('Screenshot taken: the window of "gnome-calculator" 800×600 (at 100,50)');
    expect(whole.images?.[0]).toMatchObject({ url: 'data:image/jpeg;base64,aW1n', detail: 'high' });
    await run({ action: 'screenshot', region: [0, 0, 10, 10], full_screen: true });
    expect(desk.shell.callsOf('gui_screenshot').at(-1)!.args.args).toMatchObject({
      region: [0, 0, 10, 10],
      frame: 1,
      app: 'gnome-calculator',
    });
    expect(approvals.kinds()).not.toContain('gui_screen');
  });

  test('the whole display asks once, and says it may show apps not granted', async () => {
    await grant(['gedit']);
    approvals.answers.push('session');
    const first = await run({ action: 'screenshot', full_screen: true });
    expect(first.content).toContain('Screenshot taken: full screen 1920×600');
    expect(first.content).toContain('This is the main display and may include apps the user did not grant');
    expect(desk.shell.callsOf('gui_screenshot').at(-1)!.args.args).toEqual({ include_self: false });
    const named = await run({ action: 'screenshot', app: 'gedit', full_screen: true });
    expect(named.content).toContain('Screenshot taken: full screen 1920×600');
    expect(desk.shell.callsOf('gui_screenshot').at(-1)!.args.args).toEqual({ include_self: false });
    expect(approvals.kinds().filter((k) => k === 'gui_screen')).toHaveLength(1);
    approvals.byKind.gui_screen = false;
    const declined = await run({ action: 'screenshot' }, { sessionId: 'chat-5' });
    expect(declined.content).toMatch(/^No app has been granted/);
  });
});

describe('open_app', () => {
  test('an app that does not run is launched after the prompt, which shows the name as given', async () => {
    await grant(['gedit']);
    desk.launchable.set('org.gnome.Calculator', { name: 'gnome-calculator', pid: 900, tree: CALC_TREE });
    calc.pid = 1;
    desk.apps = desk.apps.filter((a) => a !== calc);
    approvals.answers.push(true);
    const result = await run({ action: 'open_app', app: 'org.gnome.Calculator' });
    expect(approvals.asked.at(-1)).toMatchObject({
      kind: 'launch_app',
      title: 'Launch "org.gnome.Calculator"',
      detail: 'Will run: org.gnome.Calculator',
    });
    expect(result.content).toBe(
      'Launched "gnome-calculator" (pid 900), but the user only agreed to the launch and has not granted you control of it yet. To act on it, call request_access(["gnome-calculator"]) first, using this name.',
    );
    approvals.answers.push(false);
    const declined = await run({ action: 'open_app', app: 'nosuchapp' });
    expect(declined.content).toMatch(/^The user did not agree to launch "nosuchapp"\./);
  });

  test('a running app is brought to the front', async () => {
    await grant(['gedit']);
    const result = await run({ action: 'open_app', app: 'gedit' });
    expect(result).toMatchObject({ ok: true, content: 'Brought "gedit" (pid 102) to the front' });
    expect(gedit.foreground).toBe(true);
  });
});

describe('batch', () => {
  test.each([
    [Array.from({ length: 21 }, () => ({ action: 'wait' })), 'batch takes at most 20 steps per call; got 21.'],
    [[], 'batch requires steps (an array of actions).'],
    [
      [{ action: 'press' }, { action: 'wait' }, { action: 'request_access' }, { action: 'drag', x: 1, y: 1 }, {}],
      'Nothing was sent: the batch was not run because step 1: press requires ref (like e12); step 3: request_access cannot run inside a batch; step 4: drag requires x, y, x2 and y2; step 5: missing action. Fix those steps and send the whole batch again.',
    ],
    [
      [{ action: 'key' }],
      'Nothing was sent: the batch was not run because step 1: key requires text, e.g. "ctrl+a" or "Return". Fix that step and send the whole batch again.',
    ],
  ])('%#: a bad batch runs nothing', async (steps, text) => {
    await grant(['gedit']);
    const result = await run({ action: 'batch', steps });
    expect(result.content.split('\n')[0]).toBe(text);
    expect(nextLine(result)).toBe('retry');
    expect(desk.acts.length + desk.inputs.length).toBe(0);
  });

  test('steps inherit the app, stop at the first failure and keep the last step record', async () => {
    await grant(['gnome-calculator']);
    const ok = await run({
      action: 'batch',
      app: 'gnome-calculator',
      steps: [
        { action: 'press', ref: 'e2' },
        { action: 'wait', duration_ms: 10 },
        { action: 'press', ref: 'e2' },
      ],
    });
    expect(ok.ok).toBe(true);
    expect(ok.content).toMatch(/^1\. press: press e2; screen changed\n2\. wait: wait sent\. Nothing was observed/);
    expect(ok.meta?.guiStep).toMatchObject({ action: 'press', app: 'gnome-calculator' });
    expect(desk.acts.map((a) => a.verify)).toEqual([false, true]);
    const failed = await run({
      action: 'batch',
      steps: [
        { action: 'press', ref: 'e2' },
        { action: 'press', ref: 'e99' },
        { action: 'press', ref: 'e2' },
      ],
    });
    expect(failed.ok).toBe(false);
    expect(failed.content).toContain('2. press: e99 is stale');
    expect(failed.content).toContain('(step 2 failed; the remaining 1 step(s) were not run)');
  });
});
