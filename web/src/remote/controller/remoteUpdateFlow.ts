/** The controlled computer's update flow over the remote link of the moment. */
import type { RemoteModeController } from './remoteMode';
import { createRemoteUpdateStore, type RemoteUpdateStore } from './remoteUpdate';

export function remoteUpdateFlow(remote: RemoteModeController): RemoteUpdateStore {
  return createRemoteUpdateStore({
    link: () => {
      const client = remote.currentClient();
      if (!client) return undefined;
      return {
        rpc: (scope, method, args, timeoutMs) => client.rpc(scope, method, args, timeoutMs),
        isPeerOnline: () => client.isPeerOnline(),
      };
    },
    subscribePeer: remote.subscribe,
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
    now: () => Date.now(),
  });
}
