/**
 * Turns that run on the computer this device controls: the store adds the question and a
 * placeholder answer here, the executor runs the turn, and its drafts are written into that
 * answer. A send the executor refuses because the conversation is busy or at its turn limit moves
 * into the executor's queue when it has one; a turn that ends before its last draft arrived takes
 * its final content from the executor's store.
 */
import { pendingId } from '../loop/interjections';
import type { ResumeMode } from '../loop/resume';
import { resumedAssistant } from './resumedMessage';
import type { AssistantDraft, TurnSettings } from '../turn';
import type { RemoteTurnCallbacks, RemoteTurnPort, RemoteTurnResult } from '../../core/computer/turnLink';
import { type ChatState, type SessionMessage, messageOf, nextSequence, toSessionMessage } from './chatState';
import type { ChatKit } from './chatKit';

export const REMOVE_FAILED_TEXT = "Couldn't remove the previous answer: {{reason}}";
export const REMOTE_FAILED_TEXT = 'Remote execution failed';
/** Messages read back from the executor when a turn ended before its last draft arrived. */
const FINAL_RELOAD_MESSAGES = 2;

export type RemoteTurnActions = Pick<
  ChatState,
  'sendRemote' | 'adoptRemoteTurn' | 'applyRemoteMessagePatch' | 'pendingOp'
> & {
  /** `continueRun` while remote: the executor resumes the conversation's last answer. */
  continueRemote(sessionId: string, context: TurnSettings, mode?: ResumeMode): Promise<boolean>;
  /** `stop` while remote: the executor is asked to stop the turn. */
  stopRemote(sessionId: string): void;
  /** `interject` while remote: the note is shown at once and sent; a refused one goes again. */
  interjectRemote(sessionId: string, text: string): Promise<boolean>;
  /** The queue actions while remote: operations on the executor's inbox (false without one there). */
  queueRemote: RemoteQueueActions;
  /** `switchRunningModel` while remote: whether the executor's running turn took the model. */
  switchModelRemote(sessionId: string, context: TurnSettings): Promise<boolean>;
};

export interface RemoteQueueActions {
  enqueue(sessionId: string, text: string, context?: TurnSettings): Promise<boolean>;
  editPending(sessionId: string, id: string, text: string): boolean;
  setPendingEditing(sessionId: string, id: string, on: boolean): boolean;
  movePending(sessionId: string, id: string, target: { kind: 'note' | 'queue'; index: number }): boolean;
  removePending(sessionId: string, id: string): boolean;
  resumeQueue(sessionId: string): boolean;
  clearPending(sessionId: string): void;
}

/** Ids of the notes a draft's turn events say the running turn has taken in. */
function consumedNoteIds(draft: unknown): string[] {
  const events = (draft as { process?: { turnEvents?: unknown } } | null)?.process?.turnEvents;
  if (!Array.isArray(events)) return [];
  const ids: string[] = [];
  for (const event of events) {
    const e = event as { kind?: unknown; id?: unknown } | null;
    if (e && e.kind === 'note' && typeof e.id === 'string') ids.push(e.id);
  }
  return ids;
}

const DRAFT_STATUSES = new Set(['pending', 'streaming', 'done', 'error']);

/** The fields of a draft a message takes, read one by one (the draft came over the relay). */
function draftFields(value: unknown): Partial<SessionMessage> {
  if (!value || typeof value !== 'object') return {};
  const d = value as Partial<AssistantDraft> & Record<string, unknown>;
  const out: Partial<SessionMessage> = {};
  if (typeof d.content === 'string') out.content = d.content;
  if (typeof d.status === 'string' && DRAFT_STATUSES.has(d.status)) out.status = d.status;
  if (d.process && typeof d.process === 'object') out.process = d.process;
  if (d.usage && typeof d.usage === 'object') out.usage = d.usage;
  if (d.error && typeof d.error === 'object') out.error = d.error;
  if (typeof d.format === 'string') out.format = d.format;
  return out;
}

