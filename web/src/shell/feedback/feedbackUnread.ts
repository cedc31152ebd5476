/**
 * How many feedback replies the signed-in user has not read: asked at once, every five minutes
 * while the window is visible, and whenever the window takes focus.
 */
import { useEffect, useState } from 'react';

export const FEEDBACK_UNREAD_MS = 5 * 60_000;

/** The count of the service's {unread} answer; anything unreadable counts as none. */
export function unreadCount(answer: unknown): number {
  const value = answer && typeof answer === 'object' ? (answer as { unread?: unknown }).unread : undefined;
  return typeof value === 'number' && Number.isFinite(value) && value > 0 ? Math.floor(value) : 0;
}

/** The unread count for `uid` (none while signed out); `read` asks the service. */
export function useFeedbackUnread(uid: string | undefined, read: () => Promise<unknown>): number {
  const [state, setState] = useState<{ uid: string; count: number } | null>(null);
  useEffect(() => {
    if (!uid) return;
    let alive = true;
    const ask = () => {
      if (document.visibilityState === 'hidden') return;
      read().then(
        (answer) => {
          if (alive) setState({ uid, count: unreadCount(answer) });
        },
        // A failed read keeps the last count; the next one tries again.
        () => undefined,
      );
    };
    ask();
    const timer = setInterval(ask, FEEDBACK_UNREAD_MS);
    window.addEventListener('focus', ask);
    return () => {
      alive = false;
      clearInterval(timer);
      window.removeEventListener('focus', ask);
    };
  }, [uid, read]);
  return uid && state?.uid === uid ? state.count : 0;
}
