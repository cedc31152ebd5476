/**
 * The answering side of remote boards: the snapshot a controlling device polls and the operations
 * it forwards. Trust stays on this computer: approving a board, or approving its review, is a
 * local-only call that the executor refuses to a controller.
 */
import { boardStarters, importCodexActions } from './starters';
import type { HostCallContext, HostMethodRegistry } from '../remote/executor/hostMethods';
import type { BoardHost, BoardPrefs } from './host';
import type { BoardRuns } from './runs';

const MAX_WORKSPACES = 20;
const MAX_WATCHED = 10;
const REMOTE_WATCH_MS = 12_000;
const FILES_DEFAULT = 256 * 1024;
const FILES_MAX = 512 * 1024;

export interface RemoteBoardsRuntime {
  host: BoardHost;
  runs: BoardRuns;
}

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

/** The calls that grant trust; only this computer may make them. */
export function isLocalOnlyBoardsOp(args: unknown): boolean {
  if (!isObject(args)) return false;
  if (args.op === 'approve') return true;
  return args.op === 'answer' && args.kind === 'review' && args.approved === true;
}

function required<T>(args: Record<string, unknown>, name: string): T {
  const value = args[name];
  if (value === undefined || value === null || value === '') throw new Error(`${name} is required`);
  return value as T;
}

export class RemoteBoardsAnswerer {
  private readonly watched = new Map<string, { unwatch: () => void; lastPoll: number }>();

  constructor(private readonly runtime: RemoteBoardsRuntime) {}

  private pruneWatches(now: number): void {
    for (const [key, entry] of this.watched)
      if (now - entry.lastPoll > REMOTE_WATCH_MS) {
        entry.unwatch();
        this.watched.delete(key);
      }
  }

  async snapshot(args: unknown): Promise<Record<string, unknown>> {
    const { host, runs } = this.runtime;
    const a = isObject(args) ? args : {};
    const now = host.deps.now();
    const ids = (Array.isArray(a.workspaceIds) ? a.workspaceIds : [])
      .filter((id): id is string => typeof id === 'string')
      .slice(0, MAX_WORKSPACES);
    const known = host.snapshot().workspaces;
    for (const id of ids) if (!known[id]) await host.scan(id);
    for (const key of (Array.isArray(a.watch) ? a.watch : [])
      .filter((k): k is string => typeof k === 'string')
      .slice(0, MAX_WATCHED)) {
      const entry = this.watched.get(key);
      if (entry) entry.lastPoll = now;
      else if (host.board(key)) this.watched.set(key, { unwatch: host.watch(key, { remote: true }), lastPoll: now });
    }
    this.pruneWatches(now);
    const snap = host.snapshot();
    const review = host.reviews.snapshot();
    const confirm = runs.confirms.snapshot();
    const pending: Record<string, unknown> = {};
    if (confirm) pending.confirm = confirm;
    if (review) pending.review = review;
    const head = { rev: snap.rev, pausedAll: snap.pausedAll, active: snap.active, pending };
    if (a.rev === snap.rev) return { ...head, same: true };
    const workspaces: Record<string, unknown> = {};
    const schedules: Record<string, Record<string, number>> = {};
    for (const id of ids) {
      const record = snap.workspaces[id];
      if (!record) continue;
      workspaces[id] = record;
      for (const view of record.boards)
        for (const action of view.board.manifest.actions) {
          const next = runs.nextScheduledAt(view.board.key, action.id);
          if (next !== undefined) (schedules[view.board.key] ??= {})[action.id] = next;
        }
    }
    return { ...head, workspaces, schedules };
  }

  private rootOfWorkspace(args: Record<string, unknown>): { workspaceId: string; root: string } {
    const workspaceId = required<string>(args, 'workspaceId');
    const root = required<string>(args, 'root');
    const workspace = this.runtime.host.workspace(workspaceId);
    if (!workspace?.roots.some((r) => r.path.replace(/\/+$/, '') === root.replace(/\/+$/, '')))
      throw new Error('root is not a folder of that workspace');
    return { workspaceId, root };
  }

