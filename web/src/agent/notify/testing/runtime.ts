/** A notification centre for tests: in-memory store and preferences, no system side effects. */
import { NotificationCentre } from '../notificationCentre';
import { NotificationPrefsStore } from '../notificationPrefs';
import { installNotificationRuntime, PresenceTracker } from '../notifyRuntime';

export function installTestNotificationRuntime({
  now = () => Date.now(),
  route = '/',
  visible = true,
}: { now?: () => number; route?: string; visible?: boolean } = {}): {
  centre: NotificationCentre;
  prefs: NotificationPrefsStore;
  data: Map<string, string>;
} {
  const data = new Map<string, string>();
  const prefs = new NotificationPrefsStore(() => ({
    getItem: (k) => data.get(k) ?? null,
    setItem: (k, v) => void data.set(k, v),
  }));
  const centre = new NotificationCentre({
    store: { load: async () => [], save: async () => undefined },
    prefs,
    now,
    presence: () => ({ visible, focused: visible, route }),
    system: async () => undefined,
    attention: async () => undefined,
    badge: async () => undefined,
  });
  installNotificationRuntime({
    centre,
    prefs,
    presence: new PresenceTracker(),
    permission: async () => 'granted',
    now,
  });
  return { centre, prefs, data };
}
