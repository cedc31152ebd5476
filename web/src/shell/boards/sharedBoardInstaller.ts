/** How a shared board reaches a workspace through the page's boards host. */
import type { BoardsRuntime } from '../../boards';
import { requestBoardOpen } from '../../view/workbench/sidePane/paneRequests';
import type { SharedBoardInstaller } from '../share/sharedBoards';

export function boardsSharedInstaller(runtime: Pick<BoardsRuntime, 'host'>): SharedBoardInstaller {
  return {
    install: async (workspaceId, name, files) => {
      // The archive code is fetched only when a shared board is installed.
      const { installBoardFiles } = await import('../../boards/exportBoard');
      return installBoardFiles(runtime.host, workspaceId, name, files);
    },
    openPane: (workspaceId, key) => requestBoardOpen(workspaceId, key),
    // A new board runs nothing before it is approved: the review asks at once.
    openReview: (_workspaceId, key) => void runtime.host.requestReview(key),
  };
}