export function remoteTurns(kit: ChatKit, port: () => RemoteTurnPort | undefined): RemoteTurnActions {
  const { deps, get, set, now, newId, conversations, messagesOf, setMessages, setBusy, lastContext, pending } = kit;
  const { stopRequestedAt, liveToolDetails } = kit;
  const mirror = deps.pendingMirror;

  /** Notes kept here for a conversation the executor runs (when it has no queue of its own). */
  const dropLocalNotes = (sessionId: string, ids?: string[]) => {
    for (const note of pending.notesOf(sessionId))
      if (!ids || ids.includes(note.id)) pending.removePending(sessionId, note.id);
  };

  const updateMessage = (sessionId: string, key: string, change: (m: SessionMessage) => SessionMessage) =>
    setMessages(
      sessionId,
      messagesOf(sessionId).map((m) => (m.key === key ? change(m) : m)),
    );

  /** Follows one turn of `sessionId` into the message `assistantKey`. */
  function callbacksFor(
    sessionId: string,
    assistantKey: string,
    client: RemoteTurnPort,
    requeue?: { question: string; context: TurnSettings; userKey: string },
    options: { refreshOnFirstDraft?: boolean } = {},
  ): RemoteTurnCallbacks {
    let lastStatus: string | undefined;
    let sawDraft = false;
    const settles = () => client.supports('turn-settled');
    // The conversation lives on the computer controlled when the turn began: its id lets the
    // delivery rules see that the user is watching it, and opening the notification go back there.
    const deviceId = client.deviceId();
    return {
      onUpdate(draft) {
        if (!sawDraft) {
          sawDraft = true;
          // The executor's list now holds the conversation; an executor that reports settled
          // turns itself says so when the row changes.
          if (options.refreshOnFirstDraft && !settles()) client.refreshIndex();
        }
        const consumed = consumedNoteIds(draft);
        if (consumed.length) {
          dropLocalNotes(sessionId, consumed);
          for (const id of consumed) mirror?.remove(sessionId, id);
        }
        const fields = draftFields(draft);
        if (fields.process) fields.process = liveToolDetails.fill(sessionId, fields.process);
        lastStatus = fields.status;
        // The message is done only when the turn ends here.
        const status = fields.status === 'pending' ? 'pending' : 'streaming';
        updateMessage(sessionId, assistantKey, (m) => ({ ...m, ...fields, status }));
      },
      onDone(result) {
        void finish(result);
      },
    };

    async function finish(result: RemoteTurnResult): Promise<void> {
      const message = messagesOf(sessionId).find((m) => m.key === assistantKey);
      const untouched = !!message && message.status === 'pending' && !message.content;
      if (
        !result.ok &&
        requeue &&
        untouched &&
        (result.code === 'SESSION_BUSY' || result.code === 'TURN_LIMIT') &&
        client.supports('pending-queue') &&
        (result.code === 'TURN_LIMIT' || client.isRunning(sessionId))
      ) {
        const { context } = requeue;
        const answer = await sendPendingOp(client, sessionId, {
          op: 'enqueue',
          id: newId(),
          text: requeue.question,
          model: context.model,
          groupCode: context.groupCode,
          cap: context.cap,
          modelFunc: context.modelFunc,
          visualLevel: context.visualLevel,
          visualKit: true,
        });
        if (answer?.ok) {
          setMessages(
            sessionId,
            messagesOf(sessionId).filter((m) => m.key !== assistantKey && m.key !== requeue.userKey),
          );
          setBusy(sessionId, false);
          return;
        }
      }
      if (result.ok && lastStatus !== 'done') {
        // The last draft is still on its way: the executor's stored copy is the final one.
        const bundle = await conversations.load(sessionId, { tailMessages: FINAL_RELOAD_MESSAGES }).catch(() => null);
        const stored = [...(bundle?.messages ?? [])].reverse().find((m) => m.role === 'assistant');
        if (stored) {
          const fresh = toSessionMessage(stored);
          updateMessage(sessionId, assistantKey, (m) => ({ ...m, ...draftFields(fresh), sequence: m.sequence }));
        }
      }
      updateMessage(sessionId, assistantKey, (m) => {
        if (result.ok) return { ...m, status: 'done' };
        if (result.detached) return { ...m, status: 'done', stopped: true };
        return {
          ...m,
          status: 'error',
          error: { code: -1, message: result.message || REMOTE_FAILED_TEXT } as SessionMessage['error'],
        };
      });
      setBusy(sessionId, false);
      // A compaction with nothing to compact left no pair on the executor; none stays here either.
      const skipped = messagesOf(sessionId).find((m) => m.key === assistantKey)?.process?.compactSkipped;
      if (result.ok && skipped && requeue) {
        setMessages(
          sessionId,
          messagesOf(sessionId).filter((m) => m.key !== assistantKey && m.key !== requeue.userKey),
        );
        if (requeue.context.compactSession?.trigger !== 'auto') get().showCompactNotice({ ...skipped, at: now() });
      }
      client.markIdle(sessionId);
      dropLocalNotes(sessionId);
      liveToolDetails.drop(sessionId);
      if (!settles()) client.refreshIndex();
      const stopAt = stopRequestedAt.get(sessionId);
      if (stopAt !== undefined) {
        stopRequestedAt.delete(sessionId);
        deps.telemetry?.('remote.stop', {
          to_done_ms: Math.max(0, now() - stopAt),
          persisted_early: result.ok && !result.persistedLater,
        });
      }
      if (deps.afterTurn) setTimeout(() => deps.afterTurn?.(), deps.afterTurnDelayMs ?? 800);
      if (!(!result.ok && result.detached)) {
        deps.notifyTurnEnd?.({
          kind: result.ok ? 'turn.done' : 'turn.error',
          title: client.deviceName() || 'Executor',
          ...(result.ok ? {} : { message: result.message || REMOTE_FAILED_TEXT }),
          target: deviceId ? { sessionId, deviceId } : { sessionId },
          origin: { remoteInitiated: false },
          run: { route: 'remote', durationMs: Math.max(0, now() - (message?.timestamp ?? now())) },
        });
      }
    }
  }

  /** A pending operation on the executor; a snapshot in its answer replaces the mirror's. */
  async function sendPendingOp(client: RemoteTurnPort, sessionId: string, operation: unknown) {
    const answer = await client.pendingOp(sessionId, operation);
    if (answer && answer.snapshot !== undefined) mirror?.replace(sessionId, answer.snapshot);
    return answer;
  }

  /** Sends an operation on the executor's inbox without waiting; false when it keeps none. */
  function queueOp(sessionId: string, operation: Record<string, unknown>): boolean {
    const client = port();
    if (!client || !client.supports('pending-queue')) return false;
    void sendPendingOp(client, sessionId, operation).catch(() => undefined);
    return true;
  }

  return {
    async pendingOp(sessionId, operation) {
      const client = port();
      if (!client || !client.supports('pending-queue')) return false;
      return (await sendPendingOp(client, sessionId, operation))?.ok === true;
    },

    async continueRemote(sessionId, context, mode = 'continue') {
      const client = port();
      if (!client || get().busy[sessionId]) return false;
      const messages = messagesOf(sessionId);
      const assistant = messages[messages.length - 1];
      const user = messages[messages.length - 2];
      if (!assistant || !user || assistant.role !== 'assistant' || user.role !== 'user') return false;
      const { message: resumed } = resumedAssistant(assistant, assistant.process, mode, now);
      lastContext.set(sessionId, context);
      set({
        busy: { ...get().busy, [sessionId]: true },
        localRuntime: { ...get().localRuntime, [sessionId]: true },
        bySession: { ...get().bySession, [sessionId]: messages.map((m) => (m.key === assistant.key ? resumed : m)) },
      });
      await conversations.writesSettled(sessionId).catch(() => undefined);
      client.startTurn({
        cid: sessionId,
        clientTurnId: newId(),
        resume: mode,
        model: context.model,
        ...(context.groupCode ? { groupCode: context.groupCode } : {}),
        ...(context.cap !== undefined ? { cap: context.cap } : {}),
        ...(context.modelFunc !== undefined ? { modelFunc: context.modelFunc } : {}),
        ...(context.visualLevel ? { visualLevel: context.visualLevel } : {}),
        callbacks: callbacksFor(sessionId, assistant.key, client),
      });
      return true;
    },

    async interjectRemote(sessionId, text) {
      const client = port();
      const trimmed = text.trim();
      if (!client || !trimmed || !get().busy[sessionId]) return false;
      // With a queue there the executor's inbox is mirrored here; else the note waits in this one.
      const inMirror = !!mirror && client.supports('pending-queue');
      const id = pendingId('note');
      if (inMirror) mirror.addNote(sessionId, { id, text: trimmed, at: now() });
      else pending.addNote(sessionId, trimmed, id);
      const accepted = await client.sendNote(sessionId, id, trimmed).catch(() => false);
      if (!accepted) {
        if (inMirror) mirror.remove(sessionId, id);
        else pending.removePending(sessionId, id);
      }
      return accepted;
    },

    queueRemote: {
      async enqueue(sessionId, text, context) {
        const client = port();
        const trimmed = text.trim();
        const ctx = context ?? lastContext.get(sessionId);
        if (!client || !trimmed || !ctx || !client.supports('pending-queue')) return false;
        const answer = await sendPendingOp(client, sessionId, {
          op: 'enqueue',
          id: pendingId('queue'),
          text: trimmed,
          model: ctx.model,
          groupCode: ctx.groupCode,
          cap: ctx.cap,
          modelFunc: ctx.modelFunc,
          visualLevel: ctx.visualLevel,
          visualKit: true,
        });
        return answer?.ok === true;
      },
      // Edits and moves show at once; the executor's answer brings its own copy.
      editPending: (sessionId, id, text) => {
        if (!queueOp(sessionId, { op: 'edit', id, text })) return false;
        mirror?.edit(sessionId, id, text);
        return true;
      },
      setPendingEditing: (sessionId, id, on) => queueOp(sessionId, { op: 'editing', id, on }),
      movePending: (sessionId, id, target) => {
        if (!queueOp(sessionId, { op: 'move', id, kind: target.kind, index: target.index })) return false;
        mirror?.move(sessionId, id, target);
        return true;
      },
      removePending: (sessionId, id) => queueOp(sessionId, { op: 'remove', id }),
      resumeQueue: (sessionId) => queueOp(sessionId, { op: 'resume' }),
      clearPending: (sessionId) => void queueOp(sessionId, { op: 'clear' }),
    },

    async switchModelRemote(sessionId, context) {
      const client = port();
      if (!client || !get().busy[sessionId] || !client.supports('model-switch')) return false;
      return client
        .sendModelSwitch(sessionId, {
          model: context.model,
          ...(context.groupCode ? { groupCode: context.groupCode } : {}),
          ...(context.cap ? { cap: context.cap } : {}),
          ...(context.modelFunc !== undefined ? { modelFunc: context.modelFunc } : {}),
        })
        .catch(() => false);
    },

    stopRemote(sessionId) {
      const client = port();
      if (!client) return;
      if (!stopRequestedAt.has(sessionId)) stopRequestedAt.set(sessionId, now());
      set({ stopping: { ...get().stopping, [sessionId]: true } });
      client.cancelTurn(sessionId);
    },

    async sendRemote(sessionId, input, context) {
      const client = port();
      const question = (input.question ?? '').trim();
      if (!question || get().busy[sessionId] || !client) return false;
      lastContext.set(sessionId, context);
      setBusy(sessionId, true);
      const replace = new Set(input.replaceKeys ?? []);
      const previous = messagesOf(sessionId).filter((m) => !replace.has(m.key));
      const sequence = nextSequence(previous, get().messageWindow[sessionId]);
      const startedAt = now();
      const userKey = newId();
      const assistantKey = newId();
      const user: SessionMessage = {
        key: userKey,
        role: 'user',
        content: input.question ?? '',
        status: 'done',
        model: context.model,
        timestamp: startedAt,
        sequence,
      };
      const assistant: SessionMessage = {
        key: assistantKey,
        role: 'assistant',
        content: '',
        status: 'pending',
        model: context.model,
        timestamp: startedAt,
        sequence: sequence + 1,
      };
      setMessages(sessionId, [...previous, user, assistant]);
      if (replace.size) {
        try {
          await conversations.removeMessages(sessionId, [...replace]);
        } catch (error) {
          const reason = messageOf(error) || 'Executor repository unavailable';
          updateMessage(sessionId, assistantKey, (m) => ({
            ...m,
            status: 'error',
            content: REMOVE_FAILED_TEXT.replace('{{reason}}', reason),
          }));
          setBusy(sessionId, false);
          return false;
        }
      }
      // A draft row still being written there must land before the turn makes the row its own.
      await conversations.settleDraft?.(sessionId);
      await conversations.writesSettled(sessionId).catch(() => undefined);
      client.startTurn({
        cid: sessionId,
        clientTurnId: newId(),
        question: input.question ?? '',
        model: context.model,
        ...(context.groupCode ? { groupCode: context.groupCode } : {}),
        ...(context.cap !== undefined ? { cap: context.cap } : {}),
        ...(context.modelFunc !== undefined ? { modelFunc: context.modelFunc } : {}),
        ...(context.compactSession ? { compactSession: true } : {}),
        ...(context.visualLevel ? { visualLevel: context.visualLevel } : {}),
        callbacks: callbacksFor(
          sessionId,
          assistantKey,
          client,
          { question: input.question ?? '', context, userKey },
          { refreshOnFirstDraft: true },
        ),
      });
      return true;
    },

    adoptRemoteTurn(sessionId) {
      const client = port();
      if (!client || client.isWatching(sessionId)) return;
      const messages = messagesOf(sessionId);
      let assistant = messages.find(
        (m) => m.role === 'assistant' && (m.status === 'pending' || m.status === 'streaming'),
      );
      if (!assistant) {
        assistant = {
          key: newId(),
          role: 'assistant',
          content: '',
          status: 'pending',
          timestamp: now(),
          sequence: nextSequence(messages, get().messageWindow[sessionId]),
        };
        setMessages(sessionId, [...messages, assistant]);
      }
      setBusy(sessionId, true);
      client.watchTurn(sessionId, callbacksFor(sessionId, assistant.key, client));
    },

    applyRemoteMessagePatch(sessionId, messageKey, patch) {
      const message = messagesOf(sessionId).find((m) => m.key === messageKey);
      if (!message || message.status === 'pending' || message.status === 'streaming') return;
      updateMessage(sessionId, messageKey, (m) => ({ ...m, ...draftFields(patch) }));
    },
  };
}
