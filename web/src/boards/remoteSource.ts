/**
 * The controlling side of remote boards: while this device drives another desktop, the board host
 * forwards every operation here. The other device's snapshot is polled every 2500 ms (600 ms after
 * an operation, at once when a new workspace is asked for), and its open confirm and review
 * requests are mirrored so that this device can draw them and answer with the "answer" op.
 */
import type { QueueEntry } from '../agent/approvals/queue';
import {
  remotePrefsPatch,
  type BoardReviewPayload,
  type BoardView,
  type BoardsSnapshot,
  type RemoteBoards,
  type WorkspaceBoards,
} from './host';
import type { BoardConfirmPayload, BoardRun } from './runs';

export const REMOTE_POLL_MS = 2_500;
export const REMOTE_AFTER_OP_MS = 600;
export const OLD_EXECUTOR_TEXT = 'this computer runs an older Quorvik without boards';

export { remotePrefsPatch, type RemoteBoards };

export const SNAPSHOT_METHOD = 'boards.snapshot';
export const OP_METHOD = 'boards.op';

/** The other device's open requests, as this device mirrors them. */
export interface RemoteBoardsPending {
  confirm?: QueueEntry<BoardConfirmPayload>;
  review?: QueueEntry<BoardReviewPayload>;
}

export interface RemoteBoardsDeps {
  /** A host procedure of the controlled device. */
  call(method: string, args: Record<string, unknown>): Promise<unknown>;
  setTimer?(run: () => void, ms: number): () => void;
}

const EMPTY_SNAPSHOT: BoardsSnapshot = Object.freeze({ workspaces: {}, pausedAll: false, active: false, rev: 0 });
const NO_PENDING: RemoteBoardsPending = Object.freeze({});

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

function entryOf<P>(value: unknown): QueueEntry<P> | undefined {
  return isObject(value) && typeof value.id === 'string' && isObject(value.payload)
    ? { id: value.id, payload: value.payload as P }
    : undefined;
}

function pendingOf(value: unknown): RemoteBoardsPending {
  if (!isObject(value)) return NO_PENDING;
  const confirm = entryOf<BoardConfirmPayload>(value.confirm);
  const review = entryOf<BoardReviewPayload>(value.review);
  return { ...(confirm ? { confirm } : {}), ...(review ? { review } : {}) };
}

const samePending = (a: RemoteBoardsPending, b: RemoteBoardsPending) =>
  a.confirm?.id === b.confirm?.id && a.review?.id === b.review?.id;

function workspacesOf(value: unknown): Record<string, WorkspaceBoards> {
  const out: Record<string, WorkspaceBoards> = {};
  if (!isObject(value)) return out;
  for (const [id, record] of Object.entries(value))
    if (isObject(record) && Array.isArray(record.boards) && id !== '__proto__')
      out[id] = { ...(record as unknown as WorkspaceBoards), workspaceId: id };
  return out;
}

function schedulesOf(value: unknown): Map<string, number> {
  const out = new Map<string, number>();
  if (!isObject(value)) return out;
  for (const [boardKey, actions] of Object.entries(value))
    if (isObject(actions))
      for (const [actionId, at] of Object.entries(actions))
        if (typeof at === 'number') out.set(`${boardKey}#${actionId}`, at);
  return out;
}

const defaultTimer = (run: () => void, ms: number) => {
  const id = setTimeout(run, ms);
  return () => clearTimeout(id);
};

export class RemoteBoardsSource implements RemoteBoards {
  private current: BoardsSnapshot = EMPTY_SNAPSHOT;
  private currentPending: RemoteBoardsPending = NO_PENDING;
  private schedules = new Map<string, number>();
  private readonly listeners = new Set<() => void>();
  private readonly asked = new Set<string>();
  private readonly watchers = new Map<string, number>();
  private readonly waiting: { workspaceId: string; done: () => void }[] = [];
  private cancelTimer: (() => void) | null = null;
  private timerDue = Infinity;
  private polling: Promise<void> | null = null;
  private again = false;
  private stopped = false;
  private readonly setTimer: (run: () => void, ms: number) => () => void;

  constructor(private readonly deps: RemoteBoardsDeps) {
    this.setTimer = deps.setTimer ?? defaultTimer;
  }

  /** Reads the other device once and keeps polling until `stop`. */
  start(): Promise<void> {
    return this.pollNow();
  }

  stop(): void {
    this.stopped = true;
    this.cancelTimer?.();
    this.cancelTimer = null;
    for (const w of this.waiting.splice(0)) w.done();
  }

  snapshot(): BoardsSnapshot {
    return this.current;
  }

