/**
 * What a turn that ended before its answer (stopped, failed upstream, out of steps, cut off by an
 * exit) offers under its message: pick it up where it stopped, ask for a final text-only answer
 * from what is there, or summarize the turn's work to free up room and then go on. The chat store
 * runs the resume here or, while this computer controls another one, on that computer.
 */
import { useCallback, useSyncExternalStore } from 'react';
import { isResumableMessage, type ResumeMode } from '../../agent/loop/resume';
import type { DraftProcess } from '../../agent/turn/records';
import { type SessionMessage } from '../services';
import { useShellServices } from '../useShellServices';
import { showToast } from '../ui/toast';
import { useT } from '../ui/useT';

/** Resumes a conversation's last turn in a mode, with the model the user has picked now. */
export function useResumeTurn(sessionId: string): (mode: ResumeMode) => void {
  const { chat, models } = useShellServices();
  const { t } = useT();
  return useCallback(
    (mode: ResumeMode) => {
      const choice = models.current();
      if (!choice) {
        showToast('warn', t('shell:composer.noModel'));
        return;
      }
      void (async () => {
        const context = await chat.buildSendContext(choice, sessionId);
        const before = chat.store.getState().bySession[sessionId]?.at(-1);
        const ok = await chat.store.getState().continueRun(sessionId, context, mode);
        // A resume that ran and failed shows in the answer; one that was refused left it as it was.
        const state = chat.store.getState();
        if (!ok && !state.busy[sessionId] && state.bySession[sessionId]?.at(-1) === before)
          showToast('warn', t('shell:chat.resume.unavailable'));
      })().catch((error: unknown) => console.warn('turn not resumed', error));
    },
    [chat, models, sessionId, t],
  );
}

const MODES: { mode: ResumeMode; label: string; tip: string; testId: string }[] = [
  {
    mode: 'continue',
    label: 'shell:chat.resume.continue',
    tip: 'shell:chat.resume.continueTip',
    testId: 'turn-continue',
  },
  { mode: 'wrapUp', label: 'shell:chat.resume.wrapUp', tip: 'shell:chat.resume.wrapUpTip', testId: 'turn-wrap-up' },
  { mode: 'compact', label: 'shell:chat.resume.compact', tip: 'shell:chat.resume.compactTip', testId: 'turn-compact' },
];

/**
 * The three ways on from a turn that can be resumed; nothing while the conversation runs, and
 * nothing under a compaction of the history, which is asked for again with "/compact".
 */
export function TurnResumeActions({ sessionId, message }: { sessionId: string; message: SessionMessage }) {
  const { t } = useT();
  const { chat } = useShellServices();
  const busy = useSyncExternalStore(chat.store.subscribe, () => !!chat.store.getState().busy[sessionId]);
  const resume = useResumeTurn(sessionId);
  const process = message.process as DraftProcess | undefined;
  if (busy || message.role !== 'assistant' || process?.compactCommand || !isResumableMessage({ ...message, process }))
    return null;
  return (
    <div className="mt-1 flex flex-wrap gap-1.5" data-testid="turn-resume">
      {MODES.map(({ mode, label, tip, testId }) => (
        <button
          key={mode}
          type="button"
          className={mode === 'continue' ? 'qv-btn qv-btn-brand' : 'qv-btn qv-btn-outline'}
          title={t(tip)}
          data-testid={testId}
          onClick={() => resume(mode)}
        >
          {t(label)}
        </button>
      ))}
    </div>
  );
}
