import { useSyncExternalStore } from 'react';
import { controlView, remoteControl, subscribeControl, type ControlView } from '../../remote/executor';

const EMPTY: ControlView = { attached: false, current: null, recent: [], pending: null };
const NO_ENTRIES: never[] = [];

/** Who controls this computer, kept current. */
export function useControlView(): ControlView {
  return useSyncExternalStore(subscribeControl, () => controlView() ?? EMPTY);
}

/** The connection log, newest first. */
export function useConnectionLog() {
  return useSyncExternalStore(subscribeControl, () => remoteControl()?.log.list() ?? NO_ENTRIES);
}
