import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { BackgroundRun } from '../../../model/service/backgroundRuns';
import { backgroundTaskCount } from './backgroundTaskCount';
import {
  hideTerminalTab,
  pinTerminalTab,
  requestTerminalOpen,
  setActiveTerminal,
  takeTerminalOpenRequest,
  terminalTabs,
} from './terminalTabs';
import {
  mergeTaskLog,
  mountedViews,
  readShellTask,
  terminalDot,
  terminalTabLabel,
  userShellRunId,
  visibleTerminals,
  waitingToPin,
  type ShellTask,
} from './terminalTasks';
import { openTerminalAt } from './useTerminals';

const task = (over: Partial<ShellTask> & { runId: string }): ShellTask => ({
  kind: 'background',
  pty: false,
  emitLines: false,
  waitingInput: false,
  startedAt: 1,
  finished: false,
  total: 0,
  sessionId: 's1',
  ...over,
});

describe('shell task entries', () => {
  it.each([
    [
      { runId: 'a', pty: 1, kind: 'odd' },
      { kind: 'background', pty: false },
    ],
    [
      { runId: 'a', emitLines: true },
      { kind: 'monitor', emitLines: true },
    ],
    [
      { runId: 'a', kind: 'user', pty: true, exitCode: 0 },
      { kind: 'user', pty: true, exitCode: 0 },
    ],
  ])('reads %j', (raw, want) => {
    expect(readShellTask(raw)).toMatchObject(want);
  });

  it('drops entries without a run id', () => {
    expect([null, 'x', {}, { runId: '' }].map(readShellTask)).toEqual([null, null, null, null]);
  });

  const listed = [
    task({ runId: 'pty-bg', pty: true, startedAt: 5 }),
    task({ runId: 'pty-monitor', pty: true, kind: 'monitor' }),
    task({ runId: 'pipe-monitor', kind: 'monitor', startedAt: 4 }),
    task({ runId: 'pipe-user', kind: 'user' }),
    task({ runId: 'pipe-fg', kind: 'foreground' }),
    task({ runId: 'pty-fg', kind: 'foreground', pty: true, startedAt: 9 }),
    task({ runId: 'pty-fg-waiting', kind: 'foreground', pty: true, waitingInput: true, startedAt: 7 }),
    task({ runId: 'other-session', pty: true, kind: 'user', sessionId: 's2', startedAt: 8 }),
  ];

  it('lists what has a view, newest first; foreground only while waiting or pinned', () => {
    const ids = (pinned: string[], sessionId?: string) =>
      visibleTerminals(listed, { sessionId, pinned: new Set(pinned) }).map((t) => t.runId);
    expect(ids([], 's1')).toEqual(['pty-fg-waiting', 'pty-bg', 'pipe-monitor']);
    expect(ids(['pty-fg'], 's1')).toEqual(['pty-fg', 'pty-fg-waiting', 'pty-bg', 'pipe-monitor']);
    expect(ids([])).toEqual(['other-session', 'pty-fg-waiting', 'pty-bg', 'pipe-monitor']);
  });

  it('pins a waiting foreground task once, so it stays listed after it stops waiting', () => {
    const pinned = new Set(waitingToPin(listed, new Set()));
    expect([...pinned]).toEqual(['pty-fg-waiting']);
    expect(waitingToPin(listed, pinned)).toEqual([]);
    const answered = listed.map((t) => (t.runId === 'pty-fg-waiting' ? { ...t, waitingInput: false } : t));
    expect(visibleTerminals(answered, { sessionId: 's1', pinned }).map((t) => t.runId)).toContain('pty-fg-waiting');
  });

  it.each([
    [task({ runId: 'r', kind: 'user', command: 'bash' }), null],
    [task({ runId: 'r', description: '  npm \n run   dev ', command: 'x' }), 'npm run dev'],
    [task({ runId: 'r', title: 't', command: 'c' }), 't'],
    [task({ runId: 'r', command: 'a'.repeat(60) }), 'a'.repeat(48)],
    [task({ runId: 'r-only', command: '   ' }), 'r-only'],
  ])('labels %#', (t, label) => {
    expect(terminalTabLabel(t)).toBe(label);
  });

  it.each([
    [{ finished: true, exitCode: 0 }, 'neutral'],
    [{ finished: true, exitCode: 2 }, 'danger'],
    [{ finished: true }, 'danger'],
    [{ waitingInput: true }, 'warning'],
    [{}, 'ok'],
  ] as const)('dot of %j is %s', (over, dot) => {
    expect(terminalDot(task({ runId: 'r', ...over }))).toBe(dot);
  });
});

describe('task log', () => {
  const lines = (from: number, to: number) =>
    Array.from({ length: to - from }, (_, i) => ({ index: from + i, stream: 'stdout', text: `l${from + i}` }));

  it('keeps the newest 2,000 of 2,500 lines', () => {
    const kept = mergeTaskLog([], lines(0, 2500));
    expect(kept).toHaveLength(2000);
    expect(kept[0]!.index).toBe(500);
    expect(kept.at(-1)!.index).toBe(2499);
  });

  it('adds only lines with new indexes', () => {
    const kept = mergeTaskLog(lines(0, 3), lines(1, 5));
    expect(kept.map((l) => l.index)).toEqual([0, 1, 2, 3, 4]);
    const same = mergeTaskLog(kept, lines(0, 5));
    expect(same).toBe(kept);
  });
});

