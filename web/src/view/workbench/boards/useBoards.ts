/** The board host's views of one workspace as React state, and the failures dismissed this session. */
import { useSyncExternalStore } from 'react';
import { boardsRuntime } from '../../../boards';
import type { BoardView, BoardsSnapshot } from '../../../boards/host';
import type { BoardRun } from '../../../boards/runs';
import { ackedFailuresAfterDismiss } from './runModel';

const EMPTY: BoardView[] = [];
const NO_SNAPSHOT: BoardsSnapshot | null = null;

export function useBoardsSnapshot(): BoardsSnapshot | null {
  return useSyncExternalStore(
    (listener) => boardsRuntime()?.host.subscribe(listener) ?? (() => undefined),
    () => boardsRuntime()?.host.snapshot() ?? NO_SNAPSHOT,
  );
}

export function useWorkspaceBoards(workspaceId: string | null | undefined): BoardView[] {
  const snapshot = useBoardsSnapshot();
  return (workspaceId && snapshot?.workspaces[workspaceId]?.boards) || EMPTY;
}

/** Failures dismissed in this session (the stored acknowledgement keeps them dismissed later). */
export const dismissedRuns = new Set<string>();

export function dismissRunFailure(run: BoardRun): void {
  dismissedRuns.add(run.id);
  const host = boardsRuntime()?.host;
  if (!host) return;
  host.setPrefs(run.boardKey, { ackedFailures: ackedFailuresAfterDismiss(host.prefs(run.boardKey), run) });
}
