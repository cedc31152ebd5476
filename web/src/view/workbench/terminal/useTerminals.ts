/** The listed terminals of a conversation, the shell check, and opening a login shell of the user. */
import { useCallback, useEffect, useRef, useState } from 'react';
import { useStore } from 'zustand';
import type { ActiveComputer } from '../../../core/computer/activeComputer';
import type { ComputerBridge } from '../../../core/bridge/bridge';
import { capabilitiesStore } from '../../../core/host/nativeHost';
import { toastError } from '../../../core/toast';
import { tv } from '../../i18n';
import { useActiveComputer, useComputerBridge } from '../../services/ServicesProvider';
import { pinTerminalTab, requestTerminalOpen, setActiveTerminal, terminalScopeKey, terminalTabs } from './terminalTabs';
import { readShellTask, userShellRunId, visibleTerminals, waitingToPin, type ShellTask } from './terminalTasks';

export const TASK_LIST_POLL_MS = { fast: 1500, slow: 5000 } as const;

/** A shell to show: this platform can run one, or the active computer runs its own whatever this one offers. */
export function useShellAvailable(): boolean {
  const canRunShell = useStore(capabilitiesStore, (s) => s.capabilities.canRunShell);
  const { workbench } = useActiveComputer();
  return canRunShell || !workbench.shellsNeedThisPlatform;
}

export interface TerminalSource {
  /** The tasks live on another device the user controls. */
  remote: boolean;
  /** That device's name. */
  device: string;
  /** False while the controlled device is away. */
  online: boolean;
  /** Pseudo-console output: pushed events here, polled over the remote link. */
  transport: 'events' | 'poll';
}

/** Where the terminals live, as the active computer tells: its device, whether it is online, its output road. */
export function terminalSourceOf(computer: ActiveComputer): TerminalSource {
  return {
    remote: computer.device !== null,
    device: computer.device?.name ?? '',
    online: computer.online,
    transport: computer.workbench.shellOutput,
  };
}

export function useTerminalSource(): TerminalSource {
  return terminalSourceOf(useActiveComputer());
}

export interface TerminalsState {
  terminals: ShellTask[];
  running: number;
  waiting: number;
  loaded: boolean;
  error: string | null;
  refresh(): void;
}

export type TaskLister = () => Promise<unknown[]>;

/** The terminals of the active computer, or those `given` lists. */
export function useTerminals(
  sessionId: string | undefined,
  fast: boolean,
  enabled: boolean,
  given?: TaskLister,
): TerminalsState {
  const bridge = useComputerBridge();
  const list = given ?? bridge.listShellTasks;
  const [all, setAll] = useState<ShellTask[]>([]);
  const [loaded, setLoaded] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const pinned = useStore(terminalTabs, (s) => s.pinned);
  const tick = useRef(0);
  const [nonce, setNonce] = useState(0);

  useEffect(() => {
    if (!enabled) return;
    let alive = true;
    const run = ++tick.current;
    const read = async () => {
      try {
        const raw = await list();
        if (!alive || run !== tick.current) return;
        const tasks = (Array.isArray(raw) ? raw : []).map(readShellTask).filter((t): t is ShellTask => !!t);
        for (const runId of waitingToPin(tasks, terminalTabs.getState().pinned)) pinTerminalTab(runId);
        setAll(tasks);
        setError(null);
      } catch (e) {
        if (alive) setError(e instanceof Error ? e.message : String(e));
      } finally {
        if (alive) setLoaded(true);
      }
    };
    void read();
    const timer = setInterval(() => void read(), fast ? TASK_LIST_POLL_MS.fast : TASK_LIST_POLL_MS.slow);
    return () => {
      alive = false;
      clearInterval(timer);
    };
  }, [enabled, fast, list, nonce]);

  const refresh = useCallback(() => setNonce((n) => n + 1), []);
  if (!enabled) return { terminals: [], running: 0, waiting: 0, loaded: true, error: null, refresh };
  const terminals = visibleTerminals(all, { sessionId, pinned });
  const live = terminals.filter((t) => !t.finished);
  return {
    terminals,
    running: live.length,
    waiting: live.filter((t) => t.waitingInput).length,
    loaded,
    error,
    refresh,
  };
}

/** Opens the shell; a run id it answers is the one the shell goes by. */
export type UserShellOpener = (args: Parameters<ComputerBridge['ptyOpenUserShell']>[0]) => Promise<unknown>;

/**
 * Opens a new login shell of the user in `cwd` with `deps.open` (the active computer's, as a rule)
 * and makes it the conversation's active tab.
 */
export async function openUserShell(
  sessionId: string | undefined,
  cwd: string | undefined,
  deps: { open: UserShellOpener; runId: string },
): Promise<string | null> {
  let runId = deps.runId;
  try {
    const opened = await deps.open({
      runId,
      ...(sessionId ? { sessionId } : {}),
      ...(cwd ? { cwd } : {}),
    });
    // The computer that runs the shell answers its run id; a controlled one picks its own.
    if (typeof opened === 'string' && opened) runId = opened;
  } catch (error) {
    toastError(tv('terminal.newFailed'), error, 'terminal-new');
    return null;
  }
  setActiveTerminal(terminalScopeKey(sessionId), runId);
  return runId;
}

/**
 * Opens a new login shell of the user in `cwd` (a repository root, say) and asks whichever terminal
 * host is showing to open on it. Nothing is asked when the shell could not be started.
 */
export async function openTerminalAt(
  sessionId: string | undefined,
  cwd: string,
  deps: { open: UserShellOpener; now?: () => number },
): Promise<string | null> {
  const now = deps.now ?? Date.now;
  const runId = await openUserShell(sessionId, cwd, { runId: userShellRunId(sessionId, now()), open: deps.open });
  if (runId) requestTerminalOpen(runId, sessionId, now);
  return runId;
}
