/**
 * The phone screens' members of the services for a test: the device list it hands (else one that
 * lists no computer) and how taking control goes (else settled, with the link up).
 */
import type { ComputerConnectionView } from '../../core/computer/activeComputer';
import type { PhoneScreenServices } from '../phone/phoneDevices';
import { createRemoteDeviceList } from '../phone/remoteDeviceList';

export const SETTLED_CONNECTION: ComputerConnectionView = {
  current: () => SETTLED,
  subscribe: () => () => undefined,
};
const SETTLED = Object.freeze({ step: null, linkUp: true });

export function phoneScreensOver(parts: Partial<PhoneScreenServices> = {}): PhoneScreenServices {
  return {
    phoneDevices:
      parts.phoneDevices ?? createRemoteDeviceList({ fetch: async () => [], onDevicesChanged: () => () => undefined }),
    computerConnection: parts.computerConnection ?? SETTLED_CONNECTION,
  };
}
