import { act, fireEvent, render, screen } from '@testing-library/react';
import { FakeShell } from '../../../test/fakeShell';
import { LocalNetworkPermission } from '../../core/network/localNetwork';
import { ServicesProvider } from '../../view/services/ServicesProvider';
import { viewServicesOver } from '../../view/workbench/workspace/testing/panelFixtures';
import { LocalNetworkSetupDialog } from './LocalNetworkSetupDialog';

let permission: LocalNetworkPermission;
beforeEach(() => {
  permission = new LocalNetworkPermission();
});
afterEach(() => vi.useRealTimers());

test('resolves with true 1,200 ms after the probe answers "allowed"', async () => {
  vi.useFakeTimers();
  let state = 'denied';
  const shell = new FakeShell().on('local_network_probe', (args) => ({ state, host: args.host }));
  render(
    <ServicesProvider services={viewServicesOver(undefined, { localNetwork: permission })}>
      <LocalNetworkSetupDialog />
    </ServicesProvider>,
  );
  let granted: boolean | undefined;
  await act(async () => {
    void permission.request({ host: '192.168.1.20', port: 22 }).then((g) => (granted = g));
  });
  expect(screen.getByTestId('local-network-setup').textContent).toContain('192.168.1.20');
  expect(screen.getByTestId('local-network-status').hasAttribute('data-granted')).toBe(false);
  state = 'allowed';
  await act(() => vi.advanceTimersByTimeAsync(1_500));
  expect(shell.callsOf('local_network_probe').length).toBeGreaterThanOrEqual(2);
  expect(screen.getByTestId('local-network-status').hasAttribute('data-granted')).toBe(true);
  await act(() => vi.advanceTimersByTimeAsync(1_199));
  expect(granted).toBeUndefined();
  await act(() => vi.advanceTimersByTimeAsync(1));
  expect(granted).toBe(true);
  expect(screen.queryByTestId('local-network-setup')).toBeNull();
});

test('"Later" resolves with false', async () => {
  new FakeShell().on('local_network_probe', (args) => ({ state: 'denied', host: args.host }));
  render(
    <ServicesProvider services={viewServicesOver(undefined, { localNetwork: permission })}>
      <LocalNetworkSetupDialog />
    </ServicesProvider>,
  );
  let answer: Promise<boolean> | undefined;
  await act(async () => {
    answer = permission.request({ host: 'h' });
  });
  await act(async () => fireEvent.click(screen.getByText('Later')));
  expect(await answer).toBe(false);
});
