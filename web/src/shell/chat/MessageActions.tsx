/**
 * What the user does to finished messages: asks the last question again, deletes a question with
 * its answer, or rewinds the conversation to a question (its files put back as they were).
 */
import { useState, useSyncExternalStore, type ReactNode } from 'react';
import { RefreshCw, RotateCcw, Trash2 } from 'lucide-react';
import { describeRewind } from '../../agent/changes/baselines';
import { setPendingDraft } from '../scaffold/pendingComposer';
import { type ChatServices } from '../services';
import { useShellServices } from '../useShellServices';
import { ConfirmDialog } from '../ui/Dialog';
import { showToast } from '../ui/toast';
import { useT } from '../ui/useT';

/** Whether the conversation's turn runs now: a running conversation offers none of these. */
export function useSessionBusy(sessionId: string): boolean {
  const { chat } = useShellServices();
  return useSyncExternalStore(chat.store.subscribe, () => !!chat.store.getState().busy[sessionId]);
}

const NOTHING_REWOUND = { restored: [], deleted: [], failed: [], planned: 0 };

/** The files' part of a rewind as the summary reads it; anything else counts as no files. */
function rewindSummary(value: unknown): Parameters<typeof describeRewind>[1] {
  if (!value || typeof value !== 'object') return NOTHING_REWOUND;
  const v = value as Record<string, unknown>;
  const list = (x: unknown) => (Array.isArray(x) ? x : []);
  return {
    restored: list(v.restored) as string[],
    deleted: list(v.deleted) as string[],
    failed: list(v.failed) as { path: string; reason: string }[],
    planned: typeof v.planned === 'number' ? v.planned : 0,
  };
}

function errorMessage(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** Removes the question and everything after it, puts the question back in the composer, reports the files. */
export async function rewindConversation(chat: ChatServices, sessionId: string, userKey: string): Promise<void> {
  const store = chat.store.getState();
  if (!store.rewindTo) return;
  const rewound = await store.rewindTo(sessionId, userKey);
  setPendingDraft(rewound.question);
  const files = await rewound.settled;
  const summary = rewindSummary(files);
  showToast(summary.failed.length ? 'warn' : 'ok', describeRewind(rewound.removed, summary), { key: 'chat-rewind' });
}

function ActionButton({
  label,
  testId,
  onClick,
  children,
}: {
  label: string;
  testId: string;
  onClick: () => void;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      className="qv-btn qv-btn-ghost px-1.5"
      aria-label={label}
      title={label}
      data-testid={testId}
      onClick={onClick}
    >
      {children}
    </button>
  );
}

/** Rewind to a question: shown on the question itself. */
export function RewindAction({ sessionId, messageKey }: { sessionId: string; messageKey: string }) {
  const { t } = useT();
  const { chat } = useShellServices();
  const busy = useSessionBusy(sessionId);
  const [asking, setAsking] = useState(false);
  if (busy || !chat.store.getState().rewindTo) return null;
  const rewind = () => {
    setAsking(false);
    rewindConversation(chat, sessionId, messageKey).catch((error: unknown) =>
      showToast('danger', t('shell:messageActions.rewindFailed'), { description: errorMessage(error) }),
    );
  };
  return (
    <>
      <ActionButton label={t('shell:messageActions.rewind')} testId="message-rewind" onClick={() => setAsking(true)}>
        <RotateCcw size={14} aria-hidden />
      </ActionButton>
      {asking && (
        <ConfirmDialog
          title={t('shell:messageActions.rewindTitle')}
          description={t('shell:messageActions.rewindBody')}
          confirmLabel={t('shell:messageActions.rewindConfirm')}
          cancelLabel={t('shell:messageActions.cancel')}
          danger
          testId="rewind-dialog"
          onConfirm={rewind}
          onClose={() => setAsking(false)}
        />
      )}
    </>
  );
}

/** Regenerate (the conversation's last answer only) and delete, under a finished answer. */
export function AnswerActions({
  sessionId,
  messageKey,
  last,
}: {
  sessionId: string;
  messageKey: string;
  last: boolean;
}) {
  const { t } = useT();
  const { chat, models } = useShellServices();
  const busy = useSessionBusy(sessionId);
  const [asking, setAsking] = useState(false);
  if (busy) return null;
  const store = chat.store.getState();
  const regenerate = () => {
    const choice = models.current();
    if (!choice) {
      showToast('warn', t('shell:composer.noModel'));
      return;
    }
    void (async () => {
      const context = await chat.buildSendContext(choice, sessionId);
      const answer = await chat.store.getState().regenerate(sessionId, context);
      if (answer === 'remote-images') showToast('warn', t('shell:messageActions.remoteImages'));
    })().catch((error: unknown) =>
      showToast('danger', t('shell:messageActions.regenerateFailed'), { description: errorMessage(error) }),
    );
  };
  const remove = () => {
    setAsking(false);
    store
      .removePair?.(sessionId, messageKey)
      .catch((error: unknown) =>
        showToast('danger', t('shell:messageActions.removeFailed'), { description: errorMessage(error) }),
      );
  };
  return (
    <>
      {last && (
        <ActionButton label={t('shell:messageActions.regenerate')} testId="message-regenerate" onClick={regenerate}>
          <RefreshCw size={14} aria-hidden />
        </ActionButton>
      )}
      {store.removePair && (
        <ActionButton label={t('shell:messageActions.remove')} testId="message-remove" onClick={() => setAsking(true)}>
          <Trash2 size={14} aria-hidden />
        </ActionButton>
      )}
      {asking && (
        <ConfirmDialog
          title={t('shell:messageActions.removeTitle')}
          description={t('shell:messageActions.removeBody')}
          confirmLabel={t('shell:messageActions.removeConfirm')}
          cancelLabel={t('shell:messageActions.cancel')}
          danger
          testId="remove-pair-dialog"
          onConfirm={remove}
          onClose={() => setAsking(false)}
        />
      )}
    </>
  );
}
