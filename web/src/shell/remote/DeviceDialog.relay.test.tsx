import {
  createMemoryHistory,
  createRootRoute,
  createRoute,
  createRouter,
  Outlet,
  RouterProvider,
} from '@tanstack/react-router';
import { act, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState, type ReactNode } from 'react';
import { currentToasts } from '../../core/toast';
import { transferProgress } from '../../remote/relay/chunks';
import { startController, withRemoteRelay, type ExecutorSide } from '../../remote/controller/testing/controllerFixture';
import { DeviceDialog } from './DeviceDialog';
import { createLatestVersionReader } from '../../remote/controller/latestVersion';
import { remoteUpdateFlow } from '../../remote/controller/remoteUpdateFlow';
import type { RemoteModeController } from '../../remote/controller/remoteMode';
import { ServicesProvider, type ViewServices } from '../../view/services/ServicesProvider';
import { viewServicesOver } from '../../view/workbench/workspace/testing/panelFixtures';
import { RemoteBanner } from './RemoteBanner';
import { RemoteButton } from './RemoteButton';

// The devices dialog against a real executor on the loopback relay: choosing the computer takes
// control of it, and the banner brings this window back.

// The page's services with the live update flow; each test says which version the service publishes.
let published: string | undefined;
const publishing = (version: string) => {
  published = version;
};

/** The view's services over the controller's remote mode. */
function servicesOver(remoteMode: RemoteModeController): ViewServices {
  const version = published;
  if (version === undefined) return viewServicesOver(undefined, { remoteMode });
  return viewServicesOver(undefined, {
    remoteMode,
    remoteUpdates: remoteUpdateFlow(remoteMode),
    latestVersions: createLatestVersionReader(async () => ({ version })),
  });
}

const remote = withRemoteRelay(() => {
  published = undefined;
});

// jsdom has no scrolling; the router restores scroll positions on every load.
beforeAll(() => {
  window.scrollTo = (() => undefined) as typeof window.scrollTo;
});

async function inRouter(node: ReactNode, remoteMode: RemoteModeController) {
  const services = servicesOver(remoteMode);
  const root = createRootRoute({ component: () => <Outlet /> });
  const home = createRoute({ getParentRoute: () => root, path: '/', component: () => <>{node}</> });
  const settings = createRoute({ getParentRoute: () => root, path: '/settings', component: () => <p>settings</p> });
  const router = createRouter({
    routeTree: root.addChildren([home, settings]),
    history: createMemoryHistory({ initialEntries: ['/'] }),
  });
  render(
    <ServicesProvider services={services}>
      <RouterProvider router={router} />
    </ServicesProvider>,
  );
  await act(async () => router.load());
  return router;
}

function Harness() {
  const [open, setOpen] = useState(true);
  return (
    <>
      <RemoteBanner />
      <RemoteButton />
      <button type="button" onClick={() => setOpen(true)}>
        open devices
      </button>
      <DeviceDialog open={open} onOpenChange={setOpen} />
    </>
  );
}

function allowWhenAsked(side: ExecutorSide): void {
  side.control.subscribe(() => {
    if (side.control.state().pending) void side.control.allowPending();
  });
}

test('choosing a computer takes control of it; the banner leaves again', async () => {
  publishing('1.4.0');
  const desk = await remote.executor({ name: 'Desk' });
  allowWhenAsked(desk);
  const controller = await startController(remote.fake.service);
  await inRouter(<Harness />, controller.remote);

  const button = screen.getByTestId('remote-button');
  expect([button.getAttribute('data-remote'), button.getAttribute('aria-label')]).toEqual([
    'local',
    'Connect a computer',
  ]);
  const dialog = await screen.findByTestId('device-dialog');
  const row = await within(dialog).findByTestId('device-row-desk-1', {}, { timeout: 5_000 });
  expect(row.textContent).toContain('Linux · v1.4.0');
  expect(within(row).queryByTestId('device-update-mark')).toBeNull();
  expect(within(dialog).getByTestId('device-row-local').textContent).toContain('Current');

  await userEvent.click(within(row).getByRole('button', { name: 'Connect Desk' }));
  await vi.waitFor(() => expect(controller.remote.snapshot().mode.kind).toBe('remote'), { timeout: 10_000 });
  await vi.waitFor(() => expect(screen.queryByTestId('device-dialog')).toBeNull());
  expect(currentToasts().some((toast) => toast.title === 'Connected to “Desk”')).toBe(true);

  const banner = await screen.findByTestId('remote-banner');
  expect(within(banner).getByTestId('remote-banner-main').getAttribute('aria-label')).toBe('Controlling Desk');
  expect([button.getAttribute('data-remote'), button.getAttribute('aria-label')]).toEqual([
    'online',
    'Controlling Desk; tap to switch or disconnect',
  ]);

  // A result fetched in chunks over the link shows its progress in the banner until it ends.
  let fetch: ReturnType<typeof transferProgress.begin> | undefined;
  act(() => {
    fetch = transferProgress.begin('host.native', 4, 2_097_152, 'ck-t');
    fetch.advance(1_048_576, 2);
  });
  expect(within(banner).getByTestId('remote-banner-transfer').textContent).toBe('Fetching 1.0 MB of 2.0 MB');
  const bar = within(banner).getByRole('progressbar', { name: 'Fetching data from the remote device' });
  expect(bar.getAttribute('aria-valuenow')).toBe('1048576');
  act(() => fetch!.end());
  expect(within(banner).queryByTestId('remote-banner-transfer')).toBeNull();

  // Reopened, the dialog shows the controlled computer as current.
  await userEvent.click(screen.getByRole('button', { name: 'open devices' }));
  const again = await screen.findByTestId('device-dialog');
  const current = await within(again).findByTestId('device-row-desk-1');
  expect(current.textContent).toContain('Current');
  expect(within(again).getByRole('button', { name: 'Back to this computer' })).toBeTruthy();
  await userEvent.keyboard('{Escape}');

  await userEvent.click(within(banner).getByTestId('remote-banner-leave'));
  await vi.waitFor(() => expect(controller.remote.snapshot().mode.kind).toBe('local'));
  await vi.waitFor(() => expect(screen.queryByTestId('remote-banner')).toBeNull());
  expect(button.getAttribute('data-remote')).toBe('local');
}, 30_000);

test('with no computer online the hint shows; refreshing finds one behind the newest version', async () => {
  publishing('2.0.0');
  const controller = await startController(remote.fake.service);
  await inRouter(<Harness />, controller.remote);
  const empty = await screen.findByTestId('device-list-empty');
  await vi.waitFor(() => expect(empty.textContent).toContain('No online devices found'), { timeout: 10_000 });
  expect(empty.textContent).toContain('Allow remote control');

  await remote.executor({ name: 'Desk' });
  await userEvent.click(screen.getByRole('button', { name: 'Refresh devices' }));
  const row = await screen.findByTestId('device-row-desk-1', {}, { timeout: 10_000 });
  const mark = await within(row).findByTestId('device-update-mark');
  expect(mark.getAttribute('title')).toBe('Latest version v2.0.0');
}, 30_000);
