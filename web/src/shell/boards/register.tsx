/** Registers the root layout's boards host and the installer of shared boards. */
import { boardsRuntime } from '../../boards';
import { installBoardFiles } from '../../boards/exportBoard';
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
      return runtime ? installBoardFiles(runtime.host, workspaceId, name, files) : null;
    },
    openPane: (workspaceId, key) => requestBoardOpen(workspaceId, key),
    // A new board runs nothing before it is approved: the review asks at once.
    openReview: (_workspaceId, key) => void boardsRuntime()?.host.requestReview(key),
  });
}
