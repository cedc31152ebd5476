/** The settings tab "feedback" with the account's own reports. */
import { lazy, useCallback } from 'react';
import { useServices } from '../../view/services/ServicesProvider';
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
    component: lazy(() =>
      import('./MyFeedback').then(({ MyFeedback }) => ({
        default: function MyFeedbackSection() {
          const { api } = useServices();
          const load = useCallback(() => api.feedbackList(1, 20), [api]);
          return <MyFeedback load={load} />;
        },
      })),
    ),
  });
}
