import { useEffect, useSyncExternalStore } from 'react';
import type { ControlView } from '../../remote/executor/controlState';
import { controlView, remoteControl, requestRemoteControl, subscribeControl } from '../../remote/executor/pageControl';

const EMPTY: ControlView = { attached: false, current: null, recent: [], pending: null };
const NO_ENTRIES: never[] = [];

/** Who controls this computer, kept current. */
export function useControlView(): ControlView {
  return useSyncExternalStore(subscribeControl, () => controlView() ?? EMPTY);
}

/**
 * The connection log, newest first. It is kept by the executor, so showing it loads the executor
 * even while "Allow remote control" is off (it then serves nobody).
 */
export function useConnectionLog() {
  useEffect(() => {
    requestRemoteControl().catch((error: unknown) => console.warn('connection log not loaded', error));
  }, []);
  return useSyncExternalStore(subscribeControl, () => remoteControl()?.log.list() ?? NO_ENTRIES);
}
