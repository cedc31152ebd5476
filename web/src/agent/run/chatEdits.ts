/** The edit slice: removing a question and its answer, and rewinding to a question. */
import type { ChatState } from './chatState';
import type { ChatKit } from './chatKit';
import { parseUserContent } from './userContent';

export type EditActions = Pick<ChatState, 'removePair' | 'rewindTo'>;

export function editSlice(kit: ChatKit): EditActions {
  const { deps, get, native, conversations, rewinds, messagesOf, setMessages } = kit;

  return {
    async removePair(sessionId, messageKey) {
      const messages = messagesOf(sessionId);
      const index = messages.findIndex((m) => m.key === messageKey);
      if (index < 0) return;
      const message = messages[index]!;
      const keys =
        message.role === 'assistant'
          ? [...(messages[index - 1]?.role === 'user' ? [messages[index - 1]!.key] : []), message.key]
          : [message.key, ...(messages[index + 1]?.role === 'assistant' ? [messages[index + 1]!.key] : [])];
      setMessages(
        sessionId,
        messages.filter((m) => !keys.includes(m.key)),
      );
      await conversations.removeMessages(sessionId, keys);
    },

    async rewindTo(sessionId, userKey) {
      if (get().busy[sessionId] || rewinds.has(sessionId))
        throw new Error('Cannot rewind while a turn or another rewind is running');
      const messages = messagesOf(sessionId);
      const index = messages.findIndex((m) => m.key === userKey);
      const user = messages[index];
      if (!user || user.role !== 'user') throw new Error('Only a user message can be rewound to');
      const removed = messages.slice(index);
      setMessages(sessionId, messages.slice(0, index));
      const parsed = parseUserContent(user.content);
      const local = get().localRuntime[sessionId] || native();
      const settled = (async () => {
        try {
          const assistantKeys = removed.filter((m) => m.role === 'assistant').map((m) => m.key);
          const files =
            local && deps.rewindFiles && assistantKeys.length
              ? await deps.rewindFiles(sessionId, assistantKeys)
              : undefined;
          await conversations.removeMessages(
            sessionId,
            removed.map((m) => m.key),
          );
          return files;
        } catch (error) {
          const current = messagesOf(sessionId);
          const present = new Set(current.map((m) => m.key));
          setMessages(
            sessionId,
            [...current, ...removed.filter((m) => !present.has(m.key))].sort(
              (a, b) => (a.sequence ?? 0) - (b.sequence ?? 0),
            ),
          );
          throw error;
        }
      })();
      const tracked = settled.finally(() => rewinds.delete(sessionId));
      rewinds.set(
        sessionId,
        tracked.then(
          () => undefined,
          () => undefined,
        ),
      );
      return { question: parsed.question, images: parsed.images, removed: removed.length, settled: tracked };
    },
  };
}
