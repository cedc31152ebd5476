/**
 * The notification centre's screens: the root layout's host (in-app toasts of posted items and the
 * system notifications' clicks, both opening the item's target), the "/notifications" list and
 * the settings tab "notifications".
 */
import { createRoute, lazyRouteComponent, useRouter } from '@tanstack/react-router';
import { lazy, useEffect } from 'react';
import { useServices } from '../../view/services/ServicesProvider';
import type { NotificationTarget } from '../../agent/notify/notificationTypes';
import { getHost } from '../../core/host/nativeHost';
import { registerRootHost, registerRoutes } from '../router';
import { registerSettingsSection, registerSettingsTab } from '../settings/settingsRegistry';
import { workbenchRoute } from '../routes';
import { showToast } from '../ui/toast';
import { useT } from '../ui/useT';
import { openNotificationTarget, targetDevicesOf } from './notificationPath';

export const notificationsRoute = createRoute({
  getParentRoute: () => workbenchRoute,
  path: '/notifications',
  component: lazyRouteComponent(() => import('./NotificationsPage'), 'NotificationsPage'),
});

export function NotificationsHost(): null {
  const router = useRouter();
  const { t } = useT();
  const services = useServices();
  const { centre } = services.notifications;
  const { remoteMode } = services;
  useEffect(() => {
    const devices = targetDevicesOf(remoteMode);
    const open = (target: NotificationTarget | undefined) =>
      void openNotificationTarget(target, (path) => router.history.push(path), devices);
    const stopToasts = centre.onToast((item) => {
      showToast(item.category === 'attention' ? 'warn' : 'info', item.title, {
        ...(item.body ? { description: item.body } : {}),
        actions: [{ label: t('common:action.open'), onClick: () => open(item.target) }],
      });
    });
    let stopClicks: (() => void) | undefined;
    let gone = false;
    void getHost()
      .notifications.onActivated((extra) =>
        open({
          ...(extra.sessionId ? { sessionId: extra.sessionId } : {}),
          ...(extra.deviceId ? { deviceId: extra.deviceId } : {}),
          ...(extra.route ? { route: extra.route } : {}),
        }),
      )
      .then((stop) => (gone ? stop() : (stopClicks = stop)))
      .catch(() => undefined);
    return () => {
      gone = true;
      stopToasts();
      stopClicks?.();
    };
  }, [router, t, centre, remoteMode]);
  return null;
}

let registered = false;

export function registerNotificationRoutes(): void {
  if (registered) return;
  registered = true;
  registerRootHost({ id: 'notifications', component: NotificationsHost });
  registerRoutes(notificationsRoute);
  registerSettingsTab({ id: 'notifications', label: 'notifications:settings.tab', order: 550 });
  registerSettingsSection({
    tab: 'notifications',
    id: 'notifications',
    order: 100,
    component: lazy(() => import('./NotificationsSection').then((m) => ({ default: m.NotificationsSection }))),
  });
}
