import { listen, type Unlisten } from '../events';
import { invoke } from '../invoke';

export const NOTIFICATION_ACTION_EVENT = 'notification://action';

export interface PluginNotification {
  title: string;
  body?: string;
  channelId?: string;
  group?: string;
  extra?: Record<string, unknown>;
  sound?: string;
  largeBody?: string;
  icon?: string;
}

export interface NotificationActionPayload {
  actionId?: string;
  notification?: { extra?: Record<string, unknown> };
  extra?: Record<string, unknown>;
}

export function isPermissionGranted(): Promise<boolean> {
  return invoke('plugin:notification|is_permission_granted', {});
}

/** "granted", "denied" or "default". */
export function requestPermission(): Promise<string> {
  return invoke('plugin:notification|request_permission', {});
}

export function sendNotification(options: PluginNotification): Promise<void> {
  return invoke('plugin:notification|notify', { options });
}

export function createChannel(channel: Record<string, unknown>): Promise<void> {
  return invoke('plugin:notification|create_channel', { ...channel });
}

export function onAction(handler: (payload: NotificationActionPayload) => void): Promise<Unlisten> {
  return listen<NotificationActionPayload>(NOTIFICATION_ACTION_EVENT, ({ payload }) => handler(payload ?? {}));
}