  pending(): RemoteBoardsPending {
    return this.currentPending;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  view(boardKey: string): BoardView | undefined {
    for (const record of Object.values(this.current.workspaces)) {
      const view = record.boards.find((v) => v.board.key === boardKey);
      if (view) return view;
    }
    return undefined;
  }

  findRun(runId: string): BoardRun | undefined {
    for (const record of Object.values(this.current.workspaces))
      for (const view of record.boards) {
        const run = (view.runs as BoardRun[]).find((r) => r.id === runId);
        if (run) return run;
      }
    return undefined;
  }

  nextScheduledAt(boardKey: string, actionId: string): number | undefined {
    return this.schedules.get(`${boardKey}#${actionId}`);
  }

  scan(workspaceId: string): Promise<void> {
    if (this.stopped) return Promise.resolve();
    if (this.asked.has(workspaceId) && this.current.workspaces[workspaceId]) return Promise.resolve();
    this.asked.add(workspaceId);
    const arrived = new Promise<void>((done) => this.waiting.push({ workspaceId, done }));
    void this.pollNow();
    return arrived;
  }

  watch(boardKey: string, _sources?: string[]): () => void {
    this.watchers.set(boardKey, (this.watchers.get(boardKey) ?? 0) + 1);
    this.asked.add(boardKey.slice(0, Math.max(0, boardKey.indexOf('::'))));
    this.pollSoon(0);
    let open = true;
    return () => {
      if (!open) return;
      open = false;
      const left = (this.watchers.get(boardKey) ?? 1) - 1;
      if (left > 0) this.watchers.set(boardKey, left);
      else this.watchers.delete(boardKey);
    };
  }

  async op(name: string, args: Record<string, unknown>): Promise<unknown> {
    const body = name === 'prefs' && isObject(args.patch) ? { ...args, patch: remotePrefsPatch(args.patch) } : args;
    try {
      return await this.deps.call(OP_METHOD, { ...body, op: name });
    } finally {
      this.pollSoon(REMOTE_AFTER_OP_MS);
    }
  }

  async answer(kind: 'confirm' | 'review', id: string, approved: boolean): Promise<void> {
    const mirrored = this.currentPending[kind];
    // The mirror is dropped at once; the next answer of the other device tells what remains.
    if (mirrored?.id === id) {
      const { [kind]: _answered, ...rest } = this.currentPending;
      this.currentPending = rest;
      this.emit();
    }
    await this.op('answer', { kind, id, approved });
  }

  private emit(): void {
    for (const listener of [...this.listeners]) listener();
  }

  private pollSoon(ms: number): void {
    if (this.stopped) return;
    if (this.cancelTimer && this.timerDue <= Date.now() + ms) return;
    this.cancelTimer?.();
    this.timerDue = Date.now() + ms;
    this.cancelTimer = this.setTimer(() => {
      this.cancelTimer = null;
      this.timerDue = Infinity;
      void this.pollNow();
    }, ms);
  }

  private pollNow(): Promise<void> {
    if (this.stopped) return Promise.resolve();
    if (this.polling) {
      // A question asked during a poll is sent again right after it.
      this.again = true;
      return this.polling;
    }
    this.cancelTimer?.();
    this.cancelTimer = null;
    this.timerDue = Infinity;
    this.polling = this.pollOnce().finally(() => {
      this.polling = null;
      if (this.stopped) return;
      if (this.again) {
        this.again = false;
        void this.pollNow();
      } else this.pollSoon(REMOTE_POLL_MS);
    });
    return this.polling;
  }

  private async pollOnce(): Promise<void> {
    const workspaceIds = [...this.asked];
    const args: Record<string, unknown> = { workspaceIds, watch: [...this.watchers.keys()] };
    // The revision is sent only when the answer would cover the same workspaces as the last one.
    const covered = workspaceIds.every((id) => this.current.workspaces[id]);
    if (this.current.rev > 0 && covered) args.rev = this.current.rev;
    let answer: unknown;
    try {
      answer = await this.deps.call(SNAPSHOT_METHOD, args);
    } catch {
      return;
    }
    if (this.stopped || !isObject(answer)) return;
    const pending = pendingOf(answer.pending);
    let changed = false;
    if (!samePending(pending, this.currentPending)) {
      this.currentPending = pending;
      changed = true;
    }
    const rev = typeof answer.rev === 'number' ? answer.rev : 0;
    const pausedAll = answer.pausedAll === true;
    const active = answer.active === true;
    if (answer.same === true) {
      if (pausedAll !== this.current.pausedAll || active !== this.current.active) {
        this.current = { ...this.current, pausedAll, active, rev };
        changed = true;
      }
    } else {
      this.current = { workspaces: workspacesOf(answer.workspaces), pausedAll, active, rev };
      this.schedules = schedulesOf(answer.schedules);
      changed = true;
    }
    for (let i = this.waiting.length - 1; i >= 0; i--) {
      const entry = this.waiting[i]!;
      if (!workspaceIds.includes(entry.workspaceId)) continue;
      this.waiting.splice(i, 1);
      entry.done();
    }
    if (changed) this.emit();
  }
}

/** Stands in for an other device without boards: nothing to show, every operation refused. */
export function placeholderRemoteBoards(): RemoteBoards {
  const refuse = async (): Promise<never> => {
    throw new Error(OLD_EXECUTOR_TEXT);
  };
  return {
    snapshot: () => EMPTY_SNAPSHOT,
    subscribe: () => () => undefined,
    view: () => undefined,
    scan: async () => undefined,
    watch: () => () => undefined,
    findRun: () => undefined,
    nextScheduledAt: () => undefined,
    op: refuse,
    pending: () => NO_PENDING,
    answer: refuse,
    stop: () => undefined,
  };
}
