/** Asks the service about the user's shares after sign-in and when the window comes back, and toasts the news. */
import { useEffect } from 'react';
import { showToast } from '../../core/toast';
import { useServiceValue, useShellServices } from '../useShellServices';
import { useT } from '../ui/useT';
import type { ShareNotice } from './shareFeedback';

/** A focus within this long of the last check asks nothing. */
export const SHARE_RECHECK_MS = 5 * 60_000;

export function shareNoticeText(
  t: (key: string, values?: Record<string, unknown>) => string,
  notice: ShareNotice,
): { title: string; description?: string } {
  const values = { ...notice.title.values };
  if (typeof values.nameKey === 'string') values.name = t(values.nameKey);
  return {
    title: t(notice.title.key, values),
    ...(notice.description ? { description: t(notice.description.key, notice.description.values) } : {}),
  };
}

export function ShareFeedbackHost() {
  const { t } = useT();
  const { account, shareFeedback } = useShellServices();
  const user = useServiceValue(account.subscribe, account.user);
  const uid = user?.uid === undefined ? '' : String(user.uid);
  useEffect(() => {
    if (!uid) return;
    let last = 0;
    let cancelled = false;
    const check = () => {
      if (Date.now() - last < SHARE_RECHECK_MS) return;
      last = Date.now();
      shareFeedback.sync(uid).then(
        (notices) => {
          if (cancelled) return;
          for (const notice of notices) {
            const { title, description } = shareNoticeText(t, notice);
            showToast(notice.tone, title, description ? { description } : undefined);
          }
        },
        () => undefined, // The next focus asks again.
      );
    };
    check();
    window.addEventListener('focus', check);
    return () => {
      cancelled = true;
      window.removeEventListener('focus', check);
    };
  }, [uid, t, shareFeedback]);
  return null;
}
