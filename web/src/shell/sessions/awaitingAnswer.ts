/** Whether a conversation (or one of its tool calls) waits for the user's answer to a question. */
import { useSyncExternalStore } from 'react';
import type { QuestionQueue } from '../../agent/approvals/questions';
import { useApprovals } from '../useShellServices';

type Pending = ReturnType<QuestionQueue['pending']>;

/**
 * A session id: a pending question of that conversation. A list of tool ids: a question restored
 * after a restart that belongs to one of those tool calls.
 */
export function isAwaitingAnswer(pending: Pending, target: string | readonly string[]): boolean {
  if (typeof target === 'string') return pending.some((item) => item.sessionId === target);
  return pending.some((item) => item.restored && target.includes(item.toolId));
}

export function useAwaitingAnswer(target: string | readonly string[]): boolean {
  const queue = useApprovals().questions;
  return useSyncExternalStore(
    (listener) => queue.subscribe(listener),
    () => isAwaitingAnswer(queue.pending(), target),
  );
}
