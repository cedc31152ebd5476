/**
 * The workspace's board attention dot: "bad" when a board's health is bad, else "warn" when one
 * warns, else "pending" when a board is not approved; nothing when all is well.
 */
import { useCallback, useSyncExternalStore } from 'react';
import { useBoardsRuntime } from '../boards/useBoards';
import type { BoardView } from '../../../boards/host';

export type BoardAttention = 'bad' | 'warn' | 'pending';

export function boardAttention(boards: readonly Pick<BoardView, 'health' | 'trust'>[]): BoardAttention | null {
  if (boards.some((b) => b.health.health === 'bad')) return 'bad';
  if (boards.some((b) => b.health.health === 'warn')) return 'warn';
  if (boards.some((b) => b.trust !== 'approved')) return 'pending';
  return null;
}

const NO_SUBSCRIBE = () => () => undefined;

export function useBoardAttention(workspaceId: string | null | undefined): BoardAttention | null {
  const { host } = useBoardsRuntime();
  const read = useCallback(() => {
    if (!host || !workspaceId) return null;
    return boardAttention(host.snapshot().workspaces[workspaceId]?.boards ?? []);
  }, [host, workspaceId]);
  const subscribe = useCallback((listener: () => void) => (host ? host.subscribe(listener) : NO_SUBSCRIBE()), [host]);
  return useSyncExternalStore(subscribe, read, read);
}
