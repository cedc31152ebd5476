/** The notification centre ("/notifications"): every recorded item, newest first, read or not. */
import { useEffect, useState } from 'react';
import { useRouter } from '@tanstack/react-router';
import { notificationRuntime } from '../../agent/notify/notifyRuntime';
import { useT } from '../ui/useT';
import { notificationPath } from './notificationPath';

export function NotificationsPage() {
  const { t } = useT();
  const router = useRouter();
  const centre = notificationRuntime()?.centre;
  const [, setTick] = useState(0);
  useEffect(() => {
    if (!centre) return;
    void centre.hydrate();
    return centre.subscribe(() => setTick((n) => n + 1));
  }, [centre]);
  if (!centre) return <div className="p-4 text-sm">{t('notifications:page.unavailable')}</div>;
  const items = centre.list();
  return (
    <div className="mx-auto max-w-3xl space-y-3 p-4" data-testid="notifications-page">
      <header className="flex items-center gap-2">
        <h1 className="text-lg font-semibold">{t('notifications:page.title')}</h1>
        <button
          type="button"
          className="ml-auto rounded border border-[var(--qv-border)] px-2 py-1 text-sm"
          onClick={() => centre.markRead('all')}
        >
          {t('notifications:page.markAllRead')}
        </button>
        <button
          type="button"
          className="rounded border border-[var(--qv-border)] px-2 py-1 text-sm"
          onClick={() => centre.clear()}
        >
          {t('notifications:page.clear')}
        </button>
      </header>
      {items.length === 0 ? (
        <p className="text-sm text-[var(--qv-muted)]">{t('notifications:page.empty')}</p>
      ) : (
        <ul>
          {items.map((item) => (
            <li key={item.id} className="border-b border-[var(--qv-border)] py-2" data-testid="notification-item">
              <button
                type="button"
                className="w-full text-left"
                onClick={() => {
                  centre.markRead([item.id]);
                  void router.history.push(notificationPath(item.target));
                }}
              >
                <div className={`text-sm ${item.read ? '' : 'font-semibold'}`}>{item.title}</div>
                {item.body && <div className="text-xs text-[var(--qv-muted)]">{item.body}</div>}
                <div className="text-xs text-[var(--qv-muted)]">
                  {t(`notifications:category.${item.category}`)} · {new Date(item.at).toLocaleString()}
                </div>
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
