/** The control slice: continuing or resuming a run, stopping it, and switching its model. */
import { resolveRequestFormat } from '../../model';
import { fillToolResult, questionAnswerResult, resumeStateOf } from '../loop/resume';
import { type ChatState, nextSequence } from './chatState';
import type { ChatKit } from './chatKit';
import type { TurnRunner } from './chatRun';
import type { RunContext } from './chatDrafts';
import { resumedAssistant } from './resumedMessage';
import { parseUserContent } from './userContent';

export type ControlActions = Pick<ChatState, 'continueRun' | 'stop' | 'runAfterStop' | 'switchRunningModel'>;

export function controlSlice(kit: ChatKit, runner: TurnRunner): ControlActions {
  const {
    set,
    get,
    runManager,
    now,
    native,
    conversations,
    pending,
    afterStop,
    lastContext,
    stopRequestedAt,
    patch,
    messagesOf,
    waitRewind,
  } = kit;
  const { runAndPersist } = runner;

  return {
    async continueRun(sessionId, context, mode = 'continue', answer) {
      await waitRewind(sessionId);
      if (get().busy[sessionId]) return false;
      const messages = messagesOf(sessionId);
      const assistant = messages[messages.length - 1];
      const user = messages[messages.length - 2];
      if (!assistant || !user || assistant.role !== 'assistant' || user.role !== 'user') return false;
      const synthesize = !!get().localRuntime[sessionId] || native();
      let state = resumeStateOf({ ...assistant, content: assistant.content }, synthesize);
      if (!state) return false;
      const process = assistant.process ? { ...assistant.process } : undefined;
      if (answer) {
        const result = questionAnswerResult(answer.questions, answer.answers);
        const filled = fillToolResult(state, answer.toolId, result.content);
        if (!filled) return false;
        state = filled;
        if (process?.agentTools) {
          process.agentTools = process.agentTools.map((entry) =>
            entry.id === answer.toolId
              ? {
                  ...entry,
                  status: 'done',
                  resultText: result.content,
                  meta: { ...(entry.meta ?? {}), ...result.meta },
                }
              : entry,
          );
        }
      }
      const { draft, message: resumed } = resumedAssistant(assistant, process, mode, now);
      lastContext.set(sessionId, context);
      set({
        busy: { ...get().busy, [sessionId]: true },
        bySession: { ...get().bySession, [sessionId]: messages.map((m) => (m.key === assistant.key ? resumed : m)) },
      });
      try {
        await conversations.markRunResumed(sessionId);
      } catch {
        // the run row is rewritten by the first checkpoint anyway
      }
      const parsed = parseUserContent(user.content);
      const run: RunContext = {
        sessionId,
        context: { ...context, localRuntime: true },
        user,
        assistantBase: resumed,
        assistantKey: assistant.key,
        runId: `run-${assistant.key}`,
        sequence: assistant.sequence ?? nextSequence(messages) - 1,
        startedAt: assistant.timestamp,
        question: parsed.question,
        images: parsed.images,
        resume: { state, draft, mode },
        settled: false,
        exiting: false,
      };
      patch('localRuntime', sessionId, true);
      return runAndPersist(run);
    },

    stop(sessionId) {
      if (!stopRequestedAt.has(sessionId)) stopRequestedAt.set(sessionId, now());
      runManager.stop(sessionId);
      set({
        stopping: { ...get().stopping, [sessionId]: true },
        bySession: {
          ...get().bySession,
          [sessionId]: messagesOf(sessionId).map((m) =>
            m.status === 'pending' || m.status === 'streaming' ? { ...m, status: 'done', stopped: true } : m,
          ),
        },
      });
    },

    runAfterStop(sessionId, callback) {
      const state = get();
      if (!state.busy[sessionId] || !state.stopping[sessionId]) return false;
      afterStop.set(sessionId, [...(afterStop.get(sessionId) ?? []), callback]);
      return true;
    },

    switchRunningModel(sessionId, context) {
      if (!get().busy[sessionId]) return false;
      const effort = context.params?.reasoning?.effort;
      const requested = typeof context.params?.request_format === 'string' ? context.params.request_format : undefined;
      const format = resolveRequestFormat(requested, context.cap).format;
      return pending.requestModelSwitch(sessionId, {
        model: context.model,
        ...(context.groupCode ? { groupCode: context.groupCode } : {}),
        ...(effort ? { effort: effort as never } : {}),
        ...(context.cap ? { cap: context.cap, transport: format } : {}),
        ...(context.modelFunc ? { modelFunc: context.modelFunc } : {}),
      });
    },
  };
}
