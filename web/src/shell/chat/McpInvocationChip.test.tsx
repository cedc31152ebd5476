import { act, cleanup, render, screen } from '@testing-library/react';
import {
  resetMcpPrefsForTests,
  setMcpPrefsBackend,
  setServerManualOnly,
  setServerEnabled,
} from '../../agent/mcp/mcpPrefs';
import { McpInvocationCard } from './McpInvocationChip';

beforeEach(() => {
  resetMcpPrefsForTests();
  setMcpPrefsBackend({ read: async () => ({}), write: async () => undefined });
});
afterEach(() => cleanup());

test("the chip's card follows the server's preferences", async () => {
  await act(async () => {
    render(<McpInvocationCard name="gh" />);
  });
  const card = () => screen.getByTestId('mcp-invocation-card');
  expect(card().dataset.state).toBe('auto');
  await act(() => setServerManualOnly('gh', true));
  expect(card().dataset.state).toBe('manual');
  expect(card().textContent).toContain('because you named it');
  await act(() => setServerEnabled('gh', false));
  expect(card().dataset.state).toBe('off');
});
