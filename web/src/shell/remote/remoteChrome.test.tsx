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
import type { ReactNode } from 'react';
import { currentToasts } from '../../core/toast';
import { ConnectionLog } from '../../remote/executor/connectionLog';
import { ControlState } from '../../remote/executor/controlState';
import { PageExecutor, type ExecutorStatus } from '../../remote/executor/pageControl';
import { memoryControlSettings, memoryStorage } from '../../remote/executor/testing/executorFixture';
import { RelayError } from '../../remote/relay/errors';
import { ControllersBadge, RemoteRailButton } from './RemoteRailButton';
import { RemoteUpdatePanel } from './RemoteUpdatePanel';
import { createRemoteUpdateStore, type UpdateLink } from '../../remote/controller/remoteUpdate';
import { ServicesProvider, type ViewServices } from '../../view/services/ServicesProvider';
import { servicesWrapper, viewServicesOver } from '../../view/workbench/workspace/testing/panelFixtures';

// The executor's control state is the real one; the page's executor slot holds it.
const executor = new PageExecutor(async () => undefined);

// jsdom has no scrolling; the router restores scroll positions on every load.
beforeAll(() => {
  window.scrollTo = (() => undefined) as typeof window.scrollTo;
});

async function inRouter(node: ReactNode) {
  const root = createRootRoute({ component: () => <Outlet /> });
  const home = createRoute({ getParentRoute: () => root, path: '/', component: () => <>{node}</> });
  const router = createRouter({
    routeTree: root.addChildren([home]),
    history: createMemoryHistory({ initialEntries: ['/'] }),
  });
  render(
    <ServicesProvider services={services}>
      <RouterProvider router={router} />
    </ServicesProvider>,
  );
  await act(async () => router.load());
}

const phone = { deviceId: 'phone-1', name: 'Pixel', platform: 'android', appVersion: '1.4.0', key: 'k' };

const READY: ExecutorStatus = {
  enabled: true,
  authed: true,
  paused: false,
  socket: 'ready',
  deviceId: 'desk-1',
  lastError: '',
};

function controlState() {
  const settings = memoryControlSettings();
  const log = new ConnectionLog(() => memoryStorage());
  const control = new ControlState({ settings, log });
  executor.use({
    control,
    log,
    executorStatus: () => READY,
    subscribeStatus: () => () => undefined,
    deviceName: () => 'Desk',
    shutdown: async () => undefined,
  });
  return { control, settings };
}

// The page's services; a test that drives the update flow hands in a store over its own link.
let services: ViewServices = viewServicesOver(undefined, { executor });

afterEach(() => {
  executor.use(undefined);
  services = viewServicesOver(undefined, { executor });
});

describe('the controlled badge and the controllers panel', () => {
  test('without a controller the compact button is the plain devices button', async () => {
    controlState();
    await inRouter(<RemoteRailButton variant="compact" />);
    expect(screen.queryByTestId('controlled-badge')).toBeNull();
    expect(screen.getByTestId('remote-rail-button').getAttribute('aria-label')).toBe('Remote control devices');
  });

  test('a served controller shows the badge; its panel blocks the device', async () => {
    const { control, settings } = controlState();
    control.attached();
    await control.hello(phone);
    await control.allowPending();
    await act(async () => void (await control.hello(phone)));
    await inRouter(<RemoteRailButton variant="compact" />);

    const badge = screen.getByTestId('controlled-badge');
    expect(badge.textContent).toContain('Controlled');
    expect(badge.getAttribute('aria-label')).toBe('Pixel is controlling this computer. Click to view or disconnect');
    await userEvent.click(badge);
    const dialog = screen.getByTestId('device-dialog');
    expect(dialog.getAttribute('aria-label')).toBe('Controlling this computer');
    expect(within(dialog).getByTestId('controllers-name').textContent).toBe('Pixel');
    expect(within(dialog).getByTestId('controllers-detail').textContent).toMatch(
      /^Android · connected .+ · \d+s so far$/,
    );

    await userEvent.click(within(dialog).getByRole('button', { name: 'Block Pixel' }));
    expect(settings.blocked().map((b) => b.deviceId)).toEqual(['phone-1']);
    expect(control.state().current).toBeNull();
    expect(currentToasts().some((t) => t.title === 'Blocked Pixel. It can no longer connect to this computer')).toBe(
      true,
    );
  });

  test.each([
    ['nobody attached', false, false],
    ['a controller attached', true, true],
  ])('the account row badge with %s shows: %s', async (_name, attach, shown) => {
    const { control } = controlState();
    if (attach) control.attached();
    await inRouter(<ControllersBadge />);
    expect(screen.queryByTestId('controlled-badge') !== null).toBe(shown);
    expect(screen.queryByTestId('remote-rail-button')).toBeNull();
    act(() => control.reset());
    expect(screen.queryByTestId('controlled-badge')).toBeNull();
  });

  test('an attached controller that has not said who it is can be disconnected, not blocked', async () => {
    const { control } = controlState();
    control.attached();
    await inRouter(<RemoteRailButton variant="rail" />);
    const button = screen.getByTestId('remote-rail-button');
    expect(button.getAttribute('data-state')).toBe('controlled');
    expect(button.getAttribute('aria-label')).toBe(
      'This computer is being controlled remotely. Click to view or disconnect',
    );
    await userEvent.click(button);
    const panel = screen.getByTestId('controllers-panel');
    expect(within(panel).getByTestId('controllers-name').textContent).toBe('A device');
    expect(within(panel).getByTestId('controllers-detail').textContent).toBe('Connected, identifying the device…');
    expect(within(panel).queryByRole('button', { name: /^Block/ })).toBeNull();
    expect(within(panel).getByRole('button', { name: 'Disconnect A device' })).toBeTruthy();
  });
});

