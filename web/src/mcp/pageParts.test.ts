import { shareStore } from '../core/share/shareStore';
import { shareableMcpServer, shareMcpServer } from './pageParts';

test('a shared server carries its command or address and the names of its variables, and opens the share dialog', async () => {
  const tools = [{ name: 'query', description: 'Runs a query', inputSchema: { type: 'object' } }];
  expect(
    shareableMcpServer({ name: 'db', state: 'ready', command: 'db-mcp', args: ['--ro'], envKeys: ['DB_URL'], tools }),
  ).toEqual({
    name: 'db',
    transport: 'stdio',
    command: 'db-mcp',
    args: ['--ro'],
    envKeys: ['DB_URL'],
    tools: [{ name: 'query', description: 'Runs a query' }],
  });
  const http = {
    name: 'docs',
    state: 'ready',
    url: 'https://mcp.example.com/x',
    headerKeys: ['Authorization'],
    tools: [],
  };
  expect(shareableMcpServer(http)).toEqual({
    name: 'docs',
    transport: 'http',
    url: 'https://mcp.example.com/x',
    headerKeys: ['Authorization'],
    tools: [],
  });
  const before = shareStore.getState().openKey;
  shareMcpServer(http);
  const { loader, openKey } = shareStore.getState();
  expect(openKey).toBe(before + 1);
  expect(await loader!()).toMatchObject({ kind: 'mcp' });
  shareStore.getState().close();
});
