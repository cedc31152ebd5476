/**
 * The chat store: the messages of every opened session, which sessions are busy, and every user
 * action on a session. It starts turns through the run manager and the turn engine, mirrors each
 * draft into the visible message and persists the run through the local conversation store.
 *
 * The state is one zustand store built from slices, each in its own module over the shared kit
 * (chatKit.ts): history (loading), send, control (continue, stop, model switch), edits (remove,
 * rewind) and the queue; drafts are published by chatDrafts.ts and turns run by chatRun.ts. The
 * actions that run turns go to the active computer (chatActions.ts): this one, or the one it controls.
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
import { chatActionsOn, localChatActions, relayChatActions, type ChatActions } from './chatActions';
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
    // One set of actions per computer: this one's turn engine, or the controlled one's turn link.
    const on = (): ChatActions => chatActionsOn(deps.computer.current(), here, there);
    const remote = remoteTurns(kit, () => deps.computer.current().conversations.turns ?? undefined);
    const local = sendSlice(kit, runner, on);
    const control = controlSlice(kit, runner);
    const here = localChatActions(local, control, queue.actions);
    const there = relayChatActions(kit, remote, control);
    return {
      bySession: {},
      busy: {},
      stopping: {},
      loaded: {},
      loading: {},
      loadErrors: {},
      localRuntime: {},
      messageWindow: {},
      ...historySlice(kit, on),
      ...local,
      ...control,
      sendRemote: remote.sendRemote,
      adoptRemoteTurn: remote.adoptRemoteTurn,
      applyRemoteMessagePatch: remote.applyRemoteMessagePatch,
      pendingOp: remote.pendingOp,
      ...editSlice(kit),
      ...queue.actions,
      send: (sessionId, input, context) => on().send(sessionId, input, context),
      continueRun: (sessionId, context, mode, answer) => on().continueRun(sessionId, context, mode, answer),
      stop: (sessionId) => on().stop(sessionId),
      switchRunningModel: (sessionId, context) => on().switchRunningModel(sessionId, context),
      interject: (sessionId, text) => on().interject(sessionId, text),
      enqueue: (sessionId, text, context) => on().enqueue(sessionId, text, context),
      editPending: (sessionId, id, text) => on().editPending(sessionId, id, text),
      setPendingEditing: (sessionId, id, editing) => on().setPendingEditing(sessionId, id, editing),
      movePending: (sessionId, id, target) => on().movePending(sessionId, id, target),
      removePending: (sessionId, id) => on().removePending(sessionId, id),
      resumeQueue: (sessionId) => on().resumeQueue(sessionId),
      clearPending: (sessionId) => on().clearPending(sessionId),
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
