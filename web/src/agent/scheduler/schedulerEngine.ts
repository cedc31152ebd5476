/**
 * The scheduler: keeps the tasks in one stored document, arms one timer (at most a minute ahead, so
 * sleep and clock jumps are absorbed), starts due runs through the run callback and records each
 * outcome. Missed triggers are never replayed: at start every overdue task fires once, 5 s later.
 */
import {
  canonicalClockText,
  DAY_MS,
  deferToWindow,
  inWindow,
  nextClockFireAt,
  parseClockText,
  parseWindow,
  storedWindow,
} from './schedule';
import type {
  CreateTaskInput,
  ScheduledTask,
  SchedulerDoc,
  StopReason,
  TaskOutcome,
  TaskPatch,
  TaskRun,
  TaskRunStats,
} from './schedulerTypes';
import { idleTaskSessions, type TaskArchiver } from './taskArchive';

export const MAX_ACTIVE_TASKS = 50;
export const DEFAULT_EXPIRY_MS = 7 * DAY_MS;
export const RUNS_KEPT = 20;
const MAX_WAKE_MS = 60_000;
export const CATCH_UP_DELAY_MS = 5_000;
/** The first archive pass waits until start-up work has settled. */
export const ARCHIVE_PASS_DELAY_MS = 60_000;
/** A task's conversations are looked over at most this often, unless forced. */
export const ARCHIVE_EVERY_MS = 3_600_000;

export interface SchedulerStore {
  load(): Promise<unknown>;
  save(doc: SchedulerDoc): Promise<void>;
}

export const REMOTE_WRITE_REFUSED = 'Remote mode: refusing to write the local scheduler document';

/** The controlled computer's scheduler: its document and its task operations. */
export interface RemoteSchedulerBackend {
  doc(): Promise<unknown>;
  op(name: SchedulerOpName, args: unknown[]): Promise<unknown>;
}

export const SCHEDULER_OPS = Object.freeze([
  'createTask',
  'updateTask',
  'deleteTask',
  'pauseTask',
  'resumeTask',
  'runTaskNow',
] as const);
export type SchedulerOpName = (typeof SCHEDULER_OPS)[number];

export type RunCallback = (task: ScheduledTask, onSession: (sessionId: string) => void) => Promise<TaskOutcome>;

export interface SchedulerOptions {
  store: SchedulerStore;
  now?: () => number;
  random?: () => number;
  /** Told once per created task (usage reports). */
  onCreate?: (task: ScheduledTask) => void;
}

function randomId(prefix: string, random: () => number): string {
  let out = prefix;
  for (let i = 0; i < 8; i += 1) out += Math.floor(random() * 36).toString(36);
  return out;
}

export function normalizeTaskName(name: string | null | undefined): string | undefined {
  const clean = (name ?? '').replace(/\s+/g, ' ').trim().slice(0, 40);
  return clean || undefined;
}

function clampArchiveDays(value: unknown): number | undefined {
  if (typeof value !== 'number' || !Number.isFinite(value)) return undefined;
  return Math.min(365, Math.max(1, Math.floor(value)));
}

function emptyStats(): TaskRunStats {
  return {
    runs: 0,
    ok: 0,
    error: 0,
    skipped: 0,
    interrupted: 0,
    credits: 0,
    credited: 0,
    durationMs: 0,
    timed: 0,
    consecutiveErrors: 0,
  };
}

/** Adds one finished run to the running totals. */
export function addRunToStats(stats: TaskRunStats, run: TaskRun): void {
  if (run.status === 'running') return;
  stats.runs += 1;
  stats[run.status] += 1;
  if (typeof run.credits === 'number' && Number.isFinite(run.credits)) {
    stats.credits += run.credits;
    stats.credited += 1;
  }
  if ((run.status === 'ok' || run.status === 'error') && run.finishedAt !== undefined) {
    stats.durationMs += Math.max(0, run.finishedAt - run.startedAt);
    stats.timed += 1;
  }
  if (run.status === 'ok') {
    stats.consecutiveErrors = 0;
    stats.lastOkAt = Math.max(stats.lastOkAt ?? 0, run.startedAt);
  } else if (run.status === 'error') stats.consecutiveErrors += 1;
}

