/**
 * The chat page's view of a conversation's messages. While only the newest message streams,
 * store changes reach the page at most once per animation frame (the frame paints what the
 * latest change holds); any other change (a message added, a status that settles) at once.
 */
import { useCallback, useRef, useSyncExternalStore } from 'react';
import type { ChatStoreLike, SessionMessage } from '../services';

const NO_MESSAGES: SessionMessage[] = [];
const live = (m: SessionMessage | undefined) => m?.status === 'streaming' || m?.status === 'pending';

/** Whether `next` differs from `prev` only inside the newest message, which is still streaming. */
export function streamsOnly(prev: readonly SessionMessage[], next: readonly SessionMessage[]): boolean {
  const a = prev[prev.length - 1];
  const b = next[next.length - 1];
  return prev.length === next.length && !!a && a.key === b?.key && live(a) && live(b);
}

function useMessagesSnapshot(store: ChatStoreLike, sessionId: string | undefined): () => readonly SessionMessage[] {
  return useCallback(
    () => (sessionId ? (store.getState().bySession[sessionId] ?? NO_MESSAGES) : NO_MESSAGES),
    [store, sessionId],
  );
}

/** A subscription to `snapshot` that tells of streamed-only changes at most once per animation frame. */
function useFramedSubscribe(
  store: ChatStoreLike,
  snapshot: () => readonly SessionMessage[],
): (notify: () => void) => () => void {
  return useCallback(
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
}

export function useStreamedMessages(store: ChatStoreLike, sessionId: string | undefined): readonly SessionMessage[] {
  const snapshot = useMessagesSnapshot(store, sessionId);
  return useSyncExternalStore(useFramedSubscribe(store, snapshot), snapshot);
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

/** Whether `next` differs from `prev` only in the text of its newest message. */
export function textOnly(prev: readonly SessionMessage[], next: readonly SessionMessage[]): boolean {
  if (prev.length !== next.length || prev.length === 0) return false;
  const end = prev.length - 1;
  for (let i = 0; i < end; i += 1) if (prev[i] !== next[i]) return false;
  const a = prev[end]!;
  const b = next[end]!;
  return (
    a === b ||
    (a.key === b.key &&
      a.role === b.role &&
      a.status === b.status &&
      a.process === b.process &&
      a.timestamp === b.timestamp &&
      a.error === b.error &&
      a.stopped === b.stopped &&
      a.interrupted === b.interrupted &&
      a.model === b.model)
  );
}

/**
 * The messages for views that read the turns' records and not their text (the changes bar):
 * the same array while only the newest message's text grew.
 */
export function useMessagesBesidesText(messages: readonly SessionMessage[]): readonly SessionMessage[] {
  const kept = useRef(messages);
  if (kept.current !== messages && !textOnly(kept.current, messages)) kept.current = messages;
  return kept.current;
}

/**
 * The conversation's messages for views that read the turns' records and not their text (the
 * pinned summary, the visual pane, the changes bar): such a view does not render at all while
 * only the newest message's text grows, and other streamed changes reach it once per frame.
 */
export function useMessageRecords(store: ChatStoreLike, sessionId: string | undefined): readonly SessionMessage[] {
  const snapshot = useMessagesSnapshot(store, sessionId);
  const kept = useRef<{ from: typeof snapshot; messages: readonly SessionMessage[] } | null>(null);
  const records = useCallback(() => {
    const next = snapshot();
    const last = kept.current;
    if (!last || last.from !== snapshot || (last.messages !== next && !textOnly(last.messages, next)))
      kept.current = { from: snapshot, messages: next };
    return kept.current!.messages;
  }, [snapshot]);
  return useSyncExternalStore(useFramedSubscribe(store, snapshot), records);
}
