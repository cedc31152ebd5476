import { createDispatcher, type DispatchChannel } from '../run/runManager';
import type { NotificationInput } from '../notify/notificationTypes';
import { SchedulerEngine } from './schedulerEngine';
import { createScheduledRun, NO_MODEL } from './schedulerRun';
import { schedulerTool, type ToolGroup } from './schedulerTool';
import type { SchedulerDoc, ScheduledTask } from './schedulerTypes';

const local = (y: number, mo: number, d: number, h = 0, mi = 0, s = 0) => new Date(y, mo - 1, d, h, mi, s).getTime();

/** A chat channel whose turns answer a scripted reply; sessions listed in `busy` are running. */
function fakeChannel(reply: (sessionId: string, question: string) => { ok: boolean; text?: string; error?: string }) {
  const busy = new Set<string>();
  const sent: { sessionId: string; question: string; model: string }[] = [];
  const replies = new Map<string, { ok: boolean; text?: string; error?: string }>();
  const channel: DispatchChannel = {
    isBusy: (id) => busy.has(id),
    hydrate: async () => undefined,
    send: async (sessionId, input, context) => {
      const question = (input as { question: string }).question;
      sent.push({ sessionId, question, model: (context as { model: string }).model });
      const answer = reply(sessionId, question);
      replies.set(sessionId, answer);
      return answer.ok;
    },
    outcome: (id) => {
      const answer = replies.get(id);
      return answer ? { ok: answer.ok, ...(answer.error ? { error: answer.error } : {}) } : undefined;
    },
  };
  return { channel, busy, sent, replies };
}

function setup(options: { doc?: SchedulerDoc; model?: string | null; reply?: Parameters<typeof fakeChannel>[0] } = {}) {
  let saved: SchedulerDoc | undefined = options.doc ? structuredClone(options.doc) : undefined;
  const engine = new SchedulerEngine({
    store: { load: async () => structuredClone(saved), save: async (doc) => void (saved = structuredClone(doc)) },
  });
  const fake = fakeChannel(options.reply ?? (() => ({ ok: true, text: 'All good.' })));
  const dispatcher = createDispatcher({ channel: () => fake.channel });
  const posted: NotificationInput[] = [];
  engine.setRunCallback(
    createScheduledRun({
      dispatchTurn: (id, input, context) => dispatcher.dispatchTurn(id, input, context),
      turnContext: (task) => {
        const model = task.model ?? options.model;
        return model === null || model === undefined ? null : { model };
      },
      report: (id) => ({ text: fake.replies.get(id)?.text ?? '', toolCount: 2, credits: 0.5, model: 'm1' }),
      post: (n) => posted.push(n),
      now: () => Date.now(),
    }),
  );
  return { engine, ...fake, posted, saved: () => saved };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(local(2026, 3, 10, 12));
});
afterEach(() => vi.useRealTimers());

function storedTask(overrides: Partial<ScheduledTask>): ScheduledTask {
  return {
    id: 'task-aaaaaaaa',
    name: 'Digest',
    prompt: 'Summarise the inbox',
    intervalMs: 3_600_000,
    intervalText: '1h',
    recurring: true,
    fireImmediately: false,
    durable: true,
    status: 'active',
    expiresAt: null,
    createdAt: local(2026, 3, 1),
    nextFireAt: local(2026, 3, 7, 9),
    fireCount: 3,
    runs: [],
    ...overrides,
  };
}

