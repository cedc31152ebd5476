import type { NotificationTarget } from '../../agent/notify/notificationTypes';
import type { RemoteModeController } from '../../remote/controller';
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

/** The device switch of the page's controller. */
export function targetDevicesOf(remote: RemoteModeController): TargetDevices {
  return {
    thisDeviceId: stableDeviceId,
    controlledDeviceId: () => {
      const { mode } = remote.snapshot();
      return mode.kind === 'remote' ? mode.deviceId : undefined;
    },
    enterRemoteMode: (deviceId) => remote.enter(deviceId),
    leaveRemoteMode: () => remote.leave(),
  };
}

/**
 * Opens what a notification points at. An item of another computer first switches control to it;
 * a session of this computer's own, opened while another is controlled, first leaves remote mode.
 * A failed switch still opens the path.
 */
export async function openNotificationTarget(
  target: NotificationTarget | undefined,
  navigate: (path: string) => void,
  devices: TargetDevices,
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
