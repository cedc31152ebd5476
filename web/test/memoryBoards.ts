/**
 * A board host over an in-memory folder tree, for tests that need real host logic (loading,
 * trust, health, snapshots) but no native commands: only the file commands the host reads and
 * writes are answered; anything else fails as it would without a desktop shell.
 */
import { QuitHandshake } from '../src/core/shell/quit';
import type { NotificationInput } from '../src/agent/notify/notificationTypes';
import type { ApprovalMode } from '../src/agent/turn/workspace';
import { BoardHost, type BoardHostDeps, type HostWorkspace } from '../src/boards/host';
import { createBoardsRuntime, type BoardsRuntime } from '../src/boards';

export interface MemoryBoards {
  root: string;
  files: Map<string, string>;
  clock: { now: number };
  notes: NotificationInput[];
  calls: { command: string; args: Record<string, unknown> }[];
  workspace: HostWorkspace;
  deps: BoardHostDeps;
  host: BoardHost;
  put(rel: string, text: string): void;
  board(id: string, manifest: unknown, files?: Record<string, string>): void;
}

export function memoryBoards(mode: ApprovalMode = 'ask', root = '/ws/repo'): MemoryBoards {
  const files = new Map<string, string>();
  const clock = { now: Date.UTC(2026, 2, 2, 8, 0) };
  const notes: NotificationInput[] = [];
  const calls: MemoryBoards['calls'] = [];
  const workspace: HostWorkspace = {
    id: 'w1',
    name: 'Repo',
    roots: [{ path: root }],
    approvalMode: mode,
    sandbox: { mode: 'workspace', readScope: 'all', extraWritable: [], extraDeny: [] },
  };
  const read = (path: string): string => {
    const text = files.get(path);
    if (text === undefined) throw new Error(`not found: ${path}`);
    return text;
  };
  const list = (path: string, missingOk: boolean) => {
    const prefix = `${path.replace(/\/+$/, '')}/`;
    const names = new Map<string, boolean>();
    for (const key of files.keys()) {
      if (!key.startsWith(prefix)) continue;
      const rest = key.slice(prefix.length);
      const slash = rest.indexOf('/');
      names.set(slash < 0 ? rest : rest.slice(0, slash), slash >= 0);
    }
    if (!names.size && !missingOk) throw new Error(`not a folder: ${path}`);
    return [...names].map(([name, isDir]) => ({ name, isDir }));
  };
  const native = async (command: string, args: Record<string, unknown>): Promise<unknown> => {
    calls.push({ command, args });
    const path = String(args.path ?? '');
    switch (command) {
      case 'workspace_read_text':
        return read(path);
      case 'workspace_read_bytes':
        return Array.from(new TextEncoder().encode(read(path)));
      case 'workspace_file_size':
        return new TextEncoder().encode(read(path)).length;
      case 'workspace_list_dir': {
        const entries = list(path, args.missingOk === true);
        if (args.hashFiles !== true) return entries;
        return entries.map((e) =>
          e.isDir ? e : { ...e, hash: `text:${read(`${path.replace(/\/+$/, '')}/${e.name}`)}` },
        );
      }
      case 'workspace_write_bytes':
        files.set(path, new TextDecoder().decode(Uint8Array.from(args.contents as number[])));
        return null;
      default:
        throw new Error(`${command} is not available in this test`);
    }
  };
  const deps: BoardHostDeps = {
    now: () => clock.now,
    workspaces: async () => [workspace],
    native: native as BoardHostDeps['native'],
    kv: async () => null,
    notify: (input) => notes.push(input),
    canRun: () => true,
    visible: () => true,
    setTimer: () => () => undefined,
  };
  const put = (rel: string, text: string) => files.set(`${root}/${rel}`, text);
  return {
    root,
    files,
    clock,
    notes,
    calls,
    workspace,
    deps,
    host: new BoardHost(deps),
    put,
    board(id, manifest, extra = {}) {
      put(`.quorvik/skills/${id}/board.json`, typeof manifest === 'string' ? manifest : JSON.stringify(manifest));
      put(`.quorvik/skills/${id}/SKILL.md`, `---\nname: ${id}\ndescription: test board\n---\n`);
      for (const [rel, text] of Object.entries(extra)) put(`.quorvik/skills/${id}/${rel}`, text);
    },
  };
}

/**
 * A board runtime with no workspaces and no desktop shell: its host lists nothing and its runs are
 * refused, for screens whose tests do not look at boards.
 */
export function emptyBoardsRuntime(): BoardsRuntime {
  return createBoardsRuntime(
    {
      now: Date.now,
      workspaces: async () => [],
      native: async () => {
        throw new Error('no native host');
      },
      kv: async () => null,
      notify: () => undefined,
      canRun: () => false,
      visible: () => true,
      setTimer: () => () => undefined,
    },
    { authorize: async () => ({ allowed: false, message: 'no boards in this test' }) },
    new QuitHandshake(),
    startsNoPrompts,
  );
}

/** A prompt starter for runtimes whose tests start no prompt actions. */
export async function startsNoPrompts(): Promise<never> {
  throw new Error('no prompt actions in this test');
}
