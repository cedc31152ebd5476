/**
 * The boards' redirection while this device controls another desktop: the page's board host
 * forwards to that device when it offers boards, else to a stand-in that refuses every operation.
 */
import type { RemoteSource } from '../remote/controller/remoteSources';
import type { BoardsRuntime } from './index';
import { placeholderRemoteBoards, RemoteBoardsSource, type RemoteBoards } from './remoteSource';

export function boardsRemoteRedirection(runtime: Pick<BoardsRuntime, 'host'>): RemoteSource {
  let installed: RemoteBoards | null = null;
  return {
    install: async ({ host, supports }) => {
      const source = supports('boards')
        ? new RemoteBoardsSource({ call: (method, args) => host(method, args, { idempotent: method !== 'boards.op' }) })
        : placeholderRemoteBoards();
      installed = source;
      runtime.host.setRemoteBoards(source);
      if (source instanceof RemoteBoardsSource) await source.start();
    },
    uninstall: () => {
      installed?.stop();
      installed = null;
      runtime.host.setRemoteBoards(null);
    },
  };
}
