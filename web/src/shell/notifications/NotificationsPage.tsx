/** The notification centre ("/notifications"): every recorded item, newest first, read or not. */
import { useT } from '../ui/useT';
import { NotificationList } from './NotificationList';

export function NotificationsPage() {
  const { t } = useT();
  return (
    <div className="mx-auto flex h-full max-w-3xl flex-col p-4" data-testid="notifications-page">
      <h1 className="mb-2 text-lg font-semibold">{t('notifications:page.title')}</h1>
      <NotificationList className="min-h-0 flex-1 rounded-xl border border-[var(--qv-border)]" />
    </div>
  );
}
