import { act, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { WEB_CAPABILITIES } from '../../core/host/capabilities';
import { capabilitiesStore } from '../../core/host/nativeHost';
import { startFormFactorTracking } from '../../core/device/formFactor';
import { localConversations } from '../../core/conversations/localConversations';
import { currentToasts } from '../../core/toast';
import { useUiStore } from '../../view/hooks/useUiStore';
import { PHONE_DRAWER_OPEN_EVENT } from '../nav/routeMotion';
import { getRouter } from '../router';
import { installPanelHarness, setup } from '../../boot/testing/panelHarness';
import { updateHomeSearch } from './homeSearch';
import type { PhoneScreenServices } from './phoneDevices';
import type { ViewServices } from '../../view/services/ServicesProvider';
import { activeComputerSwitch, remoteComputer } from '../../core/computer/activeComputer';
import type { RemoteLink } from '../../core/host/callNative';
import { createRemoteDeviceList, type PhoneDevice, type RemoteDeviceList } from './remoteDeviceList';
import type { RemoteModeController } from '../../remote/controller';
import { idleRemoteMode } from '../../remote/controller/testing/idleRemoteMode';

// The codex layout on a phone, over the real conversation and workspaces stores and the real
// router; the phone is forced through the mobile device class and a narrow window.

// The devices dialog reads the account's online computers; it gets the same ones the phone list has.
function listingRemoteMode(): RemoteModeController {
  return {
    ...idleRemoteMode(),
    listDevices: async () =>
      devices
        .filter((d) => d.online)
        .map((d) => ({ deviceId: d.deviceId, name: d.name, platform: d.platform, online: true })),
  };
}

installPanelHarness();

let stopTracking: () => void = () => undefined;
// The account's computers as the root hands them to the phone screens.
let phoneDevices: RemoteDeviceList;
let devices: PhoneDevice[] = [];
let deviceReads = 0;

function forceDevice(family: 'mobile' | 'desktop', width: number) {
  capabilitiesStore.setState({
    capabilities: { ...WEB_CAPABILITIES, os: family === 'mobile' ? 'android' : 'linux', family },
  });
  Object.assign(window, { innerWidth: width, innerHeight: 800 });
  stopTracking = startFormFactorTracking();
}

beforeEach(() => {
  devices = [];
  deviceReads = 0;
  updateHomeSearch({ query: '', deviceSheet: false });
  phoneDevices = createRemoteDeviceList({
    fetch: async () => {
      deviceReads += 1;
      return devices;
    },
    onDevicesChanged: () => () => undefined,
  });
  useUiStore.setState({ layoutState: { codex: { sidebarWidth: 280 } } });
});
afterEach(() => {
  stopTracking();
  capabilitiesStore.setState({ capabilities: { ...WEB_CAPABILITIES } });
});

async function phoneHome(view: Pick<Partial<ViewServices>, 'computer'> & Partial<PhoneScreenServices> = {}) {
  forceDevice('mobile', 390);
  const wrap = (app: React.ReactElement) => {
    useUiStore.setState({ visualTheme: 'codex' });
    return app;
  };
  const ctx = await setup({}, wrap, { phoneDevices, remoteMode: listingRemoteMode(), ...view });
  await screen.findByTestId('codex-phone-home');
  return ctx;
}

const path = () => getRouter().state.location.pathname;

function touch(target: Element, type: string, x: number, y: number) {
  const event = new Event(type, { bubbles: true, cancelable: true });
  const point = [{ clientX: x, clientY: y }];
  Object.defineProperty(event, 'touches', { value: type === 'touchend' ? [] : point });
  Object.defineProperty(event, 'changedTouches', { value: point });
  act(() => void target.dispatchEvent(event));
}

describe('which shell mounts', () => {
  test.each([
    ['a phone in the codex layout', 'mobile', 390, 'codex', 'codex-phone-shell'],
    ['a tablet in the codex layout', 'mobile', 900, 'codex', 'codex-shell'],
    ['a desktop in the codex layout', 'desktop', 390, 'codex', 'codex-shell'],
    ['a phone in the workbench layout', 'mobile', 390, 'workbench', 'workbench-shell'],
    ['a desktop in the workbench layout', 'desktop', 1280, 'workbench', 'workbench-shell'],
  ] as const)('%s gets %s', async (_name, family, width, theme, shell) => {
    forceDevice(family, width);
    await setup(
      {},
      (app) => {
        useUiStore.setState({ visualTheme: theme });
        return app;
      },
      { phoneDevices },
    );
    expect(await screen.findByTestId(shell)).toBeTruthy();
    for (const other of ['codex-shell', 'codex-phone-shell', 'workbench-shell'].filter((id) => id !== shell))
      expect(screen.queryByTestId(other)).toBeNull();
  });
});

describe('the phone home', () => {
  test('lists the chats by project; "By time" is stored beside the other codex prefs', async () => {
    const { alpha } = await phoneHome();
    expect(screen.getByRole('heading', { name: 'Chats' })).toBeTruthy();
    const list = screen.getByTestId('phone-home-list');
    expect(within(list).getByTestId(`workspace-row-${alpha.id}`)).toBeTruthy();
    expect(within(list).getByText('First topic')).toBeTruthy();

    await userEvent.click(screen.getByTestId('home-options'));
    await userEvent.click(screen.getByTestId('home-organize-time'));
    expect(useUiStore.getState().layoutState.codex).toEqual({ sidebarWidth: 280, phone: { organize: 'time' } });
    expect(within(list).queryByTestId(`workspace-row-${alpha.id}`)).toBeNull();
    expect(within(list).getByText('Second topic')).toBeTruthy();
  });

  test('a filter shows its chip, which resets it; the order sheet sets the sort and closes', async () => {
    await phoneHome();
    await userEvent.click(screen.getByTestId('home-options'));
    await userEvent.click(screen.getByTestId('home-filter-favorite'));
    const chip = screen.getByTestId('home-filter-chip');
    expect(chip.textContent).toContain('Filtering: Favorites only');
    await userEvent.click(chip);
    expect(useUiStore.getState().panelFilter).toBe('all');
    expect(screen.queryByTestId('home-filter-chip')).toBeNull();

    await userEvent.click(screen.getByTestId('home-options'));
    await userEvent.click(screen.getByTestId('home-workspace-order'));
    const sheet = screen.getByTestId('phone-sort-sheet');
    expect(within(sheet).getByRole('radio', { name: 'Manual' }).getAttribute('aria-checked')).toBe('true');
    await userEvent.click(within(sheet).getByRole('radio', { name: 'By name' }));
    expect(useUiStore.getState().workspaceSort).toBe('name');
    expect(screen.queryByTestId('phone-sort-sheet')).toBeNull();
  });

  test('the tags sheet counts, toggles and clears the tag filter', async () => {
    await phoneHome();
    const tag = await localConversations.createTag('urgent');
    await act(async () => {
      await localConversations.setTags('s-two', [tag.id], 'add');
    });
    await userEvent.click(screen.getByTestId('home-options'));
    await userEvent.click(screen.getByTestId('home-tags'));
    const sheet = screen.getByTestId('phone-tags-sheet');
    const row = await within(sheet).findByTestId(`phone-tag-${tag.id}`);
    expect(row.textContent).toContain('1 session');
    expect(within(sheet).queryByText('Clear tag filter')).toBeNull();
    await userEvent.click(row);
    expect(useUiStore.getState().activeTags).toEqual([tag.id]);
    expect(row.getAttribute('aria-checked')).toBe('true');
    const list = screen.getByTestId('phone-home-list');
    expect(within(list).queryByText('First topic')).toBeNull();
    expect(within(list).getByText('Second topic')).toBeTruthy();
    await userEvent.click(within(sheet).getByText('Clear tag filter'));
    expect(useUiStore.getState().activeTags).toEqual([]);
    expect(within(list).getByText('First topic')).toBeTruthy();
  });

  test('the dock searches the chats, clears with the focus kept, and starts a new chat over the home', async () => {
    await phoneHome();
    const field = screen.getByTestId('phone-home-search');
    await userEvent.type(field, 'Second');
    const list = screen.getByTestId('phone-home-list');
    await vi.waitFor(() => expect(within(list).queryByText('First topic')).toBeNull());
    expect(within(list).getByText('Second topic')).toBeTruthy();
    await userEvent.type(field, 'zzz-nothing');
    expect(await within(list).findByText('No matching sessions')).toBeTruthy();
    await userEvent.click(screen.getByRole('button', { name: 'Clear search' }));
    expect((field as HTMLInputElement).value).toBe('');
    expect(document.activeElement).toBe(field);

    await userEvent.click(screen.getByTestId('phone-dock-new-chat'));
    await vi.waitFor(() => expect(path()).toBe('/chat/new'));
    await vi.waitFor(() => expect(screen.queryByTestId('codex-phone-home')).toBeNull());
    expect(screen.getByTestId('codex-phone-shell')).toBeTruthy();
  });

  test('the drawer opens on its window event, reads the computers again and marks Chat as current', async () => {
    await phoneHome();
    const drawer = screen.getByTestId('codex-phone-drawer');
    expect(drawer.closest('[hidden]')).not.toBeNull();
    await vi.waitFor(() => expect(deviceReads).toBe(1));
    act(() => void window.dispatchEvent(new Event(PHONE_DRAWER_OPEN_EVENT)));
    expect(drawer.closest('[hidden]')).toBeNull();
    await vi.waitFor(() => expect(deviceReads).toBe(2));
    expect(within(drawer).getByTestId('drawer-nav-chat').getAttribute('aria-current')).toBe('page');
    expect(within(drawer).getByTestId('drawer-nav-settings').getAttribute('aria-current')).toBeNull();
    await userEvent.click(within(drawer).getByTestId('drawer-nav-settings'));
    await vi.waitFor(() => expect(path()).toBe('/settings'));
    expect(drawer.closest('[hidden]')).not.toBeNull();
  });

  test('changed project hooks put a dot on Skills in the drawer and on the menu button, until reviewed', async () => {
    const root = '/work/phone-hooks';
    const { view } = await phoneHome();
    const { notices } = view.hooks;
    notices.markSeen(root, '{"hooks":{}}');
    const skills = screen.getByTestId('drawer-nav-skills');
    expect(within(skills).queryByLabelText('Needs attention')).toBeNull();
    expect(screen.queryByTestId('phone-menu-dot')).toBeNull();
    act(() => notices.loaded(root, '{"hooks":{"Stop":[{"command":"true"}]}}'));
    expect(within(skills).getByLabelText('Needs attention')).toBeTruthy();
    expect(screen.getByTestId('phone-menu-dot')).toBeTruthy();
    act(() => notices.markSeen(root, '{"hooks":{"Stop":[{"command":"true"}]}}'));
    expect(within(skills).queryByLabelText('Needs attention')).toBeNull();
  });

  test('controlling a computer, the chips, the dock and the list speak of it; a step shows on its chip', async () => {
    devices = [
      { deviceId: 'desk', name: 'Desk', online: true, platform: 'linux' },
      { deviceId: 'lab', name: 'Lab', online: true, platform: 'linux' },
    ];
    const relay: RemoteLink = {
      ready: () => true,
      wait: async () => undefined,
      supports: () => true,
      pushBudget: () => ({ rate: 1, burst: 1, maxFrameBytes: 1 }),
    };
    // The desk is controlled and has left the relay; taking control of the lab is under way.
    const computer = activeComputerSwitch();
    computer.use(remoteComputer({ id: 'desk', name: 'Desk' }, relay, { online: false }));
    const step = { step: { deviceId: 'lab', label: 'remote:phase.connecting' }, linkUp: true };
    await phoneHome({ computer, computerConnection: { current: () => step, subscribe: () => () => undefined } });

    const chips = screen.getByRole('radiogroup', { name: 'Execution location' });
    expect((await within(chips).findByTestId('location-chip-desk')).getAttribute('aria-checked')).toBe('true');
    expect(within(chips).getByTestId('location-chip-local').getAttribute('aria-checked')).toBe('false');
    expect(within(chips).getByTestId('location-chip-lab').textContent).toBe('LabConnecting');
    const dot = screen.getByTestId('phone-dock-computers').querySelector('[data-tone]') as HTMLElement;
    expect(dot.dataset.tone).toBe('warn');
    const hint = await vi.waitFor(() => document.querySelector('[data-list-stale]')!);
    expect([hint.getAttribute('data-list-stale'), hint.textContent]).toEqual([
      'peer-offline',
      'Desk is offline · showing the list from before',
    ]);

    // A chat's head names the controlled computer, and says it is offline.
    await userEvent.click(screen.getByTestId('phone-dock-new-chat'));
    const head = await screen.findByTestId('codex-phone-device');
    expect([head.textContent, head.getAttribute('aria-label')]).toEqual(['Offline', 'Desk · Offline']);
  });

  test('an offline computer warns and opens the devices sheet; the online one is listed there', async () => {
    devices = [
      { deviceId: 'mac', name: 'Studio Mac', online: true, platform: 'macos' },
      { deviceId: 'box', name: 'Old Box', online: false, platform: 'linux' },
    ];
    await phoneHome();
    const chips = screen.getByRole('radiogroup', { name: 'Execution location' });
    expect(within(chips).getByRole('radio', { name: 'phone' }).getAttribute('aria-checked')).toBe('true');
    await userEvent.click(await within(chips).findByTestId('location-chip-box'));
    expect(currentToasts().map((t) => t.title)).toContain('Offline');
    const sheet = await screen.findByTestId('device-dialog');
    const listed = await within(sheet).findByTestId('device-list');
    expect(within(listed).getByText('Studio Mac')).toBeTruthy();
    expect(within(listed).queryByText('Old Box')).toBeNull();
    expect(within(sheet).getByRole('button', { name: 'Connect Studio Mac' })).toBeTruthy();
    expect(within(sheet).getByText('This phone')).toBeTruthy();
    // Closing the sheet reads the home's computers again.
    const reads = deviceReads;
    await userEvent.keyboard('{Escape}');
    await vi.waitFor(() => expect(screen.queryByTestId('device-dialog')).toBeNull());
    await vi.waitFor(() => expect(deviceReads).toBe(reads + 1));
  });

  test.each([
    ['100 px springs back', 100, 'pulling', 'idle'],
    ['120 px refreshes', 120, 'armed', 'refreshing'],
  ])('a pull of %s', async (_name, travel, before, after) => {
    await phoneHome();
    const list = screen.getByTestId('phone-home-list');
    const indicator = screen.getByTestId('phone-pull-refresh');
    touch(list, 'touchstart', 100, 100);
    touch(list, 'touchmove', 100, 104);
    touch(list, 'touchmove', 100, 100 + travel);
    expect(indicator.getAttribute('data-state')).toBe(before);
    touch(list, 'touchend', 100, 100 + travel);
    expect(indicator.getAttribute('data-state')).toBe(after);
    if (after === 'refreshing') {
      expect(indicator.textContent).toBe('Refreshing…');
      await vi.waitFor(() => expect(indicator.getAttribute('data-state')).toBe('idle'), { timeout: 2000 });
    }
  });
});
