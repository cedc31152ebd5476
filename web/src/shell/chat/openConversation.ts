/**
 * Starts reading a conversation's newest messages. The route calls it as soon as a
 * conversation is chosen, before the chat page renders, and waits a moment for the read: the
 * first page is usually in the store within a few milliseconds, so the chat page renders once,
 * with its messages, instead of painting an empty page first and its rows a frame later. The
 * page calls it again on mount, which joins the running read or does nothing.
 */
import { pageMark } from '../../core/page/pageMark';
import type { ChatStoreLike } from '../services';

/** How long a navigation to a conversation waits for its first page before the page renders. */
export const OPEN_WAIT_MS = 150;

/**
 * Starts the read of a conversation not yet loaded. With `waitMs`, answers a promise that
 * settles (never rejects) once the read is done or `waitMs` have passed, whichever is first;
 * a failed read shows on the page as usual.
 */
export function openConversation(
  store: ChatStoreLike,
  sessionId: string | undefined,
  waitMs = 0,
): Promise<void> | undefined {
  if (!sessionId || sessionId === 'new') return undefined;
  const state = store.getState();
  if (state.bySession[sessionId] || state.busy[sessionId]) return undefined;
  pageMark('chat:open');
  const read = state.load(sessionId).catch(() => undefined);
  if (waitMs <= 0) return undefined;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const deadline = new Promise<void>((resolve) => {
    timer = setTimeout(resolve, waitMs);
  });
  return Promise.race([read, deadline]).finally(() => clearTimeout(timer));
}
