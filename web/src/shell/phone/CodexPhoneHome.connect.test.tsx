import { screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { WEB_CAPABILITIES } from '../../core/host/capabilities';
import { capabilitiesStore } from '../../core/host/nativeHost';
import { startFormFactorTracking } from '../../core/device/formFactor';
import { currentToasts } from '../../core/toast';
import { useUiStore } from '../../view/hooks/useUiStore';
import { installPanelHarness, setup } from '../../boot/testing/panelHarness';
import { updateHomeSearch } from './homeSearch';
import { createRemoteDeviceList, type RemoteDeviceList } from './remoteDeviceList';
import type { DeviceInfo, RemoteModeController } from '../../remote/controller';
import { idleRemoteMode } from '../../remote/controller/testing/idleRemoteMode';

// Connecting to a computer from the phone home when the link cannot be made. Only entering
// remote mode is replaced; everything else is the real app.

const remote = { enter: vi.fn<(id: string) => Promise<DeviceInfo>>() };

/** Remote mode whose entering is the case's, listing the one computer of the account. */
function failingRemoteMode(): RemoteModeController {
  return {
    ...idleRemoteMode(),
    enter: (id) => remote.enter(id),
    listDevices: async () => [{ deviceId: 'mac', name: 'Studio Mac', online: true, platform: 'macos' }],
  };
}

installPanelHarness();

let stopTracking: () => void = () => undefined;
// The account's computers as the root hands them to the phone screens.
let phoneDevices: RemoteDeviceList;

beforeEach(async () => {
  remote.enter.mockReset();
  updateHomeSearch({ query: '', deviceSheet: false });
  phoneDevices = createRemoteDeviceList({
    fetch: async () => [{ deviceId: 'mac', name: 'Studio Mac', online: true, platform: 'macos' }],
    onDevicesChanged: () => () => undefined,
  });
  capabilitiesStore.setState({ capabilities: { ...WEB_CAPABILITIES, os: 'android', family: 'mobile' } });
  Object.assign(window, { innerWidth: 390, innerHeight: 800 });
  stopTracking = startFormFactorTracking();
  await setup(
    {},
    (app) => {
      useUiStore.setState({ visualTheme: 'codex' });
      return app;
    },
    { phoneDevices, remoteMode: failingRemoteMode() },
  );
});
afterEach(() => {
  stopTracking();
  capabilitiesStore.setState({ capabilities: { ...WEB_CAPABILITIES } });
});

const failure = () => currentToasts().find((t) => t.title === 'Connection failed');

describe('connecting from the phone home', () => {
  test.each([
    ['with the error text', new Error('relay refused'), 'relay refused'],
    ['without one, the offline hint', new Error(''), 'The target device may be offline'],
  ])('a failed connection from a chip says so %s', async (_name, error, description) => {
    remote.enter.mockRejectedValue(error);
    const chip = await screen.findByTestId('location-chip-mac');
    await userEvent.click(chip);
    expect(remote.enter).toHaveBeenCalledWith('mac');
    await vi.waitFor(() => expect(failure()?.description).toBe(description));
    expect(screen.getByTestId('location-chip-local').getAttribute('aria-checked')).toBe('true');
  });

  test('a failed connection from the devices sheet keeps the sheet open', async () => {
    remote.enter.mockRejectedValue(new Error('timed out'));
    await userEvent.click(screen.getByTestId('phone-dock-computers'));
    const sheet = await screen.findByTestId('device-dialog');
    await userEvent.click(await within(sheet).findByRole('button', { name: 'Connect Studio Mac' }));
    await vi.waitFor(() => expect(failure()?.description).toBe('timed out'));
    expect(screen.getByTestId('device-dialog')).toBeTruthy();
    expect(within(sheet).getByRole('button', { name: 'Connect Studio Mac' }).hasAttribute('disabled')).toBe(false);
  });
});