/** The task's totals; rebuilt from its retained runs when it has none yet. */
export function statsOf(task: ScheduledTask): TaskRunStats {
  if (!task.stats) {
    const stats = emptyStats();
    for (const run of [...task.runs].reverse()) addRunToStats(stats, run);
    task.stats = stats;
  }
  return task.stats;
}

/** The next trigger after `at`: the clock's next instant, or one interval later moved into the window. */
export function nextFireAfter(task: ScheduledTask, at: number): number {
  if (task.clockText) return nextClockFireAt(parseClockText(task.clockText), at);
  return deferToWindow(storedWindow(task), at + task.intervalMs);
}

export class SchedulerEngine {
  private doc: SchedulerDoc = { schemaVersion: 1, tasks: [] };
  private loadedFlag = false;
  private loading: Promise<void> | null = null;
  private started = false;
  private caughtUp = false;
  private held = false;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private readonly running = new Set<string>();
  private readonly inflight = new Set<Promise<void>>();
  private readonly listeners = new Set<() => void>();
  private runCallback: RunCallback | null = null;
  private archiver: TaskArchiver | null = null;
  private readonly archivedAt = new Map<string, number>();
  private readonly archiving = new Set<Promise<unknown>>();
  private archivePass: ReturnType<typeof setTimeout> | null = null;
  private remote: RemoteSchedulerBackend | null = null;
  /** Outcomes of local runs that ended while the shown list was another computer's. */
  private readonly heldOutcomes: { taskId: string; run: TaskRun; outcome: TaskOutcome; finishedAt: number }[] = [];
  private readonly now: () => number;
  private readonly random: () => number;

  constructor(private readonly options: SchedulerOptions) {
    this.now = options.now ?? Date.now;
    this.random = options.random ?? Math.random;
  }

  get loaded(): boolean {
    return this.loadedFlag;
  }

  setRunCallback(callback: RunCallback | null): void {
    this.runCallback = callback;
  }

  setAutoArchive(archiver: TaskArchiver | null): void {
    this.archiver = archiver;
  }

  /**
   * Archives the task's own conversations that sat idle for its `autoArchiveDays`. Nothing happens
   * while this device drives another one, for a task without the setting, or (unless forced) when
   * the task was looked over less than an hour ago. Answers the archived ids; one conversation that
   * cannot be archived does not stop the others.
   */
  autoArchiveTaskSessions(taskId: string, options: { force?: boolean; runSessionId?: string } = {}): Promise<string[]> {
    const work = this.archiveTask(taskId, options);
    this.archiving.add(work);
    void work.finally(() => this.archiving.delete(work));
    return work;
  }

  private async archiveTask(taskId: string, options: { force?: boolean; runSessionId?: string }): Promise<string[]> {
    const task = this.get(taskId);
    const archiver = this.archiver;
    if (!task?.autoArchiveDays || !archiver || this.held) return [];
    const now = this.now();
    const last = this.archivedAt.get(taskId);
    if (!options.force && last !== undefined && now - last < ARCHIVE_EVERY_MS) return [];
    this.archivedAt.set(taskId, now);
    let rows;
    try {
      rows = await archiver.list();
    } catch {
      return [];
    }
    const archived: string[] = [];
    for (const id of idleTaskSessions(task, rows, now, options.runSessionId)) {
      try {
        await archiver.archive(id);
        archived.push(id);
      } catch {
        // left for the next pass
      }
    }
    return archived;
  }

  /** One pass over every task, as after start. */
  async autoArchiveAll(): Promise<void> {
    await Promise.all(this.doc.tasks.map((task) => this.autoArchiveTaskSessions(task.id)));
  }

  /** Arms the first archive pass, `delayMs` after start. */
  scheduleArchivePass(delayMs = ARCHIVE_PASS_DELAY_MS): void {
    if (this.archivePass) clearTimeout(this.archivePass);
    this.archivePass = setTimeout(() => {
      this.archivePass = null;
      void this.autoArchiveAll();
    }, delayMs);
  }

  /** True while the list shown is the controlled computer's. */
  get isRemote(): boolean {
    return this.remote !== null;
  }