  async op(args: unknown, context: HostCallContext): Promise<unknown> {
    const { host, runs } = this.runtime;
    const a = isObject(args) ? args : {};
    const op = required<string>(a, 'op');
    switch (op) {
      case 'remove':
        return host.removeBoard(required(a, 'boardKey'), (key) => runs.cancelBoard(key));
      case 'reload':
        return host.reloadBoard(required(a, 'boardKey'));
      case 'approve':
        return host.approveBoard(required(a, 'boardKey'));
      case 'prefs':
        return host.setPrefs(required(a, 'boardKey'), required<Partial<BoardPrefs>>(a, 'patch') as never);
      case 'pauseAll':
        return host.pauseAll(a.paused === true);
      case 'refresh':
        return host.refreshSource(required(a, 'boardKey'), required(a, 'sourceId'), {
          reason: a.preview ? 'check' : 'manual',
          preview: a.preview === true,
        });
      case 'refreshAll':
        return host.refreshAll(required(a, 'boardKey'));
      case 'tileHtml': {
        const board = host.board(required(a, 'boardKey'));
        const src = required<string>(a, 'src');
        if (!board || !board.manifest.tiles.some((t) => t.src === src)) throw new Error('unknown tile');
        return host.readTileHtml(board, src);
      }
      case 'files': {
        const max = typeof a.maxTotal === 'number' ? Math.min(FILES_MAX, Math.max(0, a.maxTotal)) : FILES_DEFAULT;
        return host.readBoardFiles(required(a, 'boardKey'), max);
      }
      case 'starters': {
        const { workspaceId, root } = this.rootOfWorkspace(a);
        return boardStarters(host, workspaceId, root);
      }
      case 'importCodex': {
        const { workspaceId, root } = this.rootOfWorkspace(a);
        return (await importCodexActions(host, workspaceId, root)) ?? null;
      }
      case 'run':
        return runs.runBoardAction(
          required(a, 'boardKey'),
          required(a, 'actionId'),
          isObject(a.params) ? a.params : {},
          {
            by: 'user',
            device: context.deviceName,
            ...(typeof a.from === 'string' ? { from: a.from } : {}),
          },
          a.confirmed === true ? { confirmed: true } : {},
        );
      case 'cancel':
        return runs.cancel(required(a, 'runId'));
      case 'output': {
        const run = runs.findRun(required(a, 'runId'));
        if (!run) throw new Error('unknown run');
        return runs.output(run);
      }
      case 'markFix':
        return runs.markFix(required(a, 'boardKey'), required(a, 'runId'), required(a, 'sessionId'));
      case 'answer': {
        const kind = required<string>(a, 'kind');
        const id = required<string>(a, 'id');
        // An answer finds its request only in its own kind's queue.
        const queue = kind === 'review' ? host.reviews : kind === 'confirm' ? runs.confirms : undefined;
        if (!queue) throw new Error('kind must be confirm or review');
        if (queue.snapshot()?.id !== id) throw new Error(`no ${kind} request "${id}"`);
        if (a.approved === true) await queue.approve();
        else queue.reject();
        return true;
      }
      default:
        throw new Error(`unknown boards op "${op}"`);
    }
  }
}

/** Exposes the boards of this computer to a controlling device. */
export function registerBoardsHostMethods(registry: HostMethodRegistry, runtime: RemoteBoardsRuntime): () => void {
  const answerer = new RemoteBoardsAnswerer(runtime);
  const offs = [
    registry.register('boards.snapshot', (args) => answerer.snapshot(args)),
    registry.register('boards.op', (args, context) => answerer.op(args, context), { localOnly: isLocalOnlyBoardsOp }),
  ];
  return () => offs.forEach((off) => off());
}
