/**
 * The notification centre's outlets that only the assembled app can give: how many turns are
 * running, which side of remote control this device is on, the session-unread mark, and the
 * controlled device the presence compares targets with.
 */
import type { NotificationCentre } from '../agent/notify/notificationCentre';
import type { PresenceTracker } from '../agent/notify/notifyRuntime';
import type { NotificationItem } from '../agent/notify/notificationTypes';
import type { DeliveryRole } from '../agent/notify/delivery';

export interface CentreOutletSources {
  centre: Pick<NotificationCentre, 'outlets'>;
  presence: Pick<PresenceTracker, 'remoteDeviceId'>;
  /** Sessions with a local turn running now. */
  runningSessionIds(): readonly string[];
  /** The controlled device while this device drives another, else undefined. */
  controlledDevice(): string | undefined;
  markSessionUnseen(sessionId: string): Promise<void>;
}

/** Installs the outlets; answers the undo. */
export function wireCentreOutlets(sources: CentreOutletSources): () => void {
  const { centre, presence } = sources;
  const before = { outlets: centre.outlets, remoteDeviceId: presence.remoteDeviceId };
  centre.outlets = {
    ...centre.outlets,
    runningTurns: () => sources.runningSessionIds().length,
    // Work a remote controller started here is the executor's; while driving another device this
    // one is the controller (its pushes come from the executor); otherwise it is on its own.
    role: (item: NotificationItem): DeliveryRole =>
      item.origin.remoteInitiated ? 'executor' : sources.controlledDevice() ? 'controller' : 'local',
    markSessionUnread: (sessionId) => void sources.markSessionUnseen(sessionId).catch(() => undefined),
  };
  presence.remoteDeviceId = () => sources.controlledDevice();
  return () => {
    centre.outlets = before.outlets;
    presence.remoteDeviceId = before.remoteDeviceId;
  };
}
