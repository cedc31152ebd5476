import { useEffect, useSyncExternalStore } from 'react';
import type { ControlView } from '../../remote/executor/controlState';
import { useServices } from '../../view/services/ServicesProvider';

const EMPTY: ControlView = { attached: false, current: null, recent: [], pending: null };
const NO_ENTRIES: never[] = [];

/** Who controls this computer, kept current. */
export function useControlView(): ControlView {
  const { executor } = useServices();
  return useSyncExternalStore(executor.subscribeControl, () => executor.controlView() ?? EMPTY);
}

/**
 * The connection log, newest first. It is kept by the executor, so showing it loads the executor
 * even while "Allow remote control" is off (it then serves nobody).
 */
export function useConnectionLog() {
  const { executor } = useServices();
  useEffect(() => {
    executor.request().catch((error: unknown) => console.warn('connection log not loaded', error));
  }, [executor]);
  return useSyncExternalStore(executor.subscribeControl, () => executor.current()?.log.list() ?? NO_ENTRIES);
}
