import { useSyncExternalStore } from 'react';
import type { RemoteModeController, RemoteModeSnapshot } from './remoteMode';

/**
 * The view's picture of remote mode: the mode, whether the executor is online and the socket
 * ready, and the link state. In local mode the link is "ready" and the peer online.
 */
export function useRemoteMode(remote: RemoteModeController): RemoteModeSnapshot {
  return useSyncExternalStore(remote.subscribe, remote.snapshot, remote.snapshot);
}
