/**
 * The chat page's view of a conversation's messages. While only the newest message streams,
 * store changes reach the page at most once per animation frame (the frame paints what the
 * latest change holds); any other change (a message added, a status that settles) at once.
 */
import { useCallback, useSyncExternalStore } from 'react';
import type { ChatStoreLike, SessionMessage } from '../services';

const NO_MESSAGES: SessionMessage[] = [];
const live = (m: SessionMessage | undefined) => m?.status === 'streaming' || m?.status === 'pending';

/** Whether `next` differs from `prev` only inside the newest message, which is still streaming. */
export function streamsOnly(prev: readonly SessionMessage[], next: readonly SessionMessage[]): boolean {
  const a = prev[prev.length - 1];
  const b = next[next.length - 1];
  return prev.length === next.length && !!a && a.key === b?.key && live(a) && live(b);
}

export function useStreamedMessages(store: ChatStoreLike, sessionId: string | undefined): readonly SessionMessage[] {
  const snapshot = useCallback(
    () => (sessionId ? (store.getState().bySession[sessionId] ?? NO_MESSAGES) : NO_MESSAGES),
    [store, sessionId],
  );
  const subscribe = useCallback(
    (notify: () => void) => {
      const frames = typeof requestAnimationFrame === 'function';
      let frame = 0;
      let seen = snapshot();
      const unsubscribe = store.subscribe(() => {
        const next = snapshot();
        if (next === seen) return;
        const batched = frames && streamsOnly(seen, next);
        seen = next;
        if (batched) {
          frame ||= requestAnimationFrame(() => {
            frame = 0;
            notify();
          });
          return;
        }
        if (frame) cancelAnimationFrame(frame);
        frame = 0;
        notify();
      });
      return () => {
        unsubscribe();
        if (frame) cancelAnimationFrame(frame);
      };
    },
    [store, snapshot],
  );
  return useSyncExternalStore(subscribe, snapshot);
}

/**
 * Whether the conversation has any message: a stable answer, so the page around the messages
 * does not render again for each streamed change.
 */
export function useHasMessages(store: ChatStoreLike, sessionId: string | undefined): boolean {
  return useSyncExternalStore(store.subscribe, () =>
    sessionId ? (store.getState().bySession[sessionId]?.length ?? 0) > 0 : false,
  );
}
