/**
 * The chat store: the messages of every opened session, which sessions are busy, and every user
 * action on a session. It starts turns through the run manager and the turn engine, mirrors each
 * draft into the visible message and persists the run through the local conversation store.
 *
 * The state is one zustand store built from slices, each in its own module over the shared kit
 * (chatKit.ts): history (loading), send, control (continue, stop, model switch), edits (remove,
 * rewind) and the queue; drafts are published by chatDrafts.ts and turns run by chatRun.ts.
 */
import { create } from 'zustand';
import { type Answers, type ValidatedQuestion } from '../approvals/questions';
import { pendingQuestionOf } from '../loop/resume';
import type { TurnSettings } from '../turn';
import {
  type SessionMessage,
  type SendInput,
  type ChatState,
  type ChatStoreDeps,
  type ChatStore,
  messageOf,
  toSessionMessage,
} from './chatState';
import { chatShared, chatKit } from './chatKit';
import { draftPublisher } from './chatDrafts';
import { historySlice, historyLoader } from './chatHistory';
import { turnRunner } from './chatRun';
import { queueSlice } from './chatQueue';
import { sendSlice } from './chatSend';
import { controlSlice } from './chatControl';
import { editSlice } from './chatEdits';
import { remoteTurns } from './chatRemote';
import type { DispatchChannel } from './runManager';

export { slimToolForStore, slimToolForWire } from './chatState';
export type {
  ChatState,
  ChatStore,
  ChatStoreDeps,
  CompactNotice,
  DraftObserver,
  MessageStatus,
  MessageWindow,
  QuestionAnswer,
  SendInput,
  SessionMessage,
  TurnEndNotification,
} from './chatState';

