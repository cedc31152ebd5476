/** The session list's time texts: "5 minutes ago" for tooltips and "5m" for the compact rows. */
import { i18n } from '../../core/i18n/i18n';
import { interfaceLocale } from '../../core/i18n/interfaceLocale';

const MINUTE = 60_000;
const DAY = 86_400_000;

const formats = new Map<string, Intl.DateTimeFormat>();
function dateFormat(locale: string, options: Intl.DateTimeFormatOptions): Intl.DateTimeFormat {
  const key = `${locale}|${JSON.stringify(options)}`;
  let format = formats.get(key);
  if (!format) formats.set(key, (format = new Intl.DateTimeFormat(locale, options)));
  return format;
}

function startOfDay(ms: number): number {
  const d = new Date(ms);
  d.setHours(0, 0, 0, 0);
  return d.getTime();
}

/** "Just now", "5 minutes ago", "3 hours ago", "2 days ago"; from 30 days on, the short date. No time: "". */
export function relativeTime(ts: number | undefined, now = Date.now()): string {
  if (ts === undefined || !Number.isFinite(ts) || ts <= 0) return '';
  const minutes = Math.floor(Math.max(0, now - ts) / MINUTE);
  if (minutes < 1) return i18n.t('shell:time.justNow');
  if (minutes < 60) return i18n.t('shell:time.minutesAgo', { count: minutes });
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return i18n.t('shell:time.hoursAgo', { count: hours });
  const days = Math.floor(hours / 24);
  if (days < 30) return i18n.t('shell:time.daysAgo', { count: days });
  return dateFormat(interfaceLocale(), { dateStyle: 'short' }).format(ts);
}

/**
 * "Just now", "5m", "3h" (today), "Yesterday", "4d" (within a week), else month and day, with a
 * two-digit year when it is not this year's.
 */
export function compactTime(ts: number | undefined, now = Date.now()): string {
  if (ts === undefined || !Number.isFinite(ts) || ts <= 0) return '';
  const elapsed = Math.max(0, now - ts);
  if (elapsed < MINUTE) return i18n.t('shell:time.justNow');
  if (elapsed < 60 * MINUTE) return i18n.t('shell:time.compactMinutes', { count: Math.floor(elapsed / MINUTE) });
  const today = startOfDay(now);
  if (ts >= today) return i18n.t('shell:time.compactHours', { count: Math.floor(elapsed / (60 * MINUTE)) });
  if (ts >= startOfDay(today - 1)) return i18n.t('shell:time.yesterday');
  const days = Math.round((today - startOfDay(ts)) / DAY);
  if (days < 7) return i18n.t('shell:time.compactDays', { count: Math.max(2, days) });
  const sameYear = new Date(ts).getFullYear() === new Date(now).getFullYear();
  return dateFormat(
    interfaceLocale(),
    sameYear ? { month: 'short', day: 'numeric' } : { year: '2-digit', month: 'short', day: 'numeric' },
  ).format(ts);
}
