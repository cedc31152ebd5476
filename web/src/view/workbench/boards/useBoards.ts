/** The board host's views of one workspace as React state, and the failures dismissed this session. */
import { useSyncExternalStore } from 'react';
import type { BoardsRuntime } from '../../../boards';
import { useServices } from '../../services/ServicesProvider';
import type { BoardView, BoardsSnapshot } from '../../../boards/host';
import type { BoardRun } from '../../../boards/runs';
import { ackedFailuresAfterDismiss } from './runModel';

const EMPTY: BoardView[] = [];

/** The page's board host and its runs, from the services. */
export function useBoardsRuntime(): BoardsRuntime {
  return useServices().boards;
}

export function useBoardsSnapshot(): BoardsSnapshot | null {
  const { host } = useBoardsRuntime();
  return useSyncExternalStore(
    (listener) => host.subscribe(listener),
    () => host.snapshot(),
  );
}

export function useWorkspaceBoards(workspaceId: string | null | undefined): BoardView[] {
  const snapshot = useBoardsSnapshot();
  return (workspaceId && snapshot?.workspaces[workspaceId]?.boards) || EMPTY;
}

/** Failures dismissed in this session (the stored acknowledgement keeps them dismissed later). */
export const dismissedRuns = new Set<string>();

export function dismissRunFailure(host: BoardsRuntime['host'], run: BoardRun): void {
  dismissedRuns.add(run.id);
  host.setPrefs(run.boardKey, { ackedFailures: ackedFailuresAfterDismiss(host.prefs(run.boardKey), run) });
}
