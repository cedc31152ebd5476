import { act, cleanup, fireEvent, screen } from '@testing-library/react';
import { localMcp } from '../../agent/mcp/mcpClient';
import { LocalMcpPrefs } from '../../agent/mcp/mcpPrefs';
import { activeComputerSwitch, localComputer } from '../../core/computer/activeComputer';
import type { ComputerMcp } from '../../core/computer/computerMcp';
import { i18n } from '../../core/i18n/i18n';
import { ServicesProvider } from '../../view/services/ServicesProvider';
import { viewServicesOver } from '../../view/workbench/workspace/testing/panelFixtures';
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
/** The computer the chips' servers are on, with a fresh record for each test. */
let mcp: ComputerMcp;
beforeEach(() => {
  copied.length = 0;
  mcp = localMcp(new LocalMcpPrefs({ read: async () => ({}), write: async () => undefined }));
});
afterEach(() => cleanup());

/** `node` on "/" of a router that also has the MCP page, working on this test's computer. */
const renderAt = (node: React.ReactNode) => {
  const computer = activeComputerSwitch(localComputer({ refresh: async () => undefined }, mcp));
  const services = viewServicesOver(undefined, { computer });
  return renderBesidePage(() => <ServicesProvider services={services}>{node}</ServicesProvider>, '/mcp', 'mcp page');
};

test("the chip's card follows the server's preferences", async () => {
  await renderAt(<McpInvocationCard name="gh" />);
  const card = () => screen.getByTestId('mcp-invocation-card');
  const parts = () => screen.getByTestId('invocation-card-parts').textContent;
  expect(card().dataset.state).toBe('auto');
  expect(parts()).toBe('MCP server · Enabled · Joins conversations automatically');
  await act(() => mcp.prefs.setServerManualOnly('gh', true));
  expect(card().dataset.state).toBe('manual');
  expect(card().textContent).toContain('because you named it');
  expect(parts()).toBe('MCP server · Enabled · Manual only');
  await act(() => mcp.prefs.setServerEnabled('gh', false));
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
