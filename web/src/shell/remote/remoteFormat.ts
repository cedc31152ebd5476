/** Short texts of the remote-control chrome: platform names, durations, clock times, sizes. */
import { t } from '../../core/i18n/i18n';

const PLATFORM_NAMES: Record<string, string> = {
  macos: 'macOS',
  windows: 'Windows',
  linux: 'Linux',
  android: 'Android',
  ios: 'iOS',
};

/** "macOS", "Linux", …; unknown platforms as given. */
export function platformName(platform: string | undefined): string {
  return PLATFORM_NAMES[(platform ?? '').toLowerCase()] ?? platform ?? '';
}

/** "2h 5m", "3m 20s" or "42s". */
export function shortDuration(ms: number): string {
  const seconds = Math.max(0, Math.floor(ms / 1000));
  const hours = Math.floor(seconds / 3600);
  const minutes = Math.floor((seconds % 3600) / 60);
  if (hours > 0) return t('remote:time.hours', { hours, minutes });
  if (minutes > 0) return t('remote:time.minutes', { minutes, seconds: seconds % 60 });
  return t('remote:time.seconds', { seconds });
}

/** The time of day with seconds; the month and day in front when not today; 24-hour in Chinese. */
export function clockTime(at: number, now: number, language: string): string {
  const date = new Date(at);
  const today = new Date(now);
  const sameDay =
    date.getFullYear() === today.getFullYear() &&
    date.getMonth() === today.getMonth() &&
    date.getDate() === today.getDate();
  return new Intl.DateTimeFormat(language, {
    ...(sameDay ? {} : { month: '2-digit', day: '2-digit' }),
    hour: '2-digit',
    minute: '2-digit',
    second: '2-digit',
    ...(language.toLowerCase().startsWith('zh') ? { hourCycle: 'h23' as const } : {}),
  }).format(date);
}

/** "1.5 MB", "12 KB" or "900 B". */
export function formatTransferSize(bytes: number): string {
  if (bytes >= 1_048_576) return `${(bytes / 1_048_576).toFixed(1)} MB`;
  if (bytes >= 1024) return `${Math.round(bytes / 1024)} KB`;
  return `${bytes} B`;
}