  /**
   * Shows and changes the controlled computer's tasks instead of this one's: this computer's tasks
   * stop firing, every operation is forwarded and its document read back.
   */
  async enterRemote(backend: RemoteSchedulerBackend): Promise<void> {
    this.holdForRemote();
    this.remote = backend;
    await this.reload();
  }

  /** Back to this computer's own document; tasks that fell due meanwhile fire shortly. */
  async leaveRemote(): Promise<void> {
    if (!this.remote) return;
    this.remote = null;
    await this.reload();
    if (this.remote) return;
    await this.writeHeldOutcomes();
    if (this.started && !this.caughtUp) {
      this.held = false;
      await this.start();
    } else this.releaseAfterRemote();
  }

  private async forward(name: SchedulerOpName, args: unknown[]): Promise<unknown> {
    const answer = await this.remote!.op(name, args);
    await this.reload();
    return answer;
  }

  /** Reads the document (a failing read or another schema version is an empty list). */
  reload(): Promise<void> {
    const remote = this.remote;
    this.loading = (async () => {
      let raw: unknown;
      try {
        raw = remote ? await remote.doc() : await this.options.store.load();
      } catch {
        raw = undefined;
      }
      // A read that finished after the mode changed belongs to the other document.
      if (remote !== this.remote) return;
      const doc = raw as Partial<SchedulerDoc> | undefined;
      this.doc =
        doc && doc.schemaVersion === 1 && Array.isArray(doc.tasks)
          ? { schemaVersion: 1, tasks: doc.tasks as ScheduledTask[] }
          : { schemaVersion: 1, tasks: [] };
      for (const task of this.doc.tasks) task.runs ??= [];
      this.loadedFlag = true;
      this.changed();
    })();
    return this.loading;
  }

  private ensureLoaded(): Promise<void> {
    return this.loading ?? this.reload();
  }

  list(): readonly ScheduledTask[] {
    return this.doc.tasks;
  }

  get(id: string): ScheduledTask | undefined {
    return this.doc.tasks.find((t) => t.id === id);
  }

