/** The queue slice: notes for the running turn, queued messages and the compaction notice. */
import type { QueuedMessage } from '../loop/interjections';
import type { TurnSettings } from '../turn';
import { type ChatState, messageOf } from './chatState';
import type { ChatKit } from './chatKit';

export type QueueActions = Pick<
  ChatState,
  | 'interject'
  | 'enqueue'
  | 'flushQueue'
  | 'editPending'
  | 'setPendingEditing'
  | 'movePending'
  | 'removePending'
  | 'resumeQueue'
  | 'clearPending'
  | 'showCompactNotice'
  | 'clearCompactNotice'
>;

export function queueSlice(kit: ChatKit): { flushQueueOf: (sessionId: string) => boolean; actions: QueueActions } {
  const { deps, set, get, pending, lastContext } = kit;

  function flushQueueOf(sessionId: string): boolean {
    if (get().busy[sessionId]) return false;
    const item = pending.takeNextQueued<TurnSettings>(sessionId);
    if (!item) return false;
    // A message queued without settings of its own goes with the conversation's last ones, on the
    // model the conversation is bound to now.
    const last = lastContext.get(sessionId);
    const context = item.ctx ?? (last ? deps.rebindContext(sessionId, last) : undefined);
    if (!context) {
      pending.requeueHead(sessionId, item as QueuedMessage);
      pending.setPaused(sessionId, true);
      return false;
    }
    void get()
      .send(sessionId, { question: item.text }, context)
      .catch((error: unknown) => deps.recordError?.('Conversation', messageOf(error)));
    return true;
  }

  return {
    flushQueueOf,
    actions: {
      interject(sessionId, text) {
        const trimmed = text.trim();
        if (!trimmed || !get().busy[sessionId]) return false;
        pending.addNote(sessionId, trimmed);
        return true;
      },

      enqueue(sessionId, text, context) {
        const trimmed = text.trim();
        if (!trimmed) return false;
        pending.enqueue(sessionId, trimmed, context ? { ctx: context } : {});
        flushQueueOf(sessionId);
        return true;
      },

      flushQueue: (sessionId) => flushQueueOf(sessionId),
      editPending: (sessionId, id, text) => pending.editPendingText(sessionId, id, text),
      setPendingEditing: (sessionId, id, on) => pending.setEditing(sessionId, id, on),
      movePending: (sessionId, id, target) => pending.movePending(sessionId, id, target),
      removePending: (sessionId, id) => pending.removePending(sessionId, id),
      resumeQueue(sessionId) {
        pending.setPaused(sessionId, false);
        return flushQueueOf(sessionId);
      },
      clearPending: (sessionId) => pending.clearPending(sessionId),
      showCompactNotice: (notice) => set({ compactNotice: notice }),
      clearCompactNotice(at) {
        if (get().compactNotice?.at === at) set({ compactNotice: undefined });
      },
    },
  };
}
