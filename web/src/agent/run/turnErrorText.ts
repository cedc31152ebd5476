/** User-facing texts of the service's error codes in a turn. */
import { t } from '../../core/i18n/i18n';

const KEYS: Record<number, string> = {
  [-14]: 'system:turnError.credits',
  [-10]: 'system:turnError.rateLimit',
  [-27]: 'system:turnError.modelRpm',
  [-19]: 'system:turnError.tooLong',
  [-4]: 'system:turnError.expired',
  [-38]: 'system:turnError.wrongGroup',
};

export function turnErrorText(code: number, detail?: string): string {
  if (code === -34) return detail ? t('system:turnError.sensitiveDetail', { detail }) : t('system:turnError.sensitive');
  const key = KEYS[code];
  if (key) return t(key);
  return detail ? detail : t('system:turnError.requestFailed', { code });
}

export function notSignedInText(): string {
  return t('errors:api.notLogin', { defaultValue: 'You are not signed in' });
}
