import { useSyncExternalStore } from 'react';
import { remoteModeSnapshot, subscribeRemoteMode, type RemoteModeSnapshot } from './remoteMode';

/**
 * The view's picture of remote mode: the mode, whether the executor is online and the socket
 * ready, and the link state. In local mode the link is "ready" and the peer online.
 */
export function useRemoteMode(): RemoteModeSnapshot {
  return useSyncExternalStore(subscribeRemoteMode, remoteModeSnapshot, remoteModeSnapshot);
}
