import { sessionEndHandler, type SessionEndCall } from './sessionEndHook';

test.each([
  ['w1', { sessionId: 's', workspaceId: 'w1', workspaceRoot: '/a', workspaceRoots: ['/a', '/b'] }],
  ['gone', { sessionId: 's', workspaceId: 'gone' }],
  [undefined, { sessionId: 's' }],
])('workspace %j gives the hook context %j', async (workspaceId, context) => {
  const calls: [string, SessionEndCall][] = [];
  const handler = sessionEndHandler({
    loadWorkspacesDoc: async () => ({ workspaces: [{ id: 'w1', roots: [{ path: '/a' }, { path: '/b' }] }] }),
    dispatch: async (event, call) => {
      calls.push([event, call]);
    },
  });
  await handler('s', 'archive', workspaceId);
  expect(calls).toEqual([['SessionEnd', { matchValue: 'archive', context, payload: { reason: 'archive' } }]]);
});
