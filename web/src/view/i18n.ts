import { useTranslation } from 'react-i18next';
import { i18n, t as translate } from '../core/i18n/i18n';

/** Texts of the turn view live in the "view" namespace. */
export function tv(key: string, params?: Record<string, unknown>): string {
  return translate(`view:${key}`, params);
}

/** The same inside components, re-rendering when the language changes. */
export function useViewT(): (key: string, params?: Record<string, unknown>) => string {
  const { t } = useTranslation('view', { i18n });
  return (key, params) => t(key, params ?? {}) as string;
}

/** "12s" below a minute, else "2m05s". */
export function formatElapsed(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  if (s < 60) return `${s}s`;
  return `${Math.floor(s / 60)}m${String(s % 60).padStart(2, '0')}s`;
}

/** 1000 ms and more as seconds with one decimal, else milliseconds. */
export function formatDuration(ms: number): string {
  return ms >= 1000 ? `${(ms / 1000).toFixed(1)}s` : `${Math.round(ms)}ms`;
}