describe('the scheduler engine', () => {
  test('a task due while the app was closed for three days fires once, 5 s after start; a run left running is interrupted', async () => {
    const task = storedTask({
      runs: [{ id: 'run-old', trigger: 'schedule', startedAt: local(2026, 3, 7, 9), status: 'running' }],
    });
    const ctx = setup({ doc: { schemaVersion: 1, tasks: [task] }, model: 'm1' });
    await ctx.engine.start();
    const started = Date.now();
    expect(ctx.engine.get(task.id)!.nextFireAt).toBe(started + 5_000);
    expect(ctx.engine.get(task.id)!.runs[0]).toMatchObject({
      status: 'interrupted',
      error: 'The client exited before this run finished',
    });
    await vi.advanceTimersByTimeAsync(4_999);
    expect(ctx.sent).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    await ctx.engine.settled();
    expect(ctx.sent).toHaveLength(1);
    const after = ctx.engine.get(task.id)!;
    expect(after.nextFireAt).toBe(started + 5_000 + 3_600_000);
    expect(after.runs.map((r) => r.status)).toEqual(['ok', 'interrupted']);
    expect(after.runs[0]).toMatchObject({ summary: 'All good.', toolCount: 2, credits: 0.5, model: 'm1' });
    expect(after.stats).toMatchObject({ runs: 2, ok: 1, interrupted: 1, credits: 0.5, credited: 1 });
    expect(ctx.posted.map((n) => [n.kind, n.dedupeKey])).toEqual([['scheduler.done', `scheduler:${task.id}`]]);
    // A minute more fires nothing: missed periods are not replayed.
    await vi.advanceTimersByTimeAsync(60_000);
    expect(ctx.sent).toHaveLength(1);
    expect(ctx.saved()!.tasks[0]!.runs[0]!.status).toBe('ok');
  });

  test('a one-shot trigger skipped because its session is busy becomes active again, one interval later', async () => {
    const ctx = setup({ model: 'm1' });
    await ctx.engine.start();
    const task = await ctx.engine.createTask({
      prompt: 'p',
      intervalMs: 600_000,
      intervalText: '10m',
      recurring: false,
      sessionId: 'conv-busy',
    });
    ctx.busy.add('conv-busy');
    await vi.advanceTimersByTimeAsync(600_000);
    await ctx.engine.settled();
    const after = ctx.engine.get(task.id)!;
    expect(after).toMatchObject({ status: 'active', nextFireAt: Date.now() + 600_000 });
    expect(after.runs[0]).toMatchObject({ status: 'skipped', error: expect.stringContaining('skipped') });
    expect(ctx.posted).toHaveLength(0);
    ctx.busy.clear();
    await vi.advanceTimersByTimeAsync(600_000);
    await ctx.engine.settled();
    expect(ctx.engine.get(task.id)).toMatchObject({ status: 'done', stopReason: 'completed' });
  });

  test('without a model the run ends in error with a "scheduler.error" pointing at the Tasks page', async () => {
    const ctx = setup({ model: null });
    await ctx.engine.start();
    const task = await ctx.engine.createTask({ prompt: 'p', intervalMs: 60_000, fireImmediately: true });
    await vi.advanceTimersByTimeAsync(0);
    await ctx.engine.settled();
    expect(ctx.engine.get(task.id)!.runs[0]).toMatchObject({ status: 'error', error: NO_MODEL });
    expect(ctx.engine.get(task.id)!.lastError).toBe(NO_MODEL);
    expect(ctx.posted).toEqual([
      expect.objectContaining({
        kind: 'scheduler.error',
        body: NO_MODEL,
        target: expect.objectContaining({ route: '/tasks' }),
      }),
    ]);
  });

  test('50 active tasks are the limit; a refused patch leaves the task unchanged; run now keeps the schedule', async () => {
    const ctx = setup({ model: 'm1' });
    await ctx.engine.start();
    const tasks = [];
    for (let i = 0; i < 50; i += 1)
      tasks.push(await ctx.engine.createTask({ prompt: `p${i}`, clockText: 'daily@08:00' }));
    await expect(ctx.engine.createTask({ prompt: 'one more', clockText: 'daily@09:00' })).rejects.toThrow(
      'Active scheduled tasks have reached the limit (50).',
    );
    const clockTask = tasks[0]!;
    const before = structuredClone(ctx.engine.get(clockTask.id));
    await expect(ctx.engine.updateTask(clockTask.id, { clockText: null })).rejects.toThrow(
      'Switching back to an interval schedule requires an interval',
    );
    await expect(ctx.engine.updateTask(clockTask.id, { intervalMs: 60_000 })).rejects.toThrow(
      'This task is clock-based',
    );
    expect(ctx.engine.get(clockTask.id)).toEqual(before);
    const { done } = await ctx.engine.runTaskNow(clockTask.id);
    await expect(ctx.engine.runTaskNow(clockTask.id)).rejects.toThrow('This task is running');
    await done;
    expect(ctx.engine.get(clockTask.id)).toMatchObject({
      nextFireAt: before!.nextFireAt,
      status: 'active',
      fireCount: 1,
    });
    expect(ctx.engine.get(clockTask.id)!.runs[0]!.trigger).toBe('manual');
    await expect(ctx.engine.runTaskNow('task-nope')).rejects.toThrow('Task task-nope not found');
  });

  test('a window outside its hours moves the trigger to the window start; an expired task pauses at its tick', async () => {
    const ctx = setup({ model: 'm1' });
    await ctx.engine.start();
    const windowed = await ctx.engine.createTask({
      prompt: 'w',
      intervalMs: 600_000,
      windowStart: '22:00',
      windowEnd: '06:00',
    });
    expect(windowed.nextFireAt).toBe(local(2026, 3, 10, 22));
    const expiring = await ctx.engine.createTask({ prompt: 'e', intervalMs: 3_600_000, expiresInMs: 1_800_000 });
    await vi.advanceTimersByTimeAsync(3_600_000);
    await ctx.engine.settled();
    expect(ctx.engine.get(expiring.id)).toMatchObject({ status: 'paused', stopReason: 'expired', fireCount: 0 });
    const resumed = await ctx.engine.resumeTask(expiring.id);
    expect(resumed).toMatchObject({ status: 'active', expiresAt: Date.now() + 7 * 86_400_000 });
  });
});

