/**
 * The notification centre's items as a list (the bell's popover and the full page), and the bell
 * that opens it. Pressing an item marks it read and opens its target.
 */
import { useRouter } from '@tanstack/react-router';
import { AlertCircle, Bell, CheckCircle2, Clock, MonitorSmartphone, Settings2 } from 'lucide-react';
import { useEffect, useRef, useState, useSyncExternalStore } from 'react';
import type { NotificationCentre } from '../../agent/notify/notificationCentre';
import { useServices } from '../../view/services/ServicesProvider';
import type { NotificationCategory, NotificationItem } from '../../agent/notify/notificationTypes';
import { EmptyState } from '../scaffold/PageScaffold';
import { useT } from '../ui/useT';
import { openNotificationTarget, targetDevicesOf } from './notificationPath';

export const BELL_LIST_LIMIT = 50;

/** The page's notification centre and its items, followed live. */
export function useNotifications(): { centre: NotificationCentre; items: readonly NotificationItem[] } {
  const { centre } = useServices().notifications;
  useEffect(() => {
    void centre.hydrate();
  }, [centre]);
  const items = useSyncExternalStore(
    (listener) => centre.subscribe(listener),
    () => centre.list(),
  );
  return { centre, items };
}

const CATEGORY_TONE: Record<NotificationCategory, string> = {
  attention: 'text-amber-500',
  result: 'text-emerald-500',
  task: 'text-sky-500',
  remote: 'text-[var(--qv-brand)]',
  system: 'text-[var(--qv-muted)]',
};
const CATEGORY_ICON = {
  attention: AlertCircle,
  result: CheckCircle2,
  task: Clock,
  remote: MonitorSmartphone,
  system: Settings2,
} as const;
const ERROR_KINDS = new Set(['turn.error', 'scheduler.error']);

/** "5 minutes ago" in the page's language. */
export function relativeTime(at: number, now: number, language: string): string {
  const format = new Intl.RelativeTimeFormat(language, { numeric: 'auto' });
  const seconds = Math.round((at - now) / 1000);
  const steps: [number, Intl.RelativeTimeFormatUnit][] = [
    [60, 'second'],
    [3600, 'minute'],
    [86_400, 'hour'],
    [604_800, 'day'],
    [2_629_800, 'week'],
    [31_557_600, 'month'],
  ];
  let divisor = 1;
  for (const [limit, unit] of steps) {
    if (Math.abs(seconds) < limit) return format.format(Math.round(seconds / divisor), unit);
    divisor = limit;
  }
  return format.format(Math.round(seconds / 31_557_600), 'year');
}

export interface NotificationListProps {
  limit?: number;
  onOpened?(): void;
  className?: string;
  compact?: boolean;
  showActions?: boolean;
}

