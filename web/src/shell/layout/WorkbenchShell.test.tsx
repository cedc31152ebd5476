import { act, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { WEB_CAPABILITIES } from '../../core/host/capabilities';
import { capabilitiesStore } from '../../core/host/nativeHost';
import { startFormFactorTracking } from '../../core/device/formFactor';
import { useUiStore } from '../../view/hooks/useUiStore';
import { getRouter } from '../router';
import { installPanelHarness, setup } from '../../boot/testing/panelHarness';
import { workbenchSidebarMode } from './WorkbenchShell';

// The workbench layout's shell in the real app: desktop, tablet and phone forced through the
// device class and the window size.

installPanelHarness();

let stopTracking: () => void = () => undefined;

function forceDevice(family: 'mobile' | 'desktop', width: number) {
  capabilitiesStore.setState({
    capabilities: { ...WEB_CAPABILITIES, os: family === 'mobile' ? 'android' : 'linux', family },
  });
  Object.assign(window, { innerWidth: width, innerHeight: 800 });
  stopTracking = startFormFactorTracking();
}

afterEach(() => {
  stopTracking();
  capabilitiesStore.setState({ capabilities: { ...WEB_CAPABILITIES } });
  Object.assign(window, { innerWidth: 1024, innerHeight: 768 });
});

test.each([
  ['desktop with room', 'desktop', '/chat/s1', false, 'docked'],
  ['desktop squeezed by docked panels', 'desktop', '/chat/s1', true, 'overlay'],
  ['tablet', 'tablet', '/chat/s1', false, 'overlay'],
  ['phone on the chat home', 'phone', '/chat', false, 'page'],
  ['phone on "/"', 'phone', '/', false, 'page'],
  ['phone in a conversation', 'phone', '/chat/s1', false, 'overlay'],
  ['phone on a new chat', 'phone', '/chat/new', false, 'overlay'],
] as const)('sidebar mode: %s', (_name, formFactor, path, geometryOverlay, mode) => {
  expect(workbenchSidebarMode({ formFactor, path, geometryOverlay })).toBe(mode);
});

async function shellAt(family: 'mobile' | 'desktop', width: number, path: string) {
  forceDevice(family, width);
  useUiStore.setState({ panelCollapsed: false });
  await setup();
  await act(async () => {
    await getRouter().navigate({ to: path as never });
  });
  return screen.findByTestId('workbench-shell');
}

test('on a desktop the sidebar sits beside the page and the title bar button collapses it', async () => {
  const shell = await shellAt('desktop', 1400, '/chat/s-one');
  expect(shell.dataset.sidebarMode).toBe('docked');
  expect(within(shell).getByRole('complementary', { name: 'Main navigation' })).toBeTruthy();
  const sidebar = within(shell).getByRole('complementary', { name: 'Main navigation' });
  await userEvent.click(within(sidebar).getByRole('button', { name: 'Collapse sidebar' }));
  expect(useUiStore.getState().panelCollapsed).toBe(true);
  expect(shell.dataset.sidebar).toBe('closed');
  expect(within(shell).queryByRole('complementary', { name: 'Main navigation' })).toBeNull();
  // With the sidebar away, the chat header brings it back.
  await userEvent.click(screen.getByTestId('header-expand-sidebar'));
  expect(useUiStore.getState().panelCollapsed).toBe(false);
  expect(shell.dataset.sidebar).toBe('open');
});

test('on a tablet the sidebar slides over the page and its backdrop closes it', async () => {
  const shell = await shellAt('mobile', 900, '/chat/s-one');
  expect(shell.dataset.sidebarMode).toBe('overlay');
  expect(shell.dataset.sidebar).toBe('closed');
  await userEvent.click(await screen.findByTestId('header-expand-sidebar'));
  expect(shell.dataset.sidebar).toBe('open');
  await userEvent.click(screen.getByTestId('workbench-sidebar-backdrop'));
  expect(shell.dataset.sidebar).toBe('closed');
  // The stored desktop preference is not what a tablet's drawer changes.
  expect(useUiStore.getState().panelCollapsed).toBe(false);
});

test('on a phone the chat list is the home page, and a conversation opens over it with the phone header', async () => {
  const shell = await shellAt('mobile', 390, '/chat');
  expect(shell.dataset.sidebarMode).toBe('page');
  await userEvent.click(await within(shell).findByTestId('session-row-s-one'));
  await vi.waitFor(() => expect(getRouter().state.location.pathname).toBe('/chat/s-one'));
  expect((await screen.findByTestId('chat-header')).dataset.header).toBe('phone');
  await userEvent.click(screen.getByTestId('header-back'));
  await vi.waitFor(() => expect(getRouter().state.location.pathname).toBe('/chat'));
  expect(await screen.findByTestId('session-row-s-one')).toBeTruthy();
});

describe('the slim chrome of the workbench layout', () => {
  test('a desktop with the sidebar collapsed gets the rail with the bell and the remote button', async () => {
    const shell = await shellAt('desktop', 1400, '/chat/s-one');
    expect(within(shell).queryByTestId('nav-rail')).toBeNull();
    act(() => useUiStore.getState().togglePanel());
    const rail = await within(shell).findByRole('complementary', { name: 'Navigation rail' });
    expect(within(rail).getByTestId('notification-bell')).toBeTruthy();
    const remote = within(rail).getByTestId('remote-rail-button');
    expect([remote.dataset.state, remote.getAttribute('aria-label')]).toEqual(['idle', 'Remote control devices']);
    await userEvent.click(remote);
    expect(await screen.findByTestId('device-dialog')).toBeTruthy();
    await userEvent.keyboard('{Escape}');
    act(() => useUiStore.getState().togglePanel());
    await vi.waitFor(() => expect(within(shell).queryByTestId('nav-rail')).toBeNull());
  });

  test.each([
    ['the chat home', '/chat', true],
    ['"/"', '/', true],
    ['a conversation', '/chat/s-one', false],
  ])('a phone on %s shows the tab bar: %s', async (_name, path, shown) => {
    await shellAt('mobile', 390, path);
    const bar = screen.queryByRole('navigation', { name: 'Tabs' });
    expect(bar !== null).toBe(shown);
    if (!bar) return;
    const slots = [...bar.children].map((el) => el.getAttribute('data-testid'));
    // The computer tab comes after the first two destinations.
    expect(slots.slice(0, 3)).toEqual(['phone-tab-chat', slots[1], 'phone-tab-computer']);
    expect(slots[1]).toMatch(/^phone-tab-/);
    expect(within(bar).getByTestId('phone-tab-chat').getAttribute('aria-current')).toBe('page');
    expect(within(bar).getByTestId('remote-button').textContent).toContain('Computer');
    await userEvent.click(within(bar).getByTestId('remote-button'));
    expect(await screen.findByTestId('device-dialog-drawer')).toBeTruthy();
  });
});