  isRunning(id: string): boolean {
    return this.running.has(id);
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private changed(): void {
    for (const listener of [...this.listeners]) {
      try {
        listener();
      } catch {
        // a failing subscriber must not stop the scheduler
      }
    }
  }

  private async persist(): Promise<void> {
    // The list shown in remote mode is the other computer's; writing it here would replace this
    // computer's own tasks.
    if (this.remote) throw new Error(REMOTE_WRITE_REFUSED);
    this.changed();
    await this.options.store.save(structuredClone(this.doc));
  }

  /** Loads, runs the catch-up once and arms the timer. */
  async start(): Promise<void> {
    await this.ensureLoaded();
    this.started = true;
    // Started while driving another computer: the catch-up waits for this computer's own list.
    if (this.remote) return;
    if (!this.caughtUp) {
      this.caughtUp = true;
      this.catchUp();
      await this.persist();
    }
    this.arm();
  }

  stop(): void {
    this.started = false;
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    if (this.archivePass) clearTimeout(this.archivePass);
    this.archivePass = null;
  }

  /** While this device controls another computer, its own tasks do not fire. */
  holdForRemote(): void {
    this.held = true;
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
  }

  /** Back on this computer: tasks that fell due meanwhile fire a little later, then the timer runs on. */
  releaseAfterRemote(): void {
    if (!this.held) return;
    this.held = false;
    const now = this.now();
    let touched = false;
    for (const task of this.doc.tasks) {
      if (task.status !== 'active' || task.nextFireAt > now) continue;
      task.nextFireAt = deferToWindow(storedWindow(task), now + CATCH_UP_DELAY_MS);
      touched = true;
    }
    if (touched) void this.persist().catch(() => undefined);
    this.arm();
  }

  private catchUp(): void {
    const now = this.now();
    for (const task of this.doc.tasks) {
      // Totals first (rebuilt from the retained runs when missing), so the interrupted runs count once.
      const stats = statsOf(task);
      for (const run of task.runs) {
        if (run.status !== 'running') continue;
        run.status = 'interrupted';
        run.finishedAt ??= now;
        run.error = 'The client exited before this run finished';
        addRunToStats(stats, run);
      }
      if (task.status !== 'active') continue;
      if (!task.durable) {
        this.stopTask(task, 'done', 'completed');
      } else if (task.expiresAt !== null && task.expiresAt <= now) {
        this.stopTask(task, 'paused', 'expired');
      } else if (task.clockText && !this.parses(task.clockText)) {
        this.stopTask(task, 'paused', 'error');
        task.lastError = `Clock schedule "${task.clockText}" could not be parsed, so the task was paused. Change it to a canonical form such as daily@08:00, then resume it.`;
      } else if (task.nextFireAt <= now) {
        task.nextFireAt = deferToWindow(storedWindow(task), now + CATCH_UP_DELAY_MS);
      }
    }
  }

  private parses(clockText: string): boolean {
    try {
      parseClockText(clockText);
      return true;
    } catch {
      return false;
    }
  }

  private stopTask(task: ScheduledTask, status: 'paused' | 'done', reason: StopReason): void {
    task.status = status;
    task.stopReason = reason;
  }

  private arm(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    if (!this.started || this.held) return;
    const active = this.doc.tasks.filter((t) => t.status === 'active');
    if (!active.length) return;
    const earliest = Math.min(...active.map((t) => t.nextFireAt));
    const delay = Math.max(0, Math.min(earliest - this.now(), MAX_WAKE_MS));
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.tick();
    }, delay);
  }

  /** Starts every due task once; answers when the runs it started have finished. */
  async tick(): Promise<void> {
    if (this.held) return;
    const now = this.now();
    const started: Promise<void>[] = [];
    let touched = false;
    for (const task of this.doc.tasks) {
      if (task.status !== 'active' || task.nextFireAt > now || this.running.has(task.id)) continue;
      touched = true;
      if (task.expiresAt !== null && task.expiresAt <= now) {
        this.stopTask(task, 'paused', 'expired');
        continue;
      }
      const window = storedWindow(task);
      if (!task.clockText && window && !inWindow(window, now)) {
        task.nextFireAt = deferToWindow(window, now);
        continue;
      }
      started.push(this.startRun(task, 'schedule'));
    }
    if (touched) await this.persist().catch(() => undefined);
    this.arm();
    await Promise.all(started);
  }

  private startRun(task: ScheduledTask, trigger: TaskRun['trigger']): Promise<void> {
    const startedAt = this.now();
    this.running.add(task.id);
    const run: TaskRun = {
      id: randomId('run-', this.random),
      trigger,
      startedAt,
      status: 'running',
      ...(task.lastSessionId ? { sessionId: task.lastSessionId } : {}),
    };
    task.runs = [run, ...task.runs].slice(0, RUNS_KEPT);
    task.lastFiredAt = startedAt;
    task.fireCount += 1;
    delete task.lastError;
    if (trigger === 'schedule') {
      task.nextFireAt = nextFireAfter(task, startedAt);
      if (!task.recurring) this.stopTask(task, 'done', 'completed');
    }
    const done = this.finishRun(task.id, run).finally(() => {
      this.running.delete(task.id);
      this.inflight.delete(done);
      this.changed();
    });
    this.inflight.add(done);
    return done;
  }

  private async finishRun(taskId: string, run: TaskRun): Promise<void> {
    const task = () => this.get(taskId);
    let outcome: TaskOutcome;
    try {
      if (!this.runCallback) throw new Error('The scheduler has no run callback');
      await this.persist().catch(() => undefined);
      const snapshot = task();
      if (!snapshot) return;
      outcome = await this.runCallback(structuredClone(snapshot), (sessionId) => {
        run.sessionId = sessionId;
        // In remote mode the list held is the other computer's; the id is kept on the run.
        if (this.remote) return;
        const live = task();
        if (live) live.lastSessionId = sessionId;
        void this.persist().catch(() => undefined);
      });
    } catch (error) {
      outcome = { error: error instanceof Error ? error.message : String(error) };
    }
    const finishedAt = this.now();
    // Remote mode began while this run was going: the outcome waits for this computer's own list.
    if (this.remote) {
      this.heldOutcomes.push({ taskId, run, outcome, finishedAt });
      return;
    }
    await this.recordOutcome(taskId, run, outcome, finishedAt);
  }

  /** Writes the outcomes held during remote mode into this computer's reloaded list. */
  private async writeHeldOutcomes(): Promise<void> {
    for (const held of this.heldOutcomes.splice(0))
      await this.recordOutcome(held.taskId, held.run, held.outcome, held.finishedAt);
  }

  private async recordOutcome(taskId: string, run: TaskRun, outcome: TaskOutcome, finishedAt: number): Promise<void> {
    const live = this.get(taskId);
    if (!live) return;
    // Totals first: rebuilt from the retained runs when missing, they must not already hold this one.
    const stats = statsOf(live);
    run.finishedAt = finishedAt;
    run.status = outcome.error ? 'error' : outcome.skipped ? 'skipped' : 'ok';
    if (outcome.sessionId) run.sessionId = outcome.sessionId;
    if (outcome.summary) run.summary = outcome.summary.slice(0, 400);
    if (outcome.files?.length) run.files = outcome.files.slice(0, 8);
    if (outcome.toolCount !== undefined) run.toolCount = outcome.toolCount;
    if (typeof outcome.credits === 'number' && Number.isFinite(outcome.credits)) run.credits = outcome.credits;
    if (outcome.model) run.model = outcome.model;
    const reason = outcome.error ?? outcome.skipped;
    if (reason) run.error = reason;
    // The run object may have been replaced by a reload; write into the stored one.
    const stored = live.runs.find((r) => r.id === run.id);
    if (stored && stored !== run) Object.assign(stored, run);
    else if (!stored) live.runs = [run, ...live.runs].sort((a, b) => b.startedAt - a.startedAt).slice(0, RUNS_KEPT);
    addRunToStats(stats, run);
    if (reason) live.lastError = reason;
    else delete live.lastError;
    if (run.sessionId) live.lastSessionId = run.sessionId;
    if (run.status === 'skipped' && run.trigger === 'schedule' && !live.recurring && live.status === 'done') {
      live.status = 'active';
      delete live.stopReason;
    }
    await this.persist().catch(() => undefined);
    this.arm();
    if (run.status === 'ok' || run.status === 'error')
      void this.autoArchiveTaskSessions(taskId, run.sessionId ? { runSessionId: run.sessionId } : {});
  }

  /** Waits for every run and archive pass in flight (tests, quit). */
  async settled(): Promise<void> {
    while (this.inflight.size || this.archiving.size) await Promise.all([...this.inflight, ...this.archiving]);
  }

  async createTask(input: CreateTaskInput): Promise<ScheduledTask> {
    if (this.remote) return (await this.forward('createTask', [input])) as ScheduledTask;
    await this.ensureLoaded();
    if (this.doc.tasks.filter((t) => t.status === 'active').length > MAX_ACTIVE_TASKS - 1)
      throw new Error(
        `Active scheduled tasks have reached the limit (${MAX_ACTIVE_TASKS}). Delete ones you no longer need with scheduler action=delete before creating more.`,
      );
    const clock = input.clockText ? canonicalClockText(parseClockText(input.clockText)) : undefined;
    const window = parseWindow(input.windowStart, input.windowEnd);
    if (clock && window)
      throw new Error(
        'A clock-based schedule already names an exact time and cannot be combined with a window; pick one.',
      );
    if (!clock && !(typeof input.intervalMs === 'number' && input.intervalMs > 0))
      throw new Error('An interval schedule needs an interval greater than 0.');
    const now = this.now();
    const ownSessions = !!input.sessionPerRun || !!input.sessionPerDay;
    const archive =
      input.autoArchiveDays === null
        ? undefined
        : input.autoArchiveDays === undefined
          ? ownSessions
            ? 7
            : undefined
          : clampArchiveDays(input.autoArchiveDays);
    const name = normalizeTaskName(input.name);
    const task: ScheduledTask = {
      id: randomId('task-', this.random),
      ...(name ? { name } : {}),
      prompt: input.prompt,
      intervalMs: clock ? 0 : input.intervalMs!,
      intervalText: clock ? '' : (input.intervalText ?? ''),
      ...(clock ? { clockText: clock } : {}),
      recurring: input.recurring ?? true,
      fireImmediately: input.fireImmediately ?? false,
      durable: input.durable ?? true,
      ...(input.sessionId ? { sessionId: input.sessionId } : {}),
      ...(input.sessionPerRun ? { sessionPerRun: true as const } : {}),
      ...(input.sessionPerDay && !input.sessionPerRun ? { sessionPerDay: true as const } : {}),
      ...(input.model ? { model: input.model } : {}),
      ...(input.groupCode ? { groupCode: input.groupCode } : {}),
      ...(input.tag ? { tag: input.tag } : {}),
      ...(window ?? {}),
      ...(typeof input.maxHistoryRounds === 'number' && Math.floor(input.maxHistoryRounds) >= 0
        ? { maxHistoryRounds: Math.floor(input.maxHistoryRounds) }
        : {}),
      ...(archive !== undefined ? { autoArchiveDays: archive } : {}),
      status: 'active',
      expiresAt: input.expiresInMs === null ? null : now + (input.expiresInMs ?? DEFAULT_EXPIRY_MS),
      createdAt: now,
      nextFireAt: 0,
      fireCount: 0,
      runs: [],
    };
    task.nextFireAt = clock
      ? task.fireImmediately
        ? now
        : nextClockFireAt(parseClockText(clock), now)
      : deferToWindow(storedWindow(task), task.fireImmediately ? now : now + task.intervalMs);
    this.doc.tasks.push(task);
    await this.persist();
    this.arm();
    try {
      this.options.onCreate?.(task);
    } catch {
      // usage reports never fail a create
    }
    return task;
  }

  async updateTask(id: string, patch: TaskPatch): Promise<ScheduledTask | null> {
    if (this.remote) return ((await this.forward('updateTask', [id, patch])) as ScheduledTask | null) ?? null;
    await this.ensureLoaded();
    const current = this.get(id);
    if (!current) return null;
    // Work on a copy so a refused patch leaves the task as it was.
    const task = structuredClone(current);
    const has = (key: keyof TaskPatch) => Object.prototype.hasOwnProperty.call(patch, key);
    const setOpt = <K extends keyof ScheduledTask>(key: K, value: ScheduledTask[K] | undefined) => {
      if (value === undefined) delete task[key];
      else task[key] = value;
    };
    if (has('name')) setOpt('name', normalizeTaskName(patch.name));
    if (has('prompt') && patch.prompt) task.prompt = patch.prompt;
    if (has('recurring') && typeof patch.recurring === 'boolean') task.recurring = patch.recurring;
    if (has('tag')) setOpt('tag', patch.tag || undefined);
    if (has('expiresAt')) task.expiresAt = patch.expiresAt ?? null;
    if (has('autoArchiveDays')) setOpt('autoArchiveDays', clampArchiveDays(patch.autoArchiveDays));
    if (has('model')) {
      setOpt('model', patch.model || undefined);
      if (!patch.model && !has('groupCode')) delete task.groupCode;
    }
    if (has('groupCode')) setOpt('groupCode', patch.groupCode || undefined);
    if (patch.sessionPerDay === true) {
      task.sessionPerDay = true;
      delete task.sessionPerRun;
    } else if (patch.sessionPerDay === false) delete task.sessionPerDay;
    if (patch.sessionPerRun === true) {
      task.sessionPerRun = true;
      delete task.sessionPerDay;
    } else if (patch.sessionPerRun === false) delete task.sessionPerRun;
    if (has('sessionId')) {
      setOpt('sessionId', patch.sessionId || undefined);
      delete task.lastSessionId;
    }

    const windowInPatch = has('windowStart') || has('windowEnd');
    const windowSet = windowInPatch && !!(patch.windowStart || patch.windowEnd);
    const before = {
      clock: current.clockText,
      interval: current.intervalMs,
      ws: current.windowStart,
      we: current.windowEnd,
    };
    if (windowInPatch) {
      const start = has('windowStart') ? patch.windowStart : task.windowStart;
      const end = has('windowEnd') ? patch.windowEnd : task.windowEnd;
      const parsed = parseWindow(start, end);
      setOpt('windowStart', parsed?.windowStart);
      setOpt('windowEnd', parsed?.windowEnd);
    }
    if (has('clockText') && patch.clockText === null) {
      const interval =
        typeof patch.intervalMs === 'number' && patch.intervalMs > 0 ? patch.intervalMs : task.intervalMs;
      if (!(interval > 0))
        throw new Error(
          'Switching back to an interval schedule requires an interval (this task was clock-based, so there is none to reuse).',
        );
      delete task.clockText;
      task.intervalMs = interval;
      if (patch.intervalText) task.intervalText = patch.intervalText;
    } else if (has('clockText') && patch.clockText) {
      if (windowSet)
        throw new Error('A clock-based task cannot have a window (its times are already exact); pick one.');
      task.clockText = canonicalClockText(parseClockText(patch.clockText));
      delete task.windowStart;
      delete task.windowEnd;
      task.intervalMs = 0;
      task.intervalText = '';
    } else if (task.clockText) {
      if (typeof patch.intervalMs === 'number')
        throw new Error(
          'This task is clock-based (fires on a timetable). To fire on an interval instead, replace the whole schedule with an interval form.',
        );
      if (windowSet)
        throw new Error('A clock-based task cannot have a window; switch the schedule to an interval form first.');
    } else if (typeof patch.intervalMs === 'number' && patch.intervalMs > 0) {
      task.intervalMs = patch.intervalMs;
      if (patch.intervalText) task.intervalText = patch.intervalText;
    }
    if (has('maxHistoryRounds')) {
      const rounds = patch.maxHistoryRounds;
      setOpt(
        'maxHistoryRounds',
        typeof rounds === 'number' && Number.isFinite(rounds) && rounds >= 0 ? Math.floor(rounds) : undefined,
      );
    }
    const scheduleChanged =
      task.clockText !== before.clock ||
      task.intervalMs !== before.interval ||
      task.windowStart !== before.ws ||
      task.windowEnd !== before.we;
    if (scheduleChanged && task.status === 'active') task.nextFireAt = nextFireAfter(task, this.now());
    const at = this.doc.tasks.indexOf(current);
    this.doc.tasks[at] = task;
    await this.persist();
    this.arm();
    if (has('autoArchiveDays') && task.autoArchiveDays) void this.autoArchiveTaskSessions(id, { force: true });
    return task;
  }

  async deleteTask(id: string): Promise<boolean> {
    if (this.remote) return (await this.forward('deleteTask', [id])) === true;
    await this.ensureLoaded();
    const before = this.doc.tasks.length;
    this.doc.tasks = this.doc.tasks.filter((t) => t.id !== id);
    if (this.doc.tasks.length === before) return false;
    await this.persist();
    this.arm();
    return true;
  }

  async pauseTask(id: string, reason: StopReason = 'user'): Promise<ScheduledTask | null> {
    if (this.remote) return ((await this.forward('pauseTask', [id, reason])) as ScheduledTask | null) ?? null;
    await this.ensureLoaded();
    const task = this.get(id);
    if (!task) return null;
    this.stopTask(task, 'paused', reason);
    await this.persist();
    this.arm();
    return task;
  }

  async resumeTask(id: string): Promise<ScheduledTask | null> {
    if (this.remote) return ((await this.forward('resumeTask', [id])) as ScheduledTask | null) ?? null;
    await this.ensureLoaded();
    const task = this.get(id);
    if (!task) return null;
    const now = this.now();
    task.status = 'active';
    delete task.stopReason;
    if (task.expiresAt !== null && task.expiresAt <= now) task.expiresAt = now + DEFAULT_EXPIRY_MS;
    task.nextFireAt = nextFireAfter(task, now);
    await this.persist();
    this.arm();
    return task;
  }

  /** A manual run: neither `nextFireAt` nor `status` change. Answers when it has started. */
  async runTaskNow(id: string): Promise<{ done: Promise<void> }> {
    if (this.remote) {
      // The run goes on over there; its record arrives with the next read of the document.
      await this.forward('runTaskNow', [id]);
      return { done: Promise.resolve() };
    }
    await this.ensureLoaded();
    const task = this.get(id);
    if (!task) throw new Error(`Task ${id} not found`);
    if (this.running.has(id)) throw new Error('This task is running; wait for it to finish and try again');
    return { done: this.startRun(task, 'manual') };
  }
}