describe('run totals', () => {
  test('a new task’s first runs are each counted once', async () => {
    const ctx = setup({ model: 'm1' });
    await ctx.engine.start();
    const task = await ctx.engine.createTask({ prompt: 'p', intervalMs: 600_000, intervalText: '10m' });
    await (
      await ctx.engine.runTaskNow(task.id)
    ).done;
    expect(ctx.saved()!.tasks[0]!.stats).toMatchObject({ runs: 1, ok: 1, credits: 0.5, credited: 1 });
    await (
      await ctx.engine.runTaskNow(task.id)
    ).done;
    expect(ctx.saved()!.tasks[0]!.stats).toMatchObject({ runs: 2, ok: 2, credits: 1, credited: 2 });
  });
});

describe('the scheduler while this device controls another computer', () => {
  test('fires nothing while held and catches up once, 5 s after release', async () => {
    const ctx = setup({ model: 'm1' });
    await ctx.engine.start();
    const task = await ctx.engine.createTask({ prompt: 'p', intervalMs: 600_000, intervalText: '10m' });
    ctx.engine.holdForRemote();
    // Three periods pass while remote: nothing fires, and a manual tick does nothing either.
    await vi.advanceTimersByTimeAsync(1_800_000);
    await ctx.engine.tick();
    await ctx.engine.settled();
    expect(ctx.sent).toHaveLength(0);
    const released = Date.now();
    ctx.engine.releaseAfterRemote();
    expect(ctx.engine.get(task.id)!.nextFireAt).toBe(released + 5_000);
    await vi.advanceTimersByTimeAsync(4_999);
    expect(ctx.sent).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    await ctx.engine.settled();
    expect(ctx.sent).toHaveLength(1);
    expect(ctx.engine.get(task.id)!.nextFireAt).toBe(released + 5_000 + 600_000);
    // Releasing again changes nothing; a task not yet due keeps its time.
    ctx.engine.releaseAfterRemote();
    expect(ctx.engine.get(task.id)!.nextFireAt).toBe(released + 5_000 + 600_000);
  });

  test('a local run that ends in remote mode keeps its outcome and writes it once remote mode ends', async () => {
    let saved: SchedulerDoc | undefined;
    const saves: SchedulerDoc[] = [];
    const engine = new SchedulerEngine({
      store: {
        load: async () => structuredClone(saved),
        save: async (doc) => {
          saved = structuredClone(doc);
          saves.push(saved);
        },
      },
    });
    let finish!: (outcome: { summary: string; credits: number; sessionId: string }) => void;
    engine.setRunCallback(
      (_task, onSession) =>
        new Promise((resolve) => {
          finish = (outcome) => {
            onSession(outcome.sessionId);
            resolve(outcome);
          };
        }),
    );
    await engine.start();
    const task = await engine.createTask({ prompt: 'p', intervalMs: 600_000, intervalText: '10m' });
    const { done } = await engine.runTaskNow(task.id);
    // The other computer happens to hold a task with the same id: it must not receive this outcome.
    const remoteDoc: SchedulerDoc = { schemaVersion: 1, tasks: [{ ...structuredClone(task), runs: [] }] };
    const ops: string[] = [];
    await engine.enterRemote({ doc: async () => structuredClone(remoteDoc), op: async (name) => void ops.push(name) });
    const savesBefore = saves.length;
    finish({ summary: 'Report written', credits: 1.5, sessionId: 'sched-x' });
    await done;
    expect(saves).toHaveLength(savesBefore);
    expect(ops).toEqual([]);
    expect(engine.get(task.id)!.runs).toEqual([]);
    expect(saved!.tasks[0]!.runs[0]).toMatchObject({ status: 'running' });

    await engine.leaveRemote();
    const stored = saved!.tasks.find((t) => t.id === task.id)!;
    expect(stored.runs).toHaveLength(1);
    expect(stored.runs[0]).toMatchObject({
      trigger: 'manual',
      status: 'ok',
      summary: 'Report written',
      credits: 1.5,
      sessionId: 'sched-x',
    });
    expect(stored.lastSessionId).toBe('sched-x');
    expect(stored.stats).toMatchObject({ runs: 1, ok: 1 });
    // Written once: leaving again does not count the run twice.
    await engine.enterRemote({ doc: async () => structuredClone(remoteDoc), op: async () => undefined });
    await engine.leaveRemote();
    expect(saved!.tasks.find((t) => t.id === task.id)!.stats).toMatchObject({ runs: 1, ok: 1 });
  });
});

