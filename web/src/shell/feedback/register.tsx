/** The settings tab "feedback" with the account's own reports. */
import { lazy } from 'react';
import { registerSettingsSection, registerSettingsTab } from '../settings/settingsRegistry';

let registered = false;

export function registerFeedbackSettings(): void {
  if (registered) return;
  registered = true;
  registerSettingsTab({ id: 'feedback', label: 'feedback:mine.tab', order: 800 });
  registerSettingsSection({
    tab: 'feedback',
    id: 'mine',
    order: 100,
    component: lazy(() => import('./MyFeedback').then(({ MyFeedback }) => ({ default: MyFeedback }))),
  });
}
