/** A notification runtime for tests: in-memory store and preferences, no system side effects. */
import { NotificationCentre } from '../notificationCentre';
import { NotificationPrefsStore } from '../notificationPrefs';
import { PresenceTracker, type NotificationRuntime } from '../notifyRuntime';

export function testNotificationRuntime({
  now = () => Date.now(),
  route = '/',
  visible = true,
}: { now?: () => number; route?: string; visible?: boolean } = {}): {
  runtime: NotificationRuntime;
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
  const runtime: NotificationRuntime = {
    centre,
    prefs,
    presence: new PresenceTracker(),
    permission: async () => 'granted',
    now,
  };
  return { runtime, centre, prefs, data };
}