describe('the update panel', () => {
  function withDevice(handlers: Record<string, (args: unknown) => unknown>) {
    const calls: string[] = [];
    const link: UpdateLink = {
      async rpc(_scope, method, args) {
        calls.push(method);
        const handler = handlers[method];
        if (!handler) throw new RelayError('UNKNOWN', method);
        return handler(args);
      },
      isPeerOnline: () => true,
    };
    const store = createRemoteUpdateStore({
      link: () => link,
      subscribePeer: () => () => undefined,
      setTimeout: (fn, ms) => setTimeout(fn, ms),
      clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
      now: () => Date.now(),
    });
    services = viewServicesOver(undefined, { remoteUpdates: store, executor });
    return { calls, store };
  }
  const ready = {
    channel: 'desktop',
    current: '1.0.0',
    stage: { phase: 'available', info: { version: '1.1.0', notes: 'Faster' } },
    restart: { mode: 'relaunch', hint: '' },
    busy: 0,
  };

  test.each([
    ['0.5.9', '1.0.0', 'A newer version v1.0.0 is available, but the other device', false],
    ['0.5.9', '0.5.9', "The other device's Quorvik (v0.5.9) doesn't support remote updates", false],
    ['0.6.0', '1.0.0', 'New version v1.1.0 (current v1.0.0)', true],
  ])('an executor at %s (latest %s) reads "%s"', async (appVersion, latest, text, checks) => {
    const { calls } = withDevice({ 'update.check': () => ready });
    render(<RemoteUpdatePanel device={{ deviceId: 'desk', appVersion }} latest={latest} peerOnline />, {
      wrapper: servicesWrapper(services),
    });
    await vi.waitFor(() => expect(screen.getByTestId('remote-update-panel').textContent).toContain(text));
    expect(calls.includes('update.check')).toBe(checks);
  });

  test('a restart refused as busy warns with the refusal and offers "Restart anyway"', async () => {
    const { calls } = withDevice({
      'update.check': () => ({ ...ready, stage: { phase: 'ready', version: '1.1.0' } }),
      'update.status': () => ({ ...ready, stage: { phase: 'ready' }, busy: 2 }),
      'update.restart': (args) => {
        if ((args as { force?: boolean }).force) return { ok: true };
        throw new RelayError('BUSY', 'Executor still has 2 turn(s) running');
      },
    });
    render(<RemoteUpdatePanel device={{ deviceId: 'desk', appVersion: '1.0.0' }} latest="1.1.0" peerOnline />, {
      wrapper: servicesWrapper(services),
    });
    await userEvent.click(await screen.findByRole('button', { name: 'Restart now' }));
    const panel = screen.getByTestId('remote-update-panel');
    await vi.waitFor(() =>
      expect(panel.textContent).toContain(
        'That device has 2 tasks running; restarting will interrupt them (which is why the last restart request was refused).',
      ),
    );
    await userEvent.click(screen.getByRole('button', { name: 'Restart anyway' }));
    await vi.waitFor(() =>
      expect(screen.getByTestId('remote-update-panel').getAttribute('data-phase')).toBe('restarting'),
    );
    expect(calls.filter((c) => c === 'update.restart')).toHaveLength(2);
  });
});
