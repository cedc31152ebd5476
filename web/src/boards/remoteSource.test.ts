import { describe, expect, it } from 'vitest';
import { REMOTE_AFTER_OP_MS, REMOTE_POLL_MS, RemoteBoardsSource, remotePrefsPatch } from './remoteSource';

/** Timers that fire only when the test says so, remembering each delay asked for. */
function manualTimers() {
  const armed: { run: () => void; ms: number; live: boolean }[] = [];
  return {
    armed,
    setTimer(run: () => void, ms: number) {
      const entry = { run, ms, live: true };
      armed.push(entry);
      return () => void (entry.live = false);
    },
    live: () => armed.filter((t) => t.live).map((t) => t.ms),
    async fire() {
      const next = armed.find((t) => t.live);
      if (!next) throw new Error('no timer armed');
      next.live = false;
      next.run();
      await new Promise((r) => setTimeout(r, 0));
    },
  };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

const view = (key: string) => ({ board: { key }, runs: [{ id: `${key}-run` }], live: {}, sources: {}, prefs: {} });

function desk() {
  const calls: { method: string; args: Record<string, unknown> }[] = [];
  let rev = 1;
  const answer = (args: Record<string, unknown>) => {
    const ids = (args.workspaceIds as string[]) ?? [];
    if (args.rev === rev) return { rev, pausedAll: false, active: true, pending: {}, same: true };
    return {
      rev,
      pausedAll: false,
      active: true,
      pending: {},
      workspaces: Object.fromEntries(ids.map((id) => [id, { workspaceId: id, boards: [view(`${id}::/r::b`)] }])),
      schedules: { [`w1::/r::b`]: { nightly: 42 } },
    };
  };
  return {
    calls,
    bump: () => void (rev += 1),
    call: async (method: string, args: Record<string, unknown>) => {
      calls.push({ method, args });
      return method === 'boards.snapshot' ? answer(args) : { ok: true };
    },
  };
}

describe('the controlling side of remote boards', () => {
  it('polls at its pace: at once for a new workspace, soon after an operation, else every 2.5 s', async () => {
    const timers = manualTimers();
    const other = desk();
    const source = new RemoteBoardsSource({ call: other.call, setTimer: timers.setTimer });
    await source.start();
    expect(timers.live()).toEqual([REMOTE_POLL_MS]);

    await source.scan('w1');
    await settle();
    expect(other.calls.at(-1)).toEqual({ method: 'boards.snapshot', args: { workspaceIds: ['w1'], watch: [] } });
    expect(source.view('w1::/r::b')?.board.key).toBe('w1::/r::b');
    expect(source.findRun('w1::/r::b-run')?.id).toBe('w1::/r::b-run');
    expect(source.nextScheduledAt('w1::/r::b', 'nightly')).toBe(42);
    expect(timers.live()).toEqual([REMOTE_POLL_MS]);

    // An unchanged revision keeps the very same snapshot object.
    const before = source.snapshot();
    await timers.fire();
    expect(other.calls.at(-1)?.args).toEqual({ workspaceIds: ['w1'], watch: [], rev: 1 });
    expect(source.snapshot()).toBe(before);

    await source.op('refreshAll', { boardKey: 'w1::/r::b' });
    expect(other.calls.at(-1)).toEqual({ method: 'boards.op', args: { op: 'refreshAll', boardKey: 'w1::/r::b' } });
    expect(timers.live()).toEqual([REMOTE_AFTER_OP_MS]);

    const unwatch = source.watch('w1::/r::b');
    await timers.fire();
    other.bump();
    await timers.fire();
    expect(other.calls.at(-1)?.args).toMatchObject({ watch: ['w1::/r::b'] });
    expect(source.snapshot()).not.toBe(before);
    unwatch();
    unwatch();
    await timers.fire();
    expect(other.calls.at(-1)?.args).toMatchObject({ watch: [] });

    source.stop();
    expect(timers.live()).toEqual([]);
  });

  it('sends a cleared preference as null', () => {
    expect(remotePrefsPatch({ hiddenTiles: undefined, paused: true, tileOrder: ['a'] })).toEqual({
      hiddenTiles: null,
      paused: true,
      tileOrder: ['a'],
    });
  });

  it('drops a mirrored request once answered, and keeps the last snapshot when a poll fails', async () => {
    const timers = manualTimers();
    let fail = false;
    const calls: unknown[] = [];
    const source = new RemoteBoardsSource({
      setTimer: timers.setTimer,
      call: async (method, args) => {
        calls.push(args);
        if (fail) throw new Error('link down');
        if (method === 'boards.op') return true;
        return {
          rev: 3,
          active: true,
          pending: { confirm: { id: 'board-confirm-1', payload: { boardKey: 'k' } } },
          workspaces: {},
        };
      },
    });
    await source.start();
    expect(source.pending().confirm?.id).toBe('board-confirm-1');
    const seen = source.snapshot();
    fail = true;
    await timers.fire();
    expect(source.snapshot()).toBe(seen);
    expect(timers.live()).toEqual([REMOTE_POLL_MS]);
    fail = false;
    await source.answer('confirm', 'board-confirm-1', true);
    expect(calls.at(-1)).toEqual({ kind: 'confirm', id: 'board-confirm-1', approved: true, op: 'answer' });
    expect(source.pending().confirm).toBeUndefined();
  });
});
