/** The workspace roots whose project hooks changed since the user last reviewed them, live. */
import { useCallback, useSyncExternalStore } from 'react';
import { useServices } from '../../view/services/ServicesProvider';

export function useChangedHookRoots(): string[] {
  const { notices } = useServices().hooks;
  const subscribe = useCallback((listener: () => void) => notices.subscribe(listener), [notices]);
  // The snapshot is a string so an unchanged list compares equal between renders.
  const snapshot = useCallback(() => notices.changedRoots().join('\n'), [notices]);
  const joined = useSyncExternalStore(subscribe, snapshot);
  return joined ? joined.split('\n') : [];
}
