/** The page's one device list for the phone screens, over the account's devices and their changes. */
import { useEffect, useSyncExternalStore } from 'react';
import { listAccountDevices, subscribeDeviceChanges, type DeviceInfo } from '../../remote/controller';
import { createRemoteDeviceList, type PhoneDevice, type RemoteDeviceList } from './remoteDeviceList';

export function toPhoneDevice(device: DeviceInfo): PhoneDevice {
  return {
    deviceId: device.deviceId,
    name: device.name?.trim() || device.deviceId,
    online: device.online === true,
    platform: typeof device.platform === 'string' ? device.platform : '',
  };
}

let shared: RemoteDeviceList | undefined;

export function phoneDeviceList(): RemoteDeviceList {
  shared ??= createRemoteDeviceList({
    fetch: async () => (await listAccountDevices()).map(toPhoneDevice),
    onDevicesChanged: subscribeDeviceChanges,
  });
  return shared;
}

export function _setPhoneDeviceListForTest(list: RemoteDeviceList | undefined): void {
  shared = list;
}

const NONE: readonly PhoneDevice[] = [];

/** The list while the caller is mounted (and `active`); null before the first answer. */
export function useRemoteDeviceList(active = true): {
  devices: readonly PhoneDevice[] | null;
  loading: boolean;
  list: RemoteDeviceList;
} {
  const list = phoneDeviceList();
  useEffect(() => (active ? list.retain() : undefined), [list, active]);
  const devices = useSyncExternalStore(list.subscribe, list.snapshot, () => NONE);
  const loading = useSyncExternalStore(list.subscribe, list.loading, () => false);
  return { devices, loading, list };
}
