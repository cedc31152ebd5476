import { DAY_MS } from './schedule';
import { SchedulerEngine } from './schedulerEngine';
import type { SchedulerDoc, ScheduledTask } from './schedulerTypes';
import { idleTaskSessions, type ArchiveCandidate } from './taskArchive';

const NOW = new Date(2026, 2, 10, 12).getTime();

function row(id: string, idleDays: number, extra: Partial<ArchiveCandidate> = {}): ArchiveCandidate {
  return { id, status: 'active', favorite: false, updatedAt: NOW - idleDays * DAY_MS, ...extra };
}

function task(extra: Partial<ScheduledTask> = {}): ScheduledTask {
  return {
    id: 'task-aaaa1111',
    prompt: 'p',
    intervalMs: 3_600_000,
    intervalText: '1h',
    recurring: true,
    fireImmediately: false,
    durable: true,
    sessionPerRun: true,
    autoArchiveDays: 7,
    status: 'active',
    expiresAt: null,
    createdAt: NOW - 30 * DAY_MS,
    nextFireAt: NOW + 3_600_000,
    fireCount: 0,
    runs: [],
    ...extra,
  };
}

describe('which of a task’s conversations are archived', () => {
  test.each<[string, ArchiveCandidate, boolean]>([
    ['idle 8 days', row('sched-task-aaaa1111-abc123', 8), true],
    ['idle exactly 7 days', row('sched-task-aaaa1111-abc123', 7), false],
    ['idle 6 days', row('sched-task-aaaa1111-abc123', 6), false],
    ['a per-day conversation idle 8 days', row('sched-task-aaaa1111-d20260301', 8), true],
    ['old update but a recent message', row('sched-task-aaaa1111-abc123', 30, { lastSentAt: NOW - DAY_MS }), false],
    ['recent update but an old message', row('sched-task-aaaa1111-abc123', 0, { lastSentAt: NOW - 9 * DAY_MS }), true],
    ['already archived', row('sched-task-aaaa1111-abc123', 30, { status: 'archived' }), false],
    ['a favourite', row('sched-task-aaaa1111-abc123', 30, { favorite: true }), false],
    ['pinned', row('sched-task-aaaa1111-abc123', 30, { pinnedAt: NOW - 40 * DAY_MS }), false],
    ['another task’s', row('sched-task-bbbb2222-abc123', 30), false],
    ['a task id that only shares a prefix', row('sched-task-aaaa11112-abc123', 30), false],
    ['a conversation of the user', row('conv-123', 30), false],
    ['the task’s last session', row('sched-task-aaaa1111-last00', 30), false],
    ['the running run’s session', row('sched-task-aaaa1111-run000', 30), false],
  ])('%s', (_, candidate, archived) => {
    const chosen = idleTaskSessions(
      task({ lastSessionId: 'sched-task-aaaa1111-last00' }),
      [candidate],
      NOW,
      'sched-task-aaaa1111-run000',
    );
    expect(chosen).toEqual(archived ? [candidate.id] : []);
  });

  test('a task without the setting archives nothing', () => {
    expect(idleTaskSessions(task({ autoArchiveDays: undefined }), [row('sched-task-aaaa1111-x', 400)], NOW)).toEqual(
      [],
    );
  });
});

describe('the auto-archive pass of the engine', () => {
  function setup(tasks: ScheduledTask[], rows: ArchiveCandidate[]) {
    const saved: SchedulerDoc = { schemaVersion: 1, tasks };
    const engine = new SchedulerEngine({
      store: { load: async () => structuredClone(saved), save: async () => undefined },
    });
    const live = rows.map((r) => ({ ...r }));
    const archived: string[] = [];
    const list = vi.fn(async () => live.map((r) => ({ ...r })));
    engine.setAutoArchive({
      list,
      archive: async (id) => {
        if (id.endsWith('-broken')) throw new Error('write failed');
        archived.push(id);
        live.find((r) => r.id === id)!.status = 'archived';
      },
    });
    return { engine, archived, list, live };
  }

  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(NOW);
  });
  afterEach(() => vi.useRealTimers());

  test('the first pass runs 60 s after start, over every task; one failure does not stop the rest', async () => {
    const { engine, archived } = setup(
      [task(), task({ id: 'task-bbbb2222', autoArchiveDays: 30 })],
      [
        row('sched-task-aaaa1111-broken', 10),
        row('sched-task-aaaa1111-one', 10),
        row('sched-task-bbbb2222-two', 10),
        row('sched-task-bbbb2222-three', 31),
      ],
    );
    await engine.start();
    engine.scheduleArchivePass();
    await vi.advanceTimersByTimeAsync(59_999);
    expect(archived).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    await engine.settled();
    expect(archived.sort()).toEqual(['sched-task-aaaa1111-one', 'sched-task-bbbb2222-three']);
    engine.stop();
  });

  test('a task is looked over at most once an hour unless forced', async () => {
    const { engine, archived, list, live } = setup([task()], [row('sched-task-aaaa1111-a', 10)]);
    await engine.reload();
    expect(await engine.autoArchiveTaskSessions('task-aaaa1111')).toEqual(['sched-task-aaaa1111-a']);
    live.push(row('sched-task-aaaa1111-b', 10));
    vi.setSystemTime(NOW + 3_599_999);
    expect(await engine.autoArchiveTaskSessions('task-aaaa1111')).toEqual([]);
    expect(list).toHaveBeenCalledTimes(1);
    expect(await engine.autoArchiveTaskSessions('task-aaaa1111', { force: true })).toEqual(['sched-task-aaaa1111-b']);
    live.push(row('sched-task-aaaa1111-c', 10));
    vi.setSystemTime(NOW + 2 * 3_600_000);
    expect(await engine.autoArchiveTaskSessions('task-aaaa1111')).toEqual(['sched-task-aaaa1111-c']);
    expect(archived).toHaveLength(3);
  });

  test('nothing is archived while this device drives another computer', async () => {
    const { engine, list } = setup([task()], [row('sched-task-aaaa1111-a', 10)]);
    await engine.reload();
    engine.holdForRemote();
    expect(await engine.autoArchiveTaskSessions('task-aaaa1111', { force: true })).toEqual([]);
    expect(list).not.toHaveBeenCalled();
  });

  test('setting the archive days by an update runs the pass at once; clearing them does not', async () => {
    const { engine, archived, list } = setup([task({ autoArchiveDays: undefined })], [row('sched-task-aaaa1111-a', 4)]);
    await engine.reload();
    await engine.updateTask('task-aaaa1111', { autoArchiveDays: 3 });
    await engine.settled();
    expect(archived).toEqual(['sched-task-aaaa1111-a']);
    await engine.updateTask('task-aaaa1111', { autoArchiveDays: null });
    await engine.settled();
    expect(list).toHaveBeenCalledTimes(1);
  });

  test('a finished run archives the idle conversations but not its own', async () => {
    const { engine, archived } = setup(
      [task({ sessionPerRun: undefined, sessionPerDay: true })],
      [row('sched-task-aaaa1111-d20260301', 9), row('sched-task-aaaa1111-d20260310', 9)],
    );
    engine.setRunCallback(async () => ({ sessionId: 'sched-task-aaaa1111-d20260310', summary: 'done' }));
    await engine.reload();
    await engine.runTaskNow('task-aaaa1111');
    await engine.settled();
    expect(archived).toEqual(['sched-task-aaaa1111-d20260301']);
  });
});
