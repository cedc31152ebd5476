/** How a shared board reaches a workspace through the page's boards host. */
import { boardsRuntime } from '../../boards';
import { requestBoardOpen } from '../../view/workbench/sidePane/paneRequests';
import type { SharedBoardInstaller } from '../share/sharedBoards';

export const boardsSharedInstaller: SharedBoardInstaller = {
  install: async (workspaceId, name, files) => {
    const runtime = boardsRuntime();
    if (!runtime) return null;
    // The archive code is fetched only when a shared board is installed.
    const { installBoardFiles } = await import('../../boards/exportBoard');
    return installBoardFiles(runtime.host, workspaceId, name, files);
  },
  openPane: (workspaceId, key) => requestBoardOpen(workspaceId, key),
  // A new board runs nothing before it is approved: the review asks at once.
  openReview: (_workspaceId, key) => void boardsRuntime()?.host.requestReview(key),
};
