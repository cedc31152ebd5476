import { paneRequests, takeBoardOpenRequest } from '../../view/workbench/sidePane/paneRequests';
import { registeredRootHosts } from '../router';
import { registerBoardsHost } from './register';
import { boardsSharedInstaller } from './sharedBoardInstaller';

describe('the boards host registration', () => {
  test('mounts the host; the shared-item page installs boards and opens the pane at one', async () => {
    registerBoardsHost();
    expect(registeredRootHosts().map((h) => h.id)).toContain('boards');
    // Before the boards host has started there is nothing to install into.
    expect(
      await boardsSharedInstaller.install('w1', 'Ops', { 'board.json': new TextEncoder().encode('{}') }),
    ).toBeNull();
    paneRequests.setState({ board: null });
    boardsSharedInstaller.openPane('w1', 'w1::/one::ops');
    expect(takeBoardOpenRequest('w2')).toBeNull();
    expect(takeBoardOpenRequest('w1')).toMatchObject({ workspaceId: 'w1', boardKey: 'w1::/one::ops' });
  });
});