export function createChatStore(deps: ChatStoreDeps): ChatStore {
  const shared = chatShared(deps);
  const { native, conversations, draftMirrors, draftObservers, outcomes, activeRuns } = shared;

  const useChatStore = create<ChatState>()((set, get) => {
    const kit = chatKit(shared, set, get);
    const queue = queueSlice(kit);
    const runner = turnRunner(kit, {
      applyDraft: draftPublisher(kit).applyDraft,
      historyFor: historyLoader(kit),
      flushQueueOf: queue.flushQueueOf,
    });
    const remote = remoteTurns(kit, () => deps.remote?.());
    const local = sendSlice(kit, runner);
    const control = controlSlice(kit, runner);
    return {
      bySession: {},
      busy: {},
      stopping: {},
      loaded: {},
      loading: {},
      loadErrors: {},
      localRuntime: {},
      messageWindow: {},
      ...historySlice(kit),
      ...local,
      ...remote,
      // In remote mode a new message is a turn of the controlled computer.
      send: (sessionId, input, context) =>
        deps.remote?.() ? remote.sendRemote(sessionId, input, context) : local.send(sessionId, input, context),
      ...control,
      // A conversation of the controlled computer is continued and stopped there.
      continueRun: (sessionId, context, mode, answer) =>
        deps.remote?.()
          ? // Questions of a remote turn are answered on the executor's own queue.
            answer
            ? Promise.resolve(false)
            : remote.continueRemote(sessionId, context, mode)
          : control.continueRun(sessionId, context, mode, answer),
      stop: (sessionId) => {
        if (deps.remote?.()) remote.stopRemote(sessionId);
        control.stop(sessionId);
      },
      ...editSlice(kit),
      ...queue.actions,
      // Notes and the queue of a controlled computer's conversation are kept there.
      interject: (sessionId, text) =>
        deps.remote?.() ? remote.interjectRemote(sessionId, text) : queue.actions.interject(sessionId, text),
      enqueue: (sessionId, text, context) =>
        deps.remote?.()
          ? remote.queueRemote.enqueue(sessionId, text, context)
          : queue.actions.enqueue(sessionId, text, context),
      editPending: (sessionId, id, text) =>
        (deps.remote?.() ? remote.queueRemote : queue.actions).editPending(sessionId, id, text),
      setPendingEditing: (sessionId, id, on) =>
        (deps.remote?.() ? remote.queueRemote : queue.actions).setPendingEditing(sessionId, id, on),
      movePending: (sessionId, id, target) =>
        (deps.remote?.() ? remote.queueRemote : queue.actions).movePending(sessionId, id, target),
      removePending: (sessionId, id) =>
        (deps.remote?.() ? remote.queueRemote : queue.actions).removePending(sessionId, id),
      resumeQueue: (sessionId) => (deps.remote?.() ? remote.queueRemote : queue.actions).resumeQueue(sessionId),
      clearPending: (sessionId) => (deps.remote?.() ? remote.queueRemote : queue.actions).clearPending(sessionId),
      // A model picked during a controlled computer's turn is handed to that turn.
      switchRunningModel: (sessionId, context) =>
        deps.remote?.() ? remote.switchModelRemote(sessionId, context) : control.switchRunningModel(sessionId, context),
    };
  });

  async function flushCheckpoints(): Promise<void> {
    const writes: Promise<unknown>[] = [];
    for (const active of [...activeRuns.values()]) {
      active.flushThrottle();
      const input = active.lastCheckpoint;
      if (input) {
        // A checkpoint written now rather than after its debounce; the run stays "running".
        const write = conversations.finishRun({
          ...input,
          runStatus: input.runStatus === 'failed' ? 'failed' : 'running',
        });
        conversations.trackWrites(active.sessionId, write);
        writes.push(write.catch((error: unknown) => deps.recordError?.('Conversation', messageOf(error))));
      }
      writes.push(conversations.writesSettled(active.sessionId));
    }
    await Promise.all(writes);
  }

  async function restorePendingQuestions(): Promise<number> {
    const questions = deps.questions;
    if (!questions) return 0;
    let restored = 0;
    for (const sessionId of conversations.recoveredAtStartup()) {
      const bundle = await conversations.load(sessionId, { tailMessages: 2 }).catch(() => null);
      const last = bundle?.messages[bundle.messages.length - 1];
      if (!last || last.role !== 'assistant') continue;
      const message = toSessionMessage(last);
      const pending = pendingQuestionOf(message);
      if (!pending) continue;
      askAgain(sessionId, message, pending.toolId, pending.questions);
      restored += 1;
    }
    return restored;

    function askAgain(sessionId: string, message: SessionMessage, toolId: string, list: ValidatedQuestion[]): void {
      const owner = { sessionId, toolId };
      const onAnswer = (answers: Answers | undefined) => {
        void (async () => {
          try {
            const store = useChatStore.getState();
            await store.load(sessionId);
            const context =
              (await deps.restoreContext?.(sessionId, message.model)) ??
              (message.model ? { model: message.model, unattended: !native() } : null);
            if (!context) throw new Error('No model is available for this conversation');
            const ok = await store.continueRun(sessionId, context, 'continue', { toolId, questions: list, answers });
            if (!ok) throw new Error('the turn could not be continued');
          } catch (error) {
            deps.recordError?.('Conversation', messageOf(error));
            const current = useChatStore.getState().bySession[sessionId] ?? [];
            const last = current[current.length - 1];
            const still =
              last?.key === message.key &&
              last.process?.agentTools?.some((e) => e.id === toolId && e.status === 'running');
            if (still) askAgain(sessionId, message, toolId, list);
          }
        })();
      };
      questions!.restore(list, owner, onAnswer);
    }
  }

  function dispatchChannel(): DispatchChannel {
    return {
      isBusy: (sessionId) => !!useChatStore.getState().busy[sessionId],
      hydrate: (sessionId) => useChatStore.getState().load(sessionId),
      send: (sessionId, input, context) =>
        useChatStore.getState().send(sessionId, input as SendInput, context as TurnSettings),
      outcome: (sessionId) => outcomes.get(sessionId),
      interject: (sessionId, text) => useChatStore.getState().interject(sessionId, text),
      stop: (sessionId) => useChatStore.getState().stop(sessionId),
      progress: (sessionId) => {
        const messages = useChatStore.getState().bySession[sessionId] ?? [];
        return messages[messages.length - 1];
      },
      subscribe: (listener) => useChatStore.subscribe(() => listener()),
    };
  }

  return {
    useChatStore,
    dispatchChannel,
    registerDraftMirror(sessionId, callback) {
      draftMirrors.set(sessionId, callback);
      return () => {
        if (draftMirrors.get(sessionId) === callback) draftMirrors.delete(sessionId);
      };
    },
    observeDrafts(callback) {
      draftObservers.add(callback);
      return () => {
        draftObservers.delete(callback);
      };
    },
    flushCheckpoints,
    restorePendingQuestions,
    outcome: (sessionId) => outcomes.get(sessionId),
  };
}