describe('the scheduler tool', () => {
  async function tool(args: Record<string, unknown>, engine: SchedulerEngine) {
    return schedulerTool(engine, args, { sessionId: 'conv1', model: 'm1', groupCode: 'default' });
  }

  test.each<[string, Record<string, unknown>, string, string]>([
    ['no name', { prompt: 'p', interval: '1h' }, 'missing_name', 'Provide a short name'],
    ['no prompt', { name: 'n', interval: '1h' }, 'missing_prompt', 'Provide the prompt'],
    [
      'window of bare hours',
      { name: 'n', prompt: 'p', interval: '1h', window: '8-20' },
      'bad_window',
      'Unrecognized window "8-20".',
    ],
    [
      'clock with a window',
      { name: 'n', prompt: 'p', interval: 'daily@08:00', window: '08:00-20:00' },
      'window_with_clock',
      'A clock-based schedule',
    ],
    [
      'archive -1',
      { name: 'n', prompt: 'p', interval: '1h', archive_after_days: -1 },
      'bad_archive_days',
      'archive_after_days',
    ],
    [
      'interval 30s',
      { name: 'n', prompt: 'p', interval: '30s' },
      'bad_interval',
      'Interval must be at least 60s (got 30s).',
    ],
    [
      'session mode',
      { name: 'n', prompt: 'p', interval: '1h', session: 'sometimes' },
      'bad_session_mode',
      'session must be',
    ],
  ])('create refuses: %s', async (_, args, error, content) => {
    const { engine } = setup();
    const answer = await tool({ action: 'create', ...args }, engine);
    expect(answer).toMatchObject({ ok: false, error });
    expect(answer.content).toContain(content);
    expect(engine.list()).toHaveLength(0);
  });

  describe('the model check', () => {
    const many = Array.from({ length: 14 }, (_, i) => `x${String(i).padStart(2, '0')}`);
    const groups: ToolGroup[] = [
      { code: 'default', models: ['m1', 'm2'] },
      { code: 'pro', models: many },
      { code: 'open', models: ['*'] },
      { code: 'bare' },
    ];
    const withGroups = (list: () => Promise<ToolGroup[]>, signal?: AbortSignal) => ({
      sessionId: 'conv1',
      model: 'm1',
      groupCode: 'default',
      groups: list,
      ...(signal ? { signal } : {}),
    });
    const create = { action: 'create', name: 'n', prompt: 'p', interval: '1h' };

    test.each<[string, Record<string, unknown>, string | null, string]>([
      ['a listed model', { model: 'm2' }, null, ''],
      ['a model of another group', { model: 'x03', group: 'pro' }, null, ''],
      ['a wildcard group', { model: 'anything', group: 'open' }, null, ''],
      ['a group without a model list', { model: 'anything', group: 'bare' }, null, ''],
      [
        'an unknown group',
        { model: 'm1', group: 'gold' },
        'unknown_group',
        'No available group "gold". Available: default, pro, open, bare.',
      ],
      [
        'a model outside the default group',
        { model: 'zeta' },
        'model_not_in_group',
        'Model "zeta" is not in group "default". Models in this group: m1, m2.',
      ],
      [
        'a model outside a long group, cut at 12',
        { model: 'zeta', group: 'pro' },
        'model_not_in_group',
        `Models in this group: ${many.slice(0, 12).join(', ')} ….`,
      ],
      [
        'the conversation model checked against a named group',
        { group: 'pro' },
        'model_not_in_group',
        'Model "m1" is not in group "pro"',
      ],
    ])('create with %s', async (_, args, error, content) => {
      const { engine } = setup();
      const answer = await schedulerTool(
        engine,
        { ...create, ...args },
        withGroups(async () => groups),
      );
      if (error === null) {
        expect(answer.ok).toBe(true);
        expect(engine.list()).toHaveLength(1);
      } else {
        expect(answer).toMatchObject({ ok: false, error });
        expect(answer.content).toContain(content);
        expect(engine.list()).toHaveLength(0);
      }
    });

    test('without a "default" code the flagged default group is the one checked', async () => {
      const { engine } = setup();
      const flagged = [{ code: 'main', models: ['m9'], is_default: true }];
      // A conversation that names no group of its own.
      const answer = await schedulerTool(
        engine,
        { ...create, model: 'm1' },
        { sessionId: 'conv1', model: 'm1', groups: async () => flagged },
      );
      expect(answer).toMatchObject({ ok: false, error: 'model_not_in_group' });
      expect(answer.content).toContain('group "main"');
    });

    test('no model or group named: nothing is fetched; a failed fetch skips the check', async () => {
      const { engine } = setup();
      const list = vi.fn(async (): Promise<ToolGroup[]> => groups);
      expect((await schedulerTool(engine, create, withGroups(list))).ok).toBe(true);
      expect(list).not.toHaveBeenCalled();
      const failing = withGroups(() => Promise.reject(new Error('503')));
      expect((await schedulerTool(engine, { ...create, model: 'zeta' }, failing)).ok).toBe(true);
      expect(engine.list()).toHaveLength(2);
    });

    test('a fetch stopped before or while it runs answers "aborted" and creates nothing', async () => {
      const { engine } = setup();
      const before = new AbortController();
      before.abort();
      expect(
        await schedulerTool(
          engine,
          { ...create, model: 'm1' },
          withGroups(async () => groups, before.signal),
        ),
      ).toEqual({
        ok: false,
        content: 'Cancelled',
        error: 'aborted',
      });
      const during = new AbortController();
      const pending = schedulerTool(
        engine,
        { ...create, model: 'm1' },
        withGroups(() => new Promise<ToolGroup[]>(() => undefined), during.signal),
      );
      during.abort();
      expect(await pending).toMatchObject({ ok: false, error: 'aborted' });
      expect(engine.list()).toHaveLength(0);
    });

    test('update checks the new model against the task group, and a new group against the task model', async () => {
      const { engine } = setup();
      const id = String(
        (
          await schedulerTool(
            engine,
            { ...create, group: 'pro', model: 'x01' },
            withGroups(async () => groups),
          )
        ).meta!.taskId,
      );
      const ctx = withGroups(async () => groups);
      expect(await schedulerTool(engine, { action: 'update', id, model: 'm1' }, ctx)).toMatchObject({
        error: 'model_not_in_group',
      });
      expect(await schedulerTool(engine, { action: 'update', id, group: 'default' }, ctx)).toMatchObject({
        error: 'model_not_in_group',
      });
      expect(await schedulerTool(engine, { action: 'update', id, group: 'gold' }, ctx)).toMatchObject({
        error: 'unknown_group',
      });
      expect(engine.get(id)).toMatchObject({ model: 'x01', groupCode: 'pro' });
      expect((await schedulerTool(engine, { action: 'update', id, model: 'x13' }, ctx)).ok).toBe(true);
      expect(engine.get(id)).toMatchObject({ model: 'x13', groupCode: 'pro' });
    });
  });

  test('create, list, update, pause, resume, delete: the answers the model reads', async () => {
    const { engine } = setup();
    const created = await tool(
      {
        action: 'create',
        name: 'Night build',
        prompt: 'Run the build',
        interval: '90s',
        window: ' 22:00 – 06:00 ',
        archive_after_days: '0',
        session: 'per_run',
      },
      engine,
    );
    expect(created.ok).toBe(true);
    const id = String(created.meta!.taskId);
    expect(created.content.split('\n')[0]).toMatch(
      new RegExp(
        `^Created scheduled task ${id} "Night build": every 90 seconds \\(only within 22:00-06:00 daily\\) \\(across midnight\\), next trigger 2026-03-10 22:00 [+-]\\d\\d:\\d\\d, auto-pauses after 2026-03-17 12:00 `,
      ),
    );
    expect(created.content).toContain('Pinned model m1 (group default); later model switches do not affect this task.');
    expect(created.meta).toMatchObject({ window: '22:00-06:00', sessionMode: 'per_run', interval: '90s' });
    expect(engine.get(id)!.autoArchiveDays).toBeUndefined();

    const listed = await tool({ action: 'list' }, engine);
    expect(listed.content.split('\n')[0]).toBe('Active (1):');
    expect(listed.content).toContain(' · new session on every trigger\n  prompt: Run the build');

    const updated = await tool({ action: 'update', id, interval: 'weekly@mon-fri 9:00', window: 'always' }, engine);
    expect(updated.content).toMatch(
      /^Updated task-\w+ \(run history and session unchanged\)\. It is now:\n.*weekdays at 09:00/,
    );
    expect(engine.get(id)).toMatchObject({ clockText: 'weekly@mon,tue,wed,thu,fri 09:00', intervalMs: 0 });
    expect(engine.get(id)!.windowStart).toBeUndefined();

    expect((await tool({ action: 'update', id }, engine)).error).toBe('empty_patch');
    expect((await tool({ action: 'pause', id }, engine)).content).toBe(`Paused ${id}; it can be resumed later.`);
    expect((await tool({ action: 'resume', id }, engine)).content).toMatch(
      new RegExp(`^Resumed ${id}; next trigger 2026-03-11 09:00 `),
    );
    expect((await tool({ action: 'delete', id }, engine)).content).toBe(`Deleted scheduled task ${id}.`);
    expect(await tool({ action: 'delete', id }, engine)).toMatchObject({
      ok: false,
      error: 'not_found',
      content: `No task ${id}`,
    });
    expect((await tool({ action: 'list' }, engine)).content).toBe('No scheduled tasks.');
    expect((await tool({ action: 'explode' }, engine)).content).toBe(
      'Unknown action "explode". Use one of: create / update / list / pause / resume / delete.',
    );
  });
});
