/** The send slice: a new turn, and the last turn asked again. */
import { t } from '../../core/i18n/i18n';
import { type SessionMessage, type ChatState, messageOf, nextSequence, storedRecordOf } from './chatState';
import type { ChatKit } from './chatKit';
import type { TurnRunner } from './chatRun';
import type { RunContext } from './chatDrafts';
import { buildUserContent, parseUserContent } from './userContent';
import type { ChatActions } from './chatActions';

export type SendActions = Pick<ChatState, 'send' | 'regenerate'>;

/** `on()`: the actions of the computer the conversation's turns run on now. */
export function sendSlice(kit: ChatKit, runner: TurnRunner, on: () => ChatActions): SendActions {
  const {
    deps,
    set,
    get,
    now,
    newId,
    native,
    conversations,
    lastContext,
    messagesOf,
    setMessages,
    setBusy,
    waitRewind,
  } = kit;
  const { runAndPersist } = runner;

  return {
    async send(sessionId, input, context) {
      await waitRewind(sessionId);
      const question = input.question ?? '';
      const images = input.images ?? [];
      if (get().busy[sessionId]) return false;
      if (!question.trim() && !images.length && input.rawContent === undefined) return false;
      lastContext.set(sessionId, context);
      const replace = new Set(input.replaceKeys ?? []);
      const previous = messagesOf(sessionId).filter((m) => !replace.has(m.key));
      const localRuntime = get().localRuntime[sessionId] || !!context.localRuntime || native();
      const userKey = newId();
      const assistantKey = newId();
      const runId = `run-${assistantKey}`;
      const startedAt = now();
      let workspaceId: string | undefined;
      try {
        workspaceId = (await deps.resolveWorkspace?.(sessionId))?.id;
      } catch {
        workspaceId = undefined;
      }
      // The sequence is taken after the awaits, from the state the pair is added to.
      const window = get().messageWindow[sessionId];
      const sequence = nextSequence(previous, window);
      const compact = context.compactSession
        ? {
            searchStatus: 'off' as const,
            sources: [],
            compactCommand: true,
            compactTrigger: context.compactSession.trigger ?? 'manual',
          }
        : undefined;
      const user: SessionMessage = {
        key: userKey,
        role: 'user',
        // Images stay with the stored question, so the view, a regenerate and a rewind keep them.
        content: input.rawContent ?? (images.length ? buildUserContent({ question, images }) : question),
        status: 'done',
        model: context.model,
        timestamp: startedAt,
        sequence,
        ...(compact ? { process: { ...compact } } : {}),
      };
      const assistant: SessionMessage = {
        key: assistantKey,
        role: 'assistant',
        content: '',
        status: 'pending',
        model: context.model,
        timestamp: startedAt,
        sequence: sequence + 1,
        ...(compact ? { process: { ...compact } } : {}),
      };
      set({
        busy: { ...get().busy, [sessionId]: true },
        localRuntime: { ...get().localRuntime, [sessionId]: localRuntime },
        bySession: { ...get().bySession, [sessionId]: [...previous, user, assistant] },
      });

      let removing = false;
      try {
        if (replace.size) {
          removing = true;
          await conversations.removeMessages(sessionId, [...replace], { followedByRun: true });
          removing = false;
        }
        await conversations.startRun({
          sessionId,
          title: (input.title ?? '').trim() || question,
          model: context.model,
          ...(context.compactSession
            ? {}
            : {
                modelBinding: {
                  model: context.model,
                  groupCode: context.groupCode ?? '',
                  ...(context.params?.reasoning?.effort ? { effort: context.params.reasoning.effort } : {}),
                },
              }),
          localRuntime,
          ...(workspaceId ? { workspaceId } : {}),
          ...(context.agentSnapshot !== undefined ? { agentSnapshot: context.agentSnapshot } : {}),
          userMessage: storedRecordOf(user),
          assistantMessage: storedRecordOf(assistant),
          runId,
          sequenceStart: sequence,
        });
        const olderCount = window?.olderCount ?? 0;
        for (const [index, message] of previous.entries()) {
          if (message.sequence === undefined)
            await conversations.putMessage(sessionId, storedRecordOf(message), olderCount + index);
        }
      } catch (error) {
        const reason = messageOf(error) || t('system:turnError.databaseUnavailable');
        const failed: SessionMessage = {
          ...assistant,
          status: 'error',
          error: {
            code: -1,
            message: removing
              ? t('system:turnError.removeAnswer', { reason })
              : t('system:turnError.createSession', { reason }),
            traceId: '',
            statusCode: 0,
            model: context.model,
            responseTime: now() - startedAt,
          },
        };
        setMessages(
          sessionId,
          messagesOf(sessionId).map((m) => (m.key === assistantKey ? failed : m)),
        );
        setBusy(sessionId, false);
        return false;
      }

      const run: RunContext = {
        sessionId,
        context,
        user,
        assistantBase: assistant,
        assistantKey,
        runId,
        sequence: sequence + 1,
        startedAt,
        question,
        images,
        ...(input.rawContent !== undefined ? { rawContent: input.rawContent } : {}),
        settled: false,
        exiting: false,
      };
      const ok = await runAndPersist(run);
      const after = messagesOf(sessionId).find((m) => m.key === assistantKey);
      if (after?.process?.compactSkipped) {
        await get()
          .removePair(sessionId, assistantKey)
          .catch(() => undefined);
        if (context.compactSession?.trigger !== 'auto')
          get().showCompactNotice({ ...after.process.compactSkipped, at: now() });
      }
      return ok;
    },

    async regenerate(sessionId, context) {
      const messages = messagesOf(sessionId);
      if (messages.length < 2 || get().busy[sessionId]) return 'skipped';
      const last = messages[messages.length - 1]!;
      const before = messages[messages.length - 2]!;
      if (
        last.role !== 'assistant' ||
        last.status === 'pending' ||
        last.status === 'streaming' ||
        before.role !== 'user'
      )
        return 'skipped';
      const parsed = parseUserContent(before.content);
      if (!on().takesQuestion(parsed)) return 'remote-images';
      await get().send(
        sessionId,
        {
          question: parsed.question,
          images: parsed.images,
          rawContent: before.content,
          replaceKeys: [before.key, last.key],
        },
        context,
      );
      return 'started';
    },
  };
}
