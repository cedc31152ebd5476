/** A board host on the real native commands with a hand-moved clock, for the board tests. */
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { callNative } from '../src/core/host/callNative';
import { KvDocument } from '../src/core/shell/plugins/store';
import type { NotificationInput } from '../src/agent/notify/notificationTypes';
import type { ApprovalMode } from '../src/agent/turn/workspace';
import { BoardHost, type BoardHostDeps, type HostWorkspace } from '../src/boards/host';
import { CmdHost } from './cmdHost';

export interface BoardFixture {
  dir: string;
  root: string;
  clock: { now: number };
  notes: NotificationInput[];
  workspace: HostWorkspace;
  deps: BoardHostDeps;
  host: BoardHost;
  /** Writes a file below the workspace root. */
  put(rel: string, text: string): void;
  exists(rel: string): boolean;
  board(id: string, manifest: unknown, files?: Record<string, string>): void;
  /** A new host over the same stores, as after a restart. */
  restart(): BoardHost;
  cleanup(): void;
}

export function boardFixture(mode: ApprovalMode = 'ask', start = Date.UTC(2026, 2, 2, 8, 0)): BoardFixture {
  const dir = mkdtempSync(join(tmpdir(), 'qv-boards-'));
  const root = join(dir, 'repo');
  mkdirSync(root, { recursive: true });
  const clock = { now: start };
  const notes: NotificationInput[] = [];
  const workspace: HostWorkspace = {
    id: 'w1',
    name: 'Repo',
    roots: [{ path: root }],
    approvalMode: mode,
    sandbox: { mode: 'workspace', readScope: 'all', extraWritable: [], extraDeny: [] },
  };
  const deps: BoardHostDeps = {
    now: () => clock.now,
    workspaces: async () => [workspace],
    native: (command, args) => callNative(command, args),
    kv: (file) => KvDocument.load(file, { autoSave: false }),
    notify: (input) => notes.push(input),
    canRun: () => true,
    visible: () => true,
    // Timers never fire on their own: tests tick and flush by hand.
    setTimer: () => () => undefined,
  };
  const put = (rel: string, text: string) => {
    const path = join(root, rel);
    mkdirSync(dirname(path), { recursive: true });
    writeFileSync(path, text);
  };
  const fixture: BoardFixture = {
    dir,
    root,
    clock,
    notes,
    workspace,
    deps,
    host: new BoardHost(deps),
    put,
    exists: (rel) => existsSync(join(root, rel)),
    board(id, manifest, files = {}) {
      put(`.quorvik/skills/${id}/board.json`, typeof manifest === 'string' ? manifest : JSON.stringify(manifest));
      put(`.quorvik/skills/${id}/SKILL.md`, `---\nname: ${id}\ndescription: test board\n---\n`);
      for (const [rel, text] of Object.entries(files)) put(`.quorvik/skills/${id}/${rel}`, text);
    },
    restart() {
      fixture.host.stop();
      fixture.host = new BoardHost(deps);
      return fixture.host;
    },
    cleanup() {
      fixture.host.stop();
      rmSync(dir, { recursive: true, force: true });
    },
  };
  return fixture;
}

/** Waits until a condition holds, checking every 10 ms. */
export async function until(check: () => boolean, ms = 5000): Promise<void> {
  const end = Date.now() + ms;
  while (!check()) {
    if (Date.now() > end) throw new Error('condition not reached');
    await new Promise((r) => setTimeout(r, 10));
  }
}

/** Runs each test of the suite against its own native test host; `after` runs before it closes. */
export function useCmdHost(after: () => void = () => undefined): void {
  let cmd: CmdHost | undefined;
  beforeEach(() => {
    cmd = new CmdHost();
    cmd.attach();
  });
  afterEach(async () => {
    after();
    await cmd?.close();
  });
}
