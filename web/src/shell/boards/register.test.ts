import { paneRequests, takeBoardOpenRequest } from '../../view/workbench/sidePane/paneRequests';
import { registeredRootHosts } from '../router';
import { sharedBoardInstaller } from '../share/sharedBoards';
import { registerBoardsHost } from './register';

describe('the boards host registration', () => {
  test('mounts the host and lets the shared-item page install boards and open the pane at one', async () => {
    registerBoardsHost();
    expect(registeredRootHosts().map((h) => h.id)).toContain('boards');
    const installer = sharedBoardInstaller();
    expect(installer).not.toBeNull();
    // Before the boards host has started there is nothing to install into.
    expect(await installer!.install('w1', 'Ops', { 'board.json': new TextEncoder().encode('{}') })).toBeNull();
    paneRequests.setState({ board: null });
    installer!.openPane('w1', 'w1::/one::ops');
    expect(takeBoardOpenRequest('w2')).toBeNull();
    expect(takeBoardOpenRequest('w1')).toMatchObject({ workspaceId: 'w1', boardKey: 'w1::/one::ops' });
  });
});
