/** Display formats of credits and dollars. */
export interface CacheHitRate {
  read: number;
  write: number;
  total: number;
  rate: number;
}

export function formatCredits(credits: number, locale = 'en-US'): string {
  if (credits <= 0) return '0';
  if (credits >= 1000) return Math.round(credits).toLocaleString(locale);
  if (credits >= 1) return credits.toFixed(1).replace(/\.0$/, '');
  return credits.toFixed(2);
}

export function formatUsd(usd: number, locale = 'en-US'): string {
  if (usd <= 0) return '$0';
  if (usd >= 100) return `$${Math.round(usd).toLocaleString(locale)}`;
  if (usd >= 1) return `$${usd.toFixed(2).replace(/\.?0+$/, '')}`;
  return `$${Number(usd.toPrecision(4))}`;
}
