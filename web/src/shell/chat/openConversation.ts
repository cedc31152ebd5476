/**
 * Starts reading a conversation's newest messages. The route calls it as soon as a
 * conversation is chosen, before the chat page renders, so the read runs while the page is
 * drawn; the page calls it again on mount, which joins the running read or does nothing.
 */
import { pageMark } from '../../core/page/pageMark';
import type { ChatStoreLike } from '../services';

export function openConversation(store: ChatStoreLike, sessionId: string | undefined): void {
  if (!sessionId || sessionId === 'new') return;
  const state = store.getState();
  if (state.bySession[sessionId] || state.busy[sessionId]) return;
  pageMark('chat:open');
  void state.load(sessionId);
}
