/** Registers the root layout's boards host and the installer of shared boards. */
import { boardsRuntime } from '../../boards';
import { requestBoardOpen } from '../../view/workbench/sidePane/paneRequests';
import { registerRootHost } from '../router';
import { registerSharedBoardInstaller } from '../share/sharedBoards';
import { BoardsHost } from './BoardsHost';

let registered = false;

export function registerBoardsHost(): void {
  if (registered) return;
  registered = true;
  registerRootHost({ id: 'boards', component: BoardsHost });
  registerSharedBoardInstaller({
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
  });
}
