import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { PREFS_KEY } from '../../agent/notify/notificationPrefs';
import { testNotificationRuntime } from '../../agent/notify/testing/runtime';
import { ServicesProvider } from '../../view/services/ServicesProvider';
import { viewServicesOver } from '../../view/workbench/workspace/testing/panelFixtures';
import { NotificationsSection } from './NotificationsSection';

test('the switches change and store the preferences the centre decides by; the test goes through it', async () => {
  const { centre, data, runtime } = testNotificationRuntime({ route: '/settings' });
  render(
    <ServicesProvider services={viewServicesOver(undefined, { notifications: runtime })}>
      <NotificationsSection />
    </ServicesProvider>,
  );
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
