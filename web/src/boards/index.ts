/**
 * The page's board runtime: one host and its action runs, built by the composition root and
 * started by the root layout with its hooks.
 */
import { callNative } from '../core/host/callNative';
import { getCapabilities, hasNativeHost } from '../core/host/nativeHost';
import { KvDocument } from '../core/shell/plugins/store';
import type { ShutdownTasks } from '../core/shell/quit';
import type { WorkspacesDoc } from '../agent/workspaces/workspaceRecords';
import { BoardHost, type BoardHostDeps, type BoardHostHooks, type HostWorkspace } from './host';
import { registerGitBuiltins } from './builtins';
import type { BoardPromptStarter } from './prompt';
import { BoardRuns, type RunDeps } from './runs';

export interface BoardsRuntime {
  host: BoardHost;
  runs: BoardRuns;
  /** Starts prompt actions' turns in the page's conversations. */
  prompts: BoardPromptStarter;
  /** The page's quit handshake; the started host writes its waiting stores there. */
  shutdown: ShutdownTasks;
}

/** The stored workspaces as the host reads them, each with its effective security. */
export function hostWorkspaces(doc: WorkspacesDoc): HostWorkspace[] {
  return doc.workspaces.map((w) => {
    const security = w.security ?? doc.defaults;
    return {
      id: w.id,
      name: w.name,
      roots: w.roots.map((r) => ({ path: r.path, ...(r.name ? { name: r.name } : {}) })),
      ...(w.archivedAt ? { archived: true } : {}),
      approvalMode: security.approvalMode,
      sandbox: security.sandbox,
    };
  });
}

/** Host dependencies on the desktop shell: native commands, store files and the page's timers. */
export function desktopBoardDeps(
  parts: Pick<BoardHostDeps, 'workspaces' | 'notify'> & { now?: () => number },
): BoardHostDeps {
  return {
    now: parts.now ?? Date.now,
    workspaces: parts.workspaces,
    notify: parts.notify,
    native: (command, args) => callNative(command, args),
    kv: async (file) => (hasNativeHost() ? KvDocument.load(file, { autoSave: false }) : null),
    canRun: () => hasNativeHost() && getCapabilities().canRunShell,
    visible: () => typeof document === 'undefined' || document.visibilityState !== 'hidden',
    setTimer: (run, ms) => {
      const id = setTimeout(run, ms);
      return () => clearTimeout(id);
    },
  };
}

/** A board host with the git built-ins, its action runs and the starter of its prompt actions. */
export function createBoardsRuntime(
  deps: BoardHostDeps,
  runDeps: RunDeps,
  shutdown: ShutdownTasks,
  prompts: BoardPromptStarter,
): BoardsRuntime {
  const host = new BoardHost(deps);
  registerGitBuiltins(host);
  return { host, runs: new BoardRuns(host, runDeps), shutdown, prompts };
}

/** Starts the host (the first call) and merges the hooks; resumes runs left running. */
export async function startBoardsHost(runtime: BoardsRuntime, hooks: BoardHostHooks): Promise<void> {
  const first = !runtime.host.isStarted();
  await runtime.host.start(hooks);
  if (!first) return;
  // The stores are written a moment after each change; what is still waiting goes out at quit, so
  // a run that ended just before is not taken for one the quit interrupted.
  runtime.shutdown.register(() => runtime.host.flushStores());
  await runtime.runs.resume();
}
