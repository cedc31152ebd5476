/** Runs a controller's turns through this computer's chat store, so they are stored and shown like local ones. */
import type { ChatStore } from '../../agent/run';
import type { TurnSettings } from '../../agent/turn';
import type { ExecutorRunner, RunnerRequest, RunnerResult } from './executorServer';

export interface ChatRunnerDeps {
  chat: ChatStore;
  /** The executor's send context for the model, group and conversation; null when none can be built. */
  buildContext(request: {
    model: string;
    groupCode?: string;
    cid: string;
    cap?: unknown;
    modelFunc?: unknown;
  }): TurnSettings | null;
  /** Adds a note to a running turn (the agent runtime's inbox). */
  addNote(cid: string, text: string, noteId?: string): void;
  /** The conversation's pending writes. */
  writesSettled(cid: string): Promise<void>;
}

const RESUME_MODES = new Set(['continue', 'wrapUp', 'compact']);

export function createChatStoreRunner(deps: ChatRunnerDeps): ExecutorRunner {
  const state = () => deps.chat.useChatStore.getState();
  const contextFor = (request: {
    model: string;
    groupCode?: string;
    cid: string;
    cap?: unknown;
    modelFunc?: unknown;
  }) => {
    const context = deps.buildContext(request);
    return context ? { ...context, unattended: true } : null;
  };
  return {
    async start(request: RunnerRequest): Promise<RunnerResult> {
      const context = contextFor(request);
      if (!context)
        return {
          ok: false,
          code: 'EXECUTOR_CONTEXT_UNAVAILABLE',
          message: 'Executor is not signed in or the model is unavailable there',
        };
      if (request.visualLevel) (context as TurnSettings & { visualLevel?: string }).visualLevel = request.visualLevel;
      await state().load(request.cid);
      const unmirror = deps.chat.registerDraftMirror(request.cid, request.onUpdate);
      try {
        if (request.resume !== undefined) {
          const mode = RESUME_MODES.has(request.resume) ? request.resume : 'continue';
          const before = state().bySession[request.cid]?.at(-1);
          const ok = state().busy[request.cid]
            ? false
            : await state().continueRun(request.cid, context, mode as 'continue');
          // A resume that was refused leaves the last answer as it was; one that ran and failed
          // did not complete, like any turn.
          if (!ok && state().bySession[request.cid]?.at(-1) !== before)
            return { ok: false, code: 'TURN_NOT_COMPLETED', message: 'The turn did not complete on the executor' };
          if (!ok)
            return {
              ok: false,
              code: 'RESUME_UNAVAILABLE',
              message: 'This turn can no longer be resumed (checkpoint expired or the conversation is busy)',
            };
        } else {
          if (state().busy[request.cid])
            return {
              ok: false,
              code: 'SESSION_BUSY',
              message: 'Executor could not start this turn (the conversation is busy)',
            };
          // "/compact" from the controller compacts this computer's history of the conversation.
          const sendContext = request.compactSession
            ? { ...context, compactSession: { trigger: 'manual' as const } }
            : context;
          const ok = await state().send(request.cid, { question: request.question ?? '' }, sendContext);
          if (!ok)
            return { ok: false, code: 'TURN_NOT_COMPLETED', message: 'The turn did not complete on the executor' };
        }
        return { ok: true, persisted: deps.writesSettled(request.cid) };
      } finally {
        unmirror();
      }
    },
    cancel(cid) {
      state().stop(cid);
    },
    async switchModel(cid, binding) {
      const context = contextFor({ ...binding, cid });
      return context ? state().switchRunningModel(cid, context) : false;
    },
    note(cid, text, noteId) {
      const trimmed = text.trim();
      if (!trimmed || !state().busy[cid]) return false;
      deps.addNote(cid, trimmed, noteId);
      return true;
    },
  };
}
