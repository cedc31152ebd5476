import type { NotificationTarget } from '../../agent/notify/notificationTypes';
import { enterRemoteMode, leaveRemoteMode, remoteModeSnapshot } from '../../remote/controller';
import { stableDeviceId } from '../../model/service';

/** A session opens its chat (keeping a chat route's query); else the route; else the centre's list. */
export function notificationPath(target: NotificationTarget | undefined): string {
  if (target?.sessionId) {
    const chat = `/chat/${target.sessionId}`;
    return target.route?.startsWith(`${chat}?`) ? target.route : chat;
  }
  return target?.route || '/notifications';
}

/** What opening a target needs of the device switch; replaced in tests. */
export interface TargetDevices {
  thisDeviceId(): string;
  /** The controlled device in remote mode, else undefined. */
  controlledDeviceId(): string | undefined;
  enterRemoteMode(deviceId: string): Promise<unknown>;
  leaveRemoteMode(): Promise<void>;
}

const appDevices: TargetDevices = {
  thisDeviceId: stableDeviceId,
  controlledDeviceId: () => {
    const { mode } = remoteModeSnapshot();
    return mode.kind === 'remote' ? mode.deviceId : undefined;
  },
  enterRemoteMode,
  leaveRemoteMode,
};

/**
 * Opens what a notification points at. An item of another computer first switches control to it;
 * a session of this computer's own, opened while another is controlled, first leaves remote mode.
 * A failed switch still opens the path.
 */
export async function openNotificationTarget(
  target: NotificationTarget | undefined,
  navigate: (path: string) => void,
  devices: TargetDevices = appDevices,
): Promise<void> {
  const controlled = devices.controlledDeviceId();
  const device = target?.deviceId;
  try {
    if (device) {
      if (device !== controlled && device !== devices.thisDeviceId()) await devices.enterRemoteMode(device);
    } else if (controlled !== undefined && target?.sessionId) await devices.leaveRemoteMode();
  } catch {
    // the path opens on whichever device is shown
  }
  navigate(notificationPath(target));
}
