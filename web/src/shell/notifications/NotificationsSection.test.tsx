import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { NotificationCentre } from '../../agent/notify/notificationCentre';
import { NotificationPrefsStore, PREFS_KEY } from '../../agent/notify/notificationPrefs';
import { installNotificationRuntime, PresenceTracker } from '../../agent/notify/notifyRuntime';
import { NotificationsSection } from './NotificationsSection';

function runtime() {
  const data = new Map<string, string>();
  const prefs = new NotificationPrefsStore(() => ({
    getItem: (k) => data.get(k) ?? null,
    setItem: (k, v) => void data.set(k, v),
  }));
  const centre = new NotificationCentre({
    store: { load: async () => [], save: async () => undefined },
    prefs,
    now: () => Date.now(),
    presence: () => ({ visible: true, focused: true, route: '/settings' }),
    system: async () => undefined,
    attention: async () => undefined,
    badge: async () => undefined,
  });
  installNotificationRuntime({
    centre,
    prefs,
    presence: new PresenceTracker(),
    permission: async () => 'granted',
    now: () => Date.now(),
  });
  return { centre, data };
}

afterEach(() => installNotificationRuntime(null));

test('the switches change and store the preferences the centre decides by; the test goes through it', async () => {
  const { centre, data } = runtime();
  render(<NotificationsSection />);
  await userEvent.click(screen.getByTestId('notify-pref-sound'));
  await userEvent.click(screen.getByTestId('notify-pref-quietHours.enabled'));
  await userEvent.selectOptions(screen.getByRole('combobox'), 'always');
  expect(JSON.parse(data.get(PREFS_KEY)!)).toMatchObject({
    sound: false,
    systemMode: 'always',
    quietHours: { enabled: true, start: '23:00', end: '08:00' },
  });
  expect((screen.getByTestId('notify-pref-sound') as HTMLInputElement).checked).toBe(false);
  await userEvent.click(screen.getByRole('button', { name: 'Send a test notification' }));
  expect(centre.list()[0]).toMatchObject({ kind: 'test', title: 'This is a test notification' });
});