export function NotificationList({ limit, onOpened, className, compact, showActions = true }: NotificationListProps) {
  const { t, i18n } = useT();
  const router = useRouter();
  const { centre, items } = useNotifications();
  const { remoteMode } = useServices();
  const unread = items.filter((item) => !item.read).length;
  const shown = limit !== undefined ? items.slice(0, limit) : items;
  const now = Date.now();
  const open = (item: NotificationItem) => {
    centre.markRead([item.id]);
    void openNotificationTarget(item.target, (path) => router.history.push(path), targetDevicesOf(remoteMode));
    onOpened?.();
  };
  return (
    <div className={`flex min-h-0 flex-col ${className ?? ''}`} data-testid="notification-panel">
      <div className="flex items-center gap-2 px-3 py-2 text-xs text-[var(--qv-muted)]">
        <span className="flex-1" data-testid="notification-summary">
          {unread > 0 ? t('notifications:list.unread', { count: unread }) : t('notifications:list.caughtUp')}
          {limit !== undefined && items.length > limit ? ` · ${t('notifications:list.latest', { count: limit })}` : ''}
        </span>
        {showActions && (
          <>
            <button
              type="button"
              className="qv-btn qv-btn-ghost px-2 py-0.5 text-xs"
              disabled={unread === 0}
              data-testid="notification-mark-all"
              onClick={() => centre.markRead('all')}
            >
              {t('notifications:list.markAll')}
            </button>
            <button
              type="button"
              className="qv-btn qv-btn-ghost px-2 py-0.5 text-xs"
              disabled={items.length === 0}
              data-testid="notification-clear"
              onClick={() => centre.clear()}
            >
              {t('notifications:list.clear')}
            </button>
          </>
        )}
      </div>
      {shown.length === 0 ? (
        <EmptyState
          compact
          title={t('notifications:list.emptyTitle')}
          description={t('notifications:list.emptyHint')}
        />
      ) : (
        <ul role="list" className="min-h-0 flex-1 overflow-auto" data-testid="notification-list">
          {shown.map((item) => {
            const Icon = ERROR_KINDS.has(item.kind) ? AlertCircle : CATEGORY_ICON[item.category];
            const tone = ERROR_KINDS.has(item.kind) ? 'text-red-500' : CATEGORY_TONE[item.category];
            const meta = [
              t(`notifications:category.${item.category}`),
              item.origin?.deviceName ?? '',
              relativeTime(item.at, now, i18n.language),
            ].filter(Boolean);
            return (
              <li key={item.id}>
                <button
                  type="button"
                  data-testid={`notification-${item.id}`}
                  data-read={item.read ? 'true' : 'false'}
                  className={`flex w-full items-start gap-2 px-3 text-left hover:bg-[var(--qv-hover)] ${compact ? 'py-1.5' : 'py-2.5'} ${item.read ? '' : 'bg-[var(--qv-brand)]/5'}`}
                  onClick={() => open(item)}
                >
                  <Icon size={16} aria-hidden className={`mt-0.5 shrink-0 ${tone}`} />
                  <span className="min-w-0 flex-1">
                    <span className={`block truncate text-sm ${item.read ? '' : 'font-semibold'}`}>{item.title}</span>
                    {item.body && (
                      <span className="line-clamp-2 block text-xs text-[var(--qv-muted)]">{item.body}</span>
                    )}
                    <span className="block text-[11px] text-[var(--qv-muted)]">{meta.join(' · ')}</span>
                  </span>
                  {!item.read && (
                    <span
                      role="img"
                      aria-label={t('notifications:list.unreadDot')}
                      className="mt-1.5 size-2 shrink-0 rounded-full bg-[var(--qv-brand)]"
                    />
                  )}
                </button>
              </li>
            );
          })}
        </ul>
      )}
    </div>
  );
}

/** The bell with its unread dot; it opens the latest notifications in a popover. */
export function NotificationBell({
  variant = 'rail',
  align = 'start',
}: {
  variant?: 'rail' | 'compact';
  /** Which edge of the button a compact popover lines up with ("end" near the window's right side). */
  align?: 'start' | 'end';
}) {
  const { t } = useT();
  const { items } = useNotifications();
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const unread = items.filter((item) => !item.read);
  const attention = unread.some((item) => item.category === 'attention');
  useEffect(() => {
    if (!open) return;
    const onDown = (event: MouseEvent) => {
      if (!box.current?.contains(event.target as Node)) setOpen(false);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') setOpen(false);
    };
    document.addEventListener('mousedown', onDown);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('mousedown', onDown);
      document.removeEventListener('keydown', onKey);
    };
  }, [open]);
  const label = unread.length
    ? t('notifications:bell.labelUnread', { count: unread.length })
    : t('notifications:bell.label');
  const tooltip = unread.length
    ? t('notifications:bell.tooltip', { count: unread.length })
    : t('notifications:bell.label');
  return (
    <div ref={box} className="relative">
      <button
        type="button"
        className="qv-icon-btn relative"
        aria-label={label}
        title={tooltip}
        aria-expanded={open}
        aria-haspopup="dialog"
        data-testid="notification-bell"
        onClick={() => setOpen((value) => !value)}
      >
        <Bell size={16} aria-hidden />
        {unread.length > 0 && (
          <span
            aria-hidden
            data-testid="notification-bell-dot"
            data-tone={attention ? 'attention' : 'brand'}
            className={`absolute top-0.5 right-0.5 size-2 rounded-full ${attention ? 'animate-pulse bg-amber-500' : 'bg-[var(--qv-brand)]'}`}
          />
        )}
      </button>
      {open && (
        <div
          role="dialog"
          aria-label={t('notifications:bell.label')}
          data-testid="notification-popover"
          data-align={variant === 'compact' ? align : undefined}
          style={{ width: 'min(92vw, 380px)', maxHeight: '70vh' }}
          className={`absolute z-50 flex flex-col rounded-xl border border-[var(--qv-border)] bg-[var(--qv-surface)] shadow-xl ${variant === 'compact' ? `top-full mt-1 ${align === 'end' ? 'right-0' : 'left-0'}` : 'top-0 left-full ml-2'}`}
        >
          <div className="border-b border-[var(--qv-border)] px-3 py-2 text-sm font-semibold">
            {t('notifications:bell.label')}
          </div>
          <NotificationList compact limit={BELL_LIST_LIMIT} onOpened={() => setOpen(false)} className="min-h-0" />
        </div>
      )}
    </div>
  );
}
