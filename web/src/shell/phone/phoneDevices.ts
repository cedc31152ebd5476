/**
 * What the phone screens read of the root's services: the account's computers (one list for the
 * page, over the account's devices and their changes) and how taking control of one goes.
 */
import { useEffect, useSyncExternalStore } from 'react';
import type { ComputerConnection, ComputerConnectionView } from '../../core/computer/activeComputer';
import type { DeviceInfo, RemoteModeController } from '../../remote/controller';
import { useServices } from '../../view/services/ServicesProvider';
import { createRemoteDeviceList, type PhoneDevice, type RemoteDeviceList } from './remoteDeviceList';

/** The members the root adds to the screens' services for the phone screens. */
export interface PhoneScreenServices {
  phoneDevices: RemoteDeviceList;
  computerConnection: ComputerConnectionView;
}

export function toPhoneDevice(device: DeviceInfo): PhoneDevice {
  return {
    deviceId: device.deviceId,
    name: device.name?.trim() || device.deviceId,
    online: device.online === true,
    platform: typeof device.platform === 'string' ? device.platform : '',
  };
}

/** The account's other computers, as the service lists them and reports their changes. */
export function accountDeviceList(remote: RemoteModeController): RemoteDeviceList {
  return createRemoteDeviceList({
    fetch: async () => (await remote.listAccountDevices()).map(toPhoneDevice),
    onDevicesChanged: remote.subscribeDeviceChanges,
  });
}

/** The phone screens' services; a phone screen rendered under services without them fails at once. */
export function usePhoneScreenServices(): PhoneScreenServices {
  const services = useServices() as Partial<PhoneScreenServices>;
  if (!services.phoneDevices || !services.computerConnection)
    throw new Error('the phone screens were rendered under services without the device list');
  return services as PhoneScreenServices;
}

/** How taking control goes, re-rendering as it moves on. */
export function useComputerConnection(): ComputerConnection {
  const { computerConnection } = usePhoneScreenServices();
  return useSyncExternalStore(computerConnection.subscribe, computerConnection.current, computerConnection.current);
}

const NONE: readonly PhoneDevice[] = [];

/** The list while the caller is mounted (and `active`); null before the first answer. */
export function useRemoteDeviceList(active = true): {
  devices: readonly PhoneDevice[] | null;
  loading: boolean;
  list: RemoteDeviceList;
} {
  const list = usePhoneScreenServices().phoneDevices;
  useEffect(() => (active ? list.retain() : undefined), [list, active]);
  const devices = useSyncExternalStore(list.subscribe, list.snapshot, () => NONE);
  const loading = useSyncExternalStore(list.subscribe, list.loading, () => false);
  return { devices, loading, list };
}
