/** Running one turn through the run manager and the turn engine, and writing its final records. */
import { t } from '../../core/i18n/i18n';
import { withLimits, type AssistantDraft, type TurnError } from '../turn';
import { maskSecrets } from '../callSecrets';
import { type SessionMessage, messageOf, storedRecordOf } from './chatState';
import type { ChatKit } from './chatKit';
import type { RunContext } from './chatDrafts';
import { historyLoader } from './chatHistory';
import type { CancelReason } from './runManager';
import type { TurnApi, TurnOutcome, TurnRequest } from './turnEngine';

export interface TurnRunnerParts {
  applyDraft: (sessionId: string, run: RunContext, draft: AssistantDraft) => void;
  historyFor: ReturnType<typeof historyLoader>;
  flushQueueOf: (sessionId: string) => boolean;
}

export type TurnRunner = ReturnType<typeof turnRunner>;

export function turnRunner(kit: ChatKit, parts: TurnRunnerParts) {
  const {
    deps,
    get,
    runManager,
    runTurn,
    now,
    throttleMs,
    conversations,
    pending,
    stopRequestedAt,
    outcomes,
    activeRuns,
    messagesOf,
    setMessages,
    setBusy,
  } = kit;
  const { applyDraft, historyFor, flushQueueOf } = parts;

  async function runAndPersist(run: RunContext): Promise<boolean> {
    const { sessionId, context } = run;
    deps.questions?.dropRestored?.(sessionId);
    const history = await historyFor(sessionId, run);

    // Streaming updates reach the state at most every `throttleMs`; others at once.
    let held: AssistantDraft | null = null;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let first = true;
    const flushThrottle = () => {
      if (timer !== undefined) clearTimeout(timer);
      timer = undefined;
      if (held) {
        const draft = held;
        held = null;
        applyDraft(sessionId, run, draft);
      }
    };
    const onUpdate = (draft: AssistantDraft) => {
      if (first || draft.status !== 'streaming') {
        first = false;
        held = null;
        if (timer !== undefined) clearTimeout(timer);
        timer = undefined;
        applyDraft(sessionId, run, draft);
        return;
      }
      held = draft;
      if (timer === undefined) timer = setTimeout(flushThrottle, throttleMs);
    };
    activeRuns.set(sessionId, { sessionId, assistantKey: run.assistantKey, flushThrottle, exiting: false });

    const local = get().localRuntime[sessionId] || !!context.localRuntime;
    let cancelReason: CancelReason | undefined;
    let outcome: TurnOutcome | undefined;
    let failure: unknown;
    try {
      outcome = await runManager.start(
        sessionId,
        (signal) => {
          signal.addEventListener('abort', () => {
            if (signal.reason === 'app-exit') {
              // What streamed before the exit is the last checkpoint; what the cancel produces is not kept.
              flushThrottle();
              run.exiting = true;
              const active = activeRuns.get(sessionId);
              if (active) active.exiting = true;
            }
          });
          const request: TurnRequest = {
            api: deps.api?.() ?? unavailableApi,
            sessionId,
            messageKey: run.assistantKey,
            settings: withLimits(context, deps.settings?.() ?? {}),
            question: run.question,
            images: run.images,
            ...(run.rawContent !== undefined ? { rawContent: run.rawContent } : {}),
            history: history.entries,
            recentContext: history.recent,
            ...(run.resume ? { resume: run.resume } : {}),
            preferChannel: local ? 'local' : 'auto',
            ...(deps.resolveCap ? { resolveCap: (s?: AbortSignal) => deps.resolveCap!(context, s) } : {}),
            ...(deps.localAgent ? { localAgent: deps.localAgent } : {}),
            onUpdate,
            onUserContent: (content) => {
              const messages = messagesOf(sessionId).map((m) => (m.key === run.user.key ? { ...m, content } : m));
              setMessages(sessionId, messages);
              const user = messages.find((m) => m.key === run.user.key);
              if (user)
                conversations.trackWrites(
                  sessionId,
                  conversations.putMessage(sessionId, storedRecordOf(user), run.sequence - 1).catch(() => undefined),
                );
            },
            ...(deps.onUnauthorized ? { onUnauthorized: deps.onUnauthorized } : {}),
            ...(deps.onNeedWorkspace && !context.unattended
              ? { onNeedWorkspace: () => deps.onNeedWorkspace!(sessionId) }
              : {}),
            signal,
          };
          return runTurn(request);
        },
        {
          onSettled: (_value, _error, reason) => {
            cancelReason = reason;
          },
        },
      );
    } catch (error) {
      failure = error;
    }

    flushThrottle();
    run.settled = true;
    const exiting = cancelReason === 'app-exit';
    const final = messagesOf(sessionId).find((m) => m.key === run.assistantKey);
    const stopped = cancelReason === 'user';
    const failed = !stopped && (!!failure || final?.status === 'error' || (outcome ? !outcome.ok : true));
    const ok = !failed;
    outcomes.set(sessionId, {
      ok: !failed && !stopped,
      ...(final?.error?.message ? { error: final.error.message } : failure ? { error: messageOf(failure) } : {}),
    });
    const completedAt = now();
    let finalWrite: Promise<void> = Promise.resolve();

    if (!exiting) {
      activeRuns.delete(sessionId);
      const status = stopped ? 'stopped' : failed ? 'failed' : 'done';
      if (final) {
        let message = final;
        if (failure && final.status !== 'error') {
          message = { ...final, status: 'error', error: turnErrorOf(messageOf(failure), run) };
          setMessages(
            sessionId,
            messagesOf(sessionId).map((m) => (m.key === final.key ? message : m)),
          );
        }
        finalWrite = writeFinalRecord(
          sessionId,
          run,
          message,
          status,
          outcome,
          completedAt,
          failed ? undefined : history.firstSequence,
        );
        conversations.trackWrites(sessionId, finalWrite);
      }
      deps.telemetry?.('chat.turn_end', {
        outcome: stopped ? 'stopped' : failed ? 'failed' : 'ok',
        duration_ms: completedAt - run.startedAt,
        route: outcome?.route ?? 'unknown',
        model: context.model || 'unknown',
        unattended: !!context.unattended,
        has_image: run.images.length > 0,
      });
      const autoCompaction = context.compactSession?.trigger === 'auto';
      if (!stopped && !autoCompaction) {
        const code = final?.error?.code;
        const kind = failed && code === -14 ? 'credits.exhausted' : failed ? 'turn.error' : 'turn.done';
        deps.notifyTurnEnd?.({
          kind,
          title: run.question,
          ...(kind === 'turn.error' && final?.error?.message ? { message: final.error.message } : {}),
          target: { sessionId },
          origin: { remoteInitiated: !!context.unattended },
          run: { route: outcome?.route ?? 'unknown', durationMs: completedAt - run.startedAt },
        });
      }
      if (deps.afterTurn) setTimeout(() => deps.afterTurn?.(), deps.afterTurnDelayMs ?? 800);
      if (stopped) {
        const stopAt = stopRequestedAt.get(sessionId);
        stopRequestedAt.delete(sessionId);
        const settledAt = now();
        await finalWrite;
        deps.telemetry?.('chat.stop', {
          to_settled_ms: stopAt !== undefined ? settledAt - stopAt : 0,
          to_persisted_ms: stopAt !== undefined ? now() - stopAt : 0,
          remote: false,
        });
      }
      try {
        context.onTurnSettled?.(!failed);
      } catch {
        // the caller's callback cannot change the turn
      }
      await finalWrite;
    }

    // Always, once.
    setBusy(sessionId, false);
    if (!exiting) {
      pending.notesToQueue(sessionId);
      if (pending.hasQueued(sessionId)) {
        if (stopped || failed) pending.setPaused(sessionId, true);
        else if (context.compactSession?.trigger !== 'auto') flushQueueOf(sessionId);
      }
    }
    return ok;
  }

  /** The one place where a turn's final records are made: the run's end state and its transcript. */
  function writeFinalRecord(
    sessionId: string,
    run: RunContext,
    message: SessionMessage,
    status: string,
    outcome: TurnOutcome | undefined,
    completedAt: number,
    transcriptFrom: number | undefined,
  ): Promise<void> {
    return (async () => {
      await conversations.finishRun({
        sessionId,
        assistantMessage: storedRecordOf(message),
        runId: run.runId,
        sequence: run.sequence,
        runStatus: status,
        route: outcome?.route === 'local' ? 'local' : 'server',
        startedAt: run.startedAt,
        completedAt,
      });
      if (outcome?.transcript?.length && status !== 'failed') {
        await conversations.putTranscript(sessionId, run.assistantKey, maskSecrets(outcome.transcript));
        if (transcriptFrom !== undefined) await conversations.pruneTranscripts(sessionId, transcriptFrom);
      }
    })().catch((error: unknown) => deps.recordError?.('Conversation', messageOf(error)));
  }

  function turnErrorOf(message: string, run: RunContext): TurnError {
    return {
      code: -1,
      message: message || t('system:turnError.unknown'),
      traceId: '',
      statusCode: 0,
      model: run.context.model,
      responseTime: now() - run.startedAt,
    };
  }

  return { runAndPersist };
}

const unavailableApi: TurnApi = {
  chat: () => Promise.reject(new Error('the service client is not available')),
  agent: () => Promise.reject(new Error('the service client is not available')),
  websearchExtract: () => Promise.reject(new Error('the service client is not available')),
  websearchFetch: () => Promise.reject(new Error('the service client is not available')),
};
