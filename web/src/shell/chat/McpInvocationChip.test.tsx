import {
  createMemoryHistory,
  createRootRoute,
  createRoute,
  createRouter,
  Outlet,
  RouterProvider,
} from '@tanstack/react-router';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import {
  resetMcpPrefsForTests,
  setMcpPrefsBackend,
  setServerManualOnly,
  setServerEnabled,
} from '../../agent/mcp/mcpPrefs';
import { i18n } from '../../core/i18n/i18n';
import { McpInvocationCard, McpInvocationChip } from './McpInvocationChip';

const copied = vi.hoisted(() => [] as string[]);
vi.mock('../ui/copyText', () => ({
  copyText: async (text: string) => {
    copied.push(text);
    return true;
  },
}));

beforeAll(async () => {
  await i18n.changeLanguage('en-US');
});
beforeEach(() => {
  copied.length = 0;
  resetMcpPrefsForTests();
  setMcpPrefsBackend({ read: async () => ({}), write: async () => undefined });
});
afterEach(() => cleanup());

/** `node` on "/" of a router that also has the MCP page. */
async function renderAt(node: React.ReactNode) {
  const root = createRootRoute({ component: Outlet });
  const chat = createRoute({ getParentRoute: () => root, path: '/', component: () => <>{node}</> });
  const mcp = createRoute({ getParentRoute: () => root, path: '/mcp', component: () => <p>mcp page</p> });
  const router = createRouter({
    routeTree: root.addChildren([chat, mcp]),
    history: createMemoryHistory({ initialEntries: ['/'] }),
  });
  await act(async () => {
    render(<RouterProvider router={router} />);
  });
  return router;
}

test("the chip's card follows the server's preferences", async () => {
  await renderAt(<McpInvocationCard name="gh" />);
  const card = () => screen.getByTestId('mcp-invocation-card');
  const parts = () => screen.getByTestId('invocation-card-parts').textContent;
  expect(card().dataset.state).toBe('auto');
  expect(parts()).toBe('MCP server · Enabled · Joins conversations automatically');
  await act(() => setServerManualOnly('gh', true));
  expect(card().dataset.state).toBe('manual');
  expect(card().textContent).toContain('because you named it');
  expect(parts()).toBe('MCP server · Enabled · Manual only');
  await act(() => setServerEnabled('gh', false));
  expect(card().dataset.state).toBe('off');
  expect(parts()).toBe('MCP server · Disabled · Manual only');
});

test('the card copies the server name and opens the MCP page on that server, closing itself', async () => {
  const router = await renderAt(<McpInvocationChip name="gh" />);
  const hover = async () => {
    vi.useFakeTimers();
    try {
      fireEvent.mouseEnter(screen.getByTestId('invocation-chip').parentElement!);
      await act(async () => vi.advanceTimersByTime(300));
    } finally {
      vi.useRealTimers();
    }
    return screen.getByTestId('invocation-card');
  };
  await hover();
  fireEvent.click(screen.getByTestId('invocation-card-copy'));
  await act(async () => undefined);
  expect(copied).toEqual(['gh']);
  expect(screen.queryByTestId('invocation-card')).toBeNull();
  await hover();
  fireEvent.click(screen.getByTestId('invocation-card-view'));
  await act(async () => undefined);
  expect(router.state.location.pathname).toBe('/mcp');
  expect(router.state.location.search).toEqual({ server: 'gh' });
});
