import { act, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useUiStore } from '../../view/hooks/useUiStore';
import { getRouter } from '../router';
import { installPanelHarness, setup } from '../../boot/testing/panelHarness';

// The page-drawn title bar of a Linux desktop window, without a native window behind it.
vi.mock('../../core/settings/titleBar', async (original) => ({
  ...(await original<typeof import('../../core/settings/titleBar')>()),
  getTitleBarMode: () => 'custom',
  onWindowMaximizedChange: () => () => undefined,
}));

installPanelHarness();

const path = () => getRouter().state.location.pathname;

test.each([
  ['workbench', 'workbench'],
  ['codex', 'codex'],
] as const)('the %s title bar goes back and forward through the pages visited', async (theme, prefix) => {
  await setup({}, (app) => {
    useUiStore.setState({ visualTheme: theme });
    return app;
  });
  const bar = await screen.findByTestId('titlebar');
  const back = () => within(bar).getByTestId(`${prefix}-history-back`) as HTMLButtonElement;
  const forward = () => within(bar).getByTestId(`${prefix}-history-forward`) as HTMLButtonElement;
  // The page's history outlives one test, so the start is wherever the last one left it.
  const start = path();

  await act(async () => {
    await getRouter().navigate({ to: '/chat/$sessionId', params: { sessionId: 's-one' } } as never);
  });
  await act(async () => {
    await getRouter().navigate({ to: '/chat/$sessionId', params: { sessionId: 's-two' } } as never);
  });
  await vi.waitFor(() => expect(back().disabled).toBe(false));
  expect(forward().disabled).toBe(true);

  await userEvent.click(back());
  await vi.waitFor(() => expect(path()).toBe('/chat/s-one'));
  await vi.waitFor(() => expect(forward().disabled).toBe(false));
  await userEvent.click(back());
  await vi.waitFor(() => expect(path()).toBe(start));
  await userEvent.click(forward());
  await vi.waitFor(() => expect(path()).toBe('/chat/s-one'));
});
