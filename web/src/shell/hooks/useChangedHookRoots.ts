/** The workspace roots whose project hooks changed since the user last reviewed them, live. */
import { useSyncExternalStore } from 'react';
import { hookNotices } from '../../model/service/hookNotices';

const subscribe = (listener: () => void) => hookNotices.subscribe(listener);
// The snapshot is a string so an unchanged list compares equal between renders.
const snapshot = () => hookNotices.changedRoots().join('\n');

export function useChangedHookRoots(): string[] {
  const joined = useSyncExternalStore(subscribe, snapshot);
  return joined ? joined.split('\n') : [];
}