describe('terminal tab state', () => {
  beforeEach(() => terminalTabs.setState(terminalTabs.getInitialState(), true));

  it('an open request un-hides, pins and activates the run in its scope', () => {
    hideTerminalTab('r1');
    requestTerminalOpen('r1', 's1', () => 42);
    const s = terminalTabs.getState();
    expect(s.hidden.has('r1')).toBe(false);
    expect(s.pinned.has('r1')).toBe(true);
    expect(s.active).toEqual({ s1: 'r1' });
    expect(s.pending).toEqual({ sessionId: 's1', runId: 'r1', at: 42 });
  });

  it('a terminal at a folder is asked for only once its shell started', async () => {
    const open = vi.fn(async () => undefined);
    const runId = await openTerminalAt('s1', '/repo', { open, now: () => 7 });
    expect(open).toHaveBeenCalledWith({ runId, sessionId: 's1', cwd: '/repo' });
    expect(terminalTabs.getState().pending).toEqual({ sessionId: 's1', runId, at: 7 });

    terminalTabs.setState(terminalTabs.getInitialState(), true);
    const failing = vi.fn(async () => Promise.reject(new Error('no pty')));
    expect(await openTerminalAt('s1', '/repo', { open: failing })).toBeNull();
    expect(terminalTabs.getState().pending).toBeNull();
    expect(terminalTabs.getState().active).toEqual({});
  });

  it('a shell opened on a controlled computer goes by the run id that computer chose', async () => {
    const open = vi.fn(async () => 'term-s1-theirs-0a1b2c3d');
    expect(await openTerminalAt('s1', '/repo', { open, now: () => 9 })).toBe('term-s1-theirs-0a1b2c3d');
    expect(terminalTabs.getState().active).toEqual({ s1: 'term-s1-theirs-0a1b2c3d' });
    expect(terminalTabs.getState().pending).toEqual({ sessionId: 's1', runId: 'term-s1-theirs-0a1b2c3d', at: 9 });
  });

  it('hiding unpins; hiding again changes nothing', () => {
    pinTerminalTab('r1');
    hideTerminalTab('r1');
    const after = terminalTabs.getState();
    expect(after.pinned.has('r1')).toBe(false);
    hideTerminalTab('r1');
    expect(terminalTabs.getState()).toBe(after);
  });

  it.each([
    { request: { runId: 'r1', sessionId: 's1' }, taker: 's1', taken: true },
    { request: { runId: 'r1' }, taker: 's2', taken: true },
    { request: { runId: 'r1', sessionId: 's1' }, taker: 's2', taken: false },
    { request: { runId: 'r1', sessionId: 's1' }, taker: null, taken: false },
  ])('a request for $request.sessionId is taken by $taker: $taken', ({ request, taker, taken }) => {
    requestTerminalOpen(request.runId, request.sessionId);
    setActiveTerminal(taker ?? '', 'previous');
    const got = takeTerminalOpenRequest(taker);
    expect(got !== null).toBe(taken);
    expect(terminalTabs.getState().pending === null).toBe(taken);
    if (taken) expect(terminalTabs.getState().active[taker ?? '']).toBe('r1');
  });
});

describe('views kept mounted and user shells', () => {
  it('keeps the current view first and at most eight listed ones', () => {
    const recent = ['a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i'];
    const listed = new Set([...recent, 'z']);
    listed.delete('c');
    expect(mountedViews(recent, 'z', listed)).toEqual(['z', 'a', 'b', 'd', 'e', 'f', 'g', 'h']);
  });

  it('names a user shell by conversation, time and four random characters', () => {
    expect(userShellRunId('s1', 36 ** 3, () => 0.5)).toBe('term-s1-1000-iiii');
    expect(userShellRunId(undefined, 35, () => 0)).toBe('term-global-z-0000');
  });
});

describe('backgroundTaskCount', () => {
  const run = (runId: string, kind: 'background' | 'monitor', sessionId = 's1'): BackgroundRun => ({
    runId,
    kind,
    sessionId,
    description: '',
    command: '',
    wakeAgent: false,
    startedAt: 0,
  });

  it('counts registry runs and moved shell commands still running, once each', () => {
    const count = backgroundTaskCount({
      sessionId: 's1',
      registry: [run('bg1', 'background'), run('mon1', 'monitor'), run('bg-other', 'background', 's2')],
      backgroundRunIds: ['moved1', 'moved2', 'bg1'],
      tasks: [
        task({ runId: 'moved1' }),
        task({ runId: 'moved2', finished: true }),
        task({ runId: 'bg1' }),
        task({ runId: 'unrelated' }),
      ],
    });
    expect(count).toEqual({ commands: 2, monitors: 1, total: 3 });
  });
});
