import { act, cleanup, fireEvent, screen } from '@testing-library/react';
import {
  resetMcpPrefsForTests,
  setMcpPrefsBackend,
  setServerManualOnly,
  setServerEnabled,
} from '../../agent/mcp/mcpPrefs';
import { i18n } from '../../core/i18n/i18n';
import { McpInvocationCard, McpInvocationChip } from './McpInvocationChip';
import { hoverCard, renderBesidePage } from './testing/invocationCard';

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
const renderAt = (node: React.ReactNode) => renderBesidePage(() => node, '/mcp', 'mcp page');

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
  await hoverCard();
  fireEvent.click(screen.getByTestId('invocation-card-copy'));
  await act(async () => undefined);
  expect(copied).toEqual(['gh']);
  expect(screen.queryByTestId('invocation-card')).toBeNull();
  await hoverCard();
  fireEvent.click(screen.getByTestId('invocation-card-view'));
  await act(async () => undefined);
  expect(router.state.location.pathname).toBe('/mcp');
  expect(router.state.location.search).toEqual({ server: 'gh' });
});
