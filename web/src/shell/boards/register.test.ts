import { paneRequests, takeBoardOpenRequest } from '../../view/workbench/sidePane/paneRequests';
import { registeredRootHosts } from '../router';
import { registerBoardsHost } from './register';
import { emptyBoardsRuntime } from '../../../test/memoryBoards';
import { boardsSharedInstaller } from './sharedBoardInstaller';

describe('the boards host registration', () => {
  test('mounts the host; the shared-item page installs boards and opens the pane at one', async () => {
    registerBoardsHost();
    expect(registeredRootHosts().map((h) => h.id)).toContain('boards');
    // A workspace the host does not know has nothing to install into.
    const installer = boardsSharedInstaller(emptyBoardsRuntime());
    await expect(installer.install('w1', 'Ops', { 'board.json': new TextEncoder().encode('{}') })).rejects.toThrow(
      'The workspace has no folder to put the board in',
    );
    paneRequests.setState({ board: null });
    installer.openPane('w1', 'w1::/one::ops');
    expect(takeBoardOpenRequest('w2')).toBeNull();
    expect(takeBoardOpenRequest('w1')).toMatchObject({ workspaceId: 'w1', boardKey: 'w1::/one::ops' });
  });
});
