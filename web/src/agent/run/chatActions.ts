/**
 * The actions that go to the computer a conversation's turns run on: sending, continuing,
 * stopping, notes, the queue and a model switch. This computer runs them through the turn engine
 * and its own inbox; a controlled computer runs them there, over its turn link (chatRemote.ts).
 * The store asks the active computer for its actions at each call.
 */
import type { ActiveComputer } from '../../core/computer/activeComputer';
import type { ToolCallEntry } from '../turn';
import type { ChatState, SessionMessage } from './chatState';
import type { RemoteTurnActions } from './chatRemote';
import type { ChatKit } from './chatKit';
import { toolEntryFrom } from './liveToolDetails';

type SendActions = Pick<ChatState, 'send'>;
type ControlActions = Pick<ChatState, 'continueRun' | 'stop' | 'switchRunningModel'>;
type QueueActions = Pick<
  ChatState,
  | 'interject'
  | 'enqueue'
  | 'editPending'
  | 'setPendingEditing'
  | 'movePending'
  | 'removePending'
  | 'resumeQueue'
  | 'clearPending'
>;

export type ChatActions = SendActions &
  ControlActions &
  QueueActions & {
    /** Whether a question of these parts can be asked there again (regenerate). */
    takesQuestion(question: { question: string; images: readonly string[] }): boolean;
    /**
     * The full entry of a tool in a turn still running there, kept for its later drafts; null when
     * the stored conversation holds the detail (then it is read from there).
     */
    liveToolDetail(sessionId: string, message: SessionMessage, toolId: string): Promise<ToolCallEntry | null> | null;
  };

/** This computer: the turn engine, its run control and its own inbox. */
export function localChatActions(send: SendActions, control: ControlActions, queue: QueueActions): ChatActions {
  return {
    send: send.send,
    continueRun: control.continueRun,
    stop: control.stop,
    switchRunningModel: control.switchRunningModel,
    interject: queue.interject,
    enqueue: queue.enqueue,
    editPending: queue.editPending,
    setPendingEditing: queue.setPendingEditing,
    movePending: queue.movePending,
    removePending: queue.removePending,
    resumeQueue: queue.resumeQueue,
    clearPending: queue.clearPending,
    takesQuestion: () => true,
    liveToolDetail: () => null,
  };
}

/** The controlled computer: its turns, notes, queue and running tools over the turn link. */
export function relayChatActions(kit: ChatKit, remote: RemoteTurnActions, control: ControlActions): ChatActions {
  const queue = remote.queueRemote;
  return {
    send: (sessionId, input, context) => remote.sendRemote(sessionId, input, context),
    // Questions of a turn there are answered on the controlled computer's own queue.
    continueRun: (sessionId, context, mode, answer) =>
      answer ? Promise.resolve(false) : remote.continueRemote(sessionId, context, mode),
    stop: (sessionId) => {
      remote.stopRemote(sessionId);
      control.stop(sessionId);
    },
    switchRunningModel: (sessionId, context) => remote.switchModelRemote(sessionId, context),
    interject: (sessionId, text) => remote.interjectRemote(sessionId, text),
    enqueue: (sessionId, text, context) => queue.enqueue(sessionId, text, context),
    editPending: (sessionId, id, text) => queue.editPending(sessionId, id, text),
    setPendingEditing: (sessionId, id, on) => queue.setPendingEditing(sessionId, id, on),
    movePending: (sessionId, id, target) => queue.movePending(sessionId, id, target),
    removePending: (sessionId, id) => queue.removePending(sessionId, id),
    resumeQueue: (sessionId) => queue.resumeQueue(sessionId),
    clearPending: (sessionId) => queue.clearPending(sessionId),
    // The controlled computer takes a question as text only.
    takesQuestion: ({ question, images }) => images.length === 0 && !!question.trim(),
    liveToolDetail(sessionId, message, toolId) {
      const turns = kit.deps.computer.current().conversations.turns;
      const running = message.status === 'pending' || message.status === 'streaming';
      if (!turns || !running || !turns.supports('live-tool-detail')) return null;
      return turns.toolDetail(sessionId, toolId).then(
        (answer) => {
          const detail = toolEntryFrom(answer, toolId);
          if (detail) kit.liveToolDetails.keep(sessionId, detail);
          return detail;
        },
        () => null,
      );
    },
  };
}

/** The actions of `computer`: this computer's, or the controlled computer's over its turn link. */
export function chatActionsOn(computer: ActiveComputer, here: ChatActions, there: ChatActions): ChatActions {
  return computer.conversations.turns ? there : here;
}
