/** The settings tabs "account", "usage" and "share" that the account menu opens. */
import { lazy, useMemo } from 'react';
import { useServices } from '../../view/services/ServicesProvider';
import { registerSettingsSection, registerSettingsTab } from '../settings/settingsRegistry';

let registered = false;

export function registerAccountSettings(): void {
  if (registered) return;
  registered = true;
  registerSettingsTab({ id: 'account', label: 'shell:settings.tabs.account', order: 640 });
  registerSettingsTab({ id: 'usage', label: 'shell:settings.tabs.usage', order: 650 });
  registerSettingsTab({ id: 'share', label: 'shell:settings.tabs.share', order: 660 });
  registerSettingsSection({
    tab: 'account',
    id: 'account',
    order: 100,
    component: lazy(() => import('./AccountTab').then(({ AccountTab }) => ({ default: AccountTab }))),
  });
  registerSettingsSection({
    tab: 'usage',
    id: 'usage',
    order: 100,
    component: lazy(() =>
      import('./UsageTab').then(({ UsageTab, serviceUsageSource }) => ({
        default: function UsageSection() {
          const { api } = useServices();
          const source = useMemo(() => serviceUsageSource(api), [api]);
          return <UsageTab source={source} />;
        },
      })),
    ),
  });
  registerSettingsSection({
    tab: 'share',
    id: 'share',
    order: 100,
    component: lazy(() => import('./ShareTab').then(({ ShareTab }) => ({ default: ShareTab }))),
  });
}
