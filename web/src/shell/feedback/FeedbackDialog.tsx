/**
 * The feedback dialog: the user's words, the kind and tags, and every attachment (the
 * conversation snapshot and each diagnostic) shown before sending, each removable.
 */
import { useEffect, useMemo, useRef, useState } from 'react';
import type { CrashScene } from '../../core/crash';
import { showToast } from '../../core/toast';
import { isApiError } from '../../model/service/client';
import { useServices } from '../../view/services/ServicesProvider';
import { Modal } from '../ui/Dialog';
import { useT } from '../ui/useT';
import type { FeedbackPrefill } from './opener';
import {
  BUG_TAGS,
  DESCRIPTION_MAX,
  DIAGNOSTIC_KEYS,
  FEEDBACK_KINDS,
  feedbackBody,
  feedbackEnvOver,
  hostDiagnostics,
  localDiagnostics,
  type BugTag,
  type DiagnosticKey,
  type Diagnostics,
  type FeedbackEnv,
  type FeedbackKind,
} from './report';
import { buildSnapshot, turnErrorLine, type FeedbackScope } from './snapshot';

const SCOPES: readonly FeedbackScope[] = ['turn', 'recent', 'session'];

export interface FeedbackDialogProps {
  open: boolean;
  onOpenChange(open: boolean): void;
  prefill?: FeedbackPrefill;
  onSubmitted?(): void;
  /** Where diagnostics come from and where the crash scene is marked reported. */
  env: FeedbackEnv;
  /** Sends the report (the service client's `submitFeedback`). */
  submit(body: Record<string, unknown>): Promise<unknown>;
}

function failureText(error: unknown, fallback: string): string {
  return isApiError(error) ? turnErrorLine({ code: error.code, message: error.message }) : fallback;
}

export function FeedbackDialog({ open, onOpenChange, prefill = {}, onSubmitted, env, submit }: FeedbackDialogProps) {
  const { t } = useT();
  const { rating, anchorKey } = prefill;
  const [kind, setKind] = useState<FeedbackKind>(rating === 'up' ? 'other' : 'bug');
  const [tags, setTags] = useState<BugTag[]>([]);
  const [description, setDescription] = useState('');
  const [contact, setContact] = useState('');
  const [scope, setScope] = useState<FeedbackScope>('turn');
  const [dropped, setDropped] = useState(false);
  const [preview, setPreview] = useState(false);
  const [removed, setRemoved] = useState<DiagnosticKey[]>([]);
  const [diagnostics, setDiagnostics] = useState<Diagnostics>({});
  const [crash, setCrash] = useState<CrashScene | null>(null);
  const [sending, setSending] = useState(false);
  const text = useRef<HTMLTextAreaElement>(null);
  const latest = useRef(prefill);
  latest.current = prefill;

  // Each opening starts afresh: kind from the rating, nothing removed, diagnostics gathered again.
  useEffect(() => {
    if (!open) return;
    const current = latest.current;
    setKind(current.rating === 'up' ? 'other' : 'bug');
    setTags([]);
    setScope('turn');
    setDropped(false);
    setPreview(false);
    setRemoved([]);
    const scene = 'crash' in current ? (current.crash ?? null) : env.lastCrashScene();
    setCrash(scene);
    setDiagnostics(localDiagnostics(env, current.errorDetail, scene));
    let live = true;
    void hostDiagnostics(env).then((found) => {
      if (live) setDiagnostics((known) => ({ ...known, ...found }));
    });
    text.current?.focus();
    return () => {
      live = false;
    };
  }, [open, rating, anchorKey, env]);

  const messages = prefill.messages;
  const snapshot = useMemo(() => buildSnapshot(messages ?? [], anchorKey, scope), [messages, anchorKey, scope]);
  const attached = snapshot && !dropped ? snapshot : null;
  const shown = DIAGNOSTIC_KEYS.filter((key) => diagnostics[key] && !removed.includes(key));
  const removedCount = DIAGNOSTIC_KEYS.filter((key) => diagnostics[key] && removed.includes(key)).length;
  const canSend = !sending && (!!attached || !!description.trim());

  if (!open) return null;

  const close = () => {
    if (!sending) onOpenChange(false);
  };

  const send = async () => {
    if (!attached && !description.trim()) {
      showToast('warn', t('feedback:needText'), { description: t('feedback:needTextHint') });
      return;
    }
    const kept: Diagnostics = {};
    for (const key of shown) kept[key] = diagnostics[key];
    setSending(true);
    try {
      await submit(
        feedbackBody({
          kind,
          description,
          contact,
          ...(rating ? { rating } : {}),
          tags,
          diagnostics: kept,
          snapshot: attached,
        }),
      );
    } catch (error) {
      setSending(false);
      showToast('danger', failureText(error, t('feedback:failed')));
      return;
    }
    setSending(false);
    if (crash && kept.crashScene) env.markCrashSceneReported(crash.atMs);
    showToast('ok', t('feedback:received'), { description: t('feedback:receivedHint') });
    setDescription('');
    setContact('');
    onSubmitted?.();
    onOpenChange(false);
  };

  const hint = t(`feedback:kind.${kind}.hint`);
  const placeholder =
    rating === 'up'
      ? t('feedback:placeholderUp')
      : t(attached ? 'feedback:placeholderOptional' : 'feedback:placeholderRequired', { hint });

  return (
    <Modal
      title={t(rating === 'up' ? 'feedback:titleUp' : 'feedback:title')}
      onClose={close}
      testId="feedback"
      width={520}
    >
      <div className="flex flex-col gap-3 text-sm">
        <div className="flex gap-2" role="radiogroup" aria-label={t('feedback:kindLabel')}>
          {FEEDBACK_KINDS.map((k) => (
            <button
              key={k}
              type="button"
              role="radio"
              aria-checked={kind === k}
              data-testid={`feedback-kind-${k}`}
              className={`qv-btn ${kind === k ? 'qv-btn-brand' : 'qv-btn-outline'}`}
              onClick={() => setKind(k)}
            >
              {t(`feedback:kind.${k}.label`)}
            </button>
          ))}
        </div>
        {kind === 'bug' && (
          <div className="flex flex-col gap-1">
            <span className="text-[var(--qv-muted)]">{t('feedback:tagPrompt')}</span>
            <div className="flex flex-wrap gap-1">
              {BUG_TAGS.map((tag) => (
                <button
                  key={tag}
                  type="button"
                  aria-pressed={tags.includes(tag)}
                  data-testid={`feedback-tag-${tag}`}
                  className={`qv-btn px-2 py-0.5 text-xs ${tags.includes(tag) ? 'qv-btn-brand' : 'qv-btn-ghost'}`}
                  onClick={() =>
                    setTags((list) => (list.includes(tag) ? list.filter((x) => x !== tag) : [...list, tag]))
                  }
                >
                  {t(`feedback:tag.${tag}`)}
                </button>
              ))}
            </div>
          </div>
        )}
        <div className="flex flex-col gap-1">
          <textarea
            ref={text}
            rows={4}
            value={description}
            placeholder={placeholder}
            aria-label={t('feedback:descriptionLabel')}
            data-testid="feedback-description"
            className="qv-input w-full rounded-md border border-[var(--qv-border)] bg-transparent px-2 py-1.5"
            onChange={(event) => setDescription(event.target.value.slice(0, DESCRIPTION_MAX))}
          />
          <span className="self-end text-xs text-[var(--qv-muted)]" data-testid="feedback-counter">
            {description.length}/{DESCRIPTION_MAX}
          </span>
        </div>
        <input
          value={contact}
          placeholder={t('feedback:contact')}
          aria-label={t('feedback:contact')}
          data-testid="feedback-contact"
          className="qv-input w-full rounded-md border border-[var(--qv-border)] bg-transparent px-2 py-1.5"
          onChange={(event) => setContact(event.target.value)}
        />
        <section className="rounded-md border border-[var(--qv-border)] p-2" data-testid="feedback-attachments">
          <div className="mb-1 flex justify-between text-xs text-[var(--qv-muted)]">
            <span>{t('feedback:attachments')}</span>
            <span>{!attached && shown.length === 0 ? t('feedback:allRemoved') : t('feedback:removeHint')}</span>
          </div>
          {snapshot && !dropped && (
            <div className="flex flex-col gap-1" data-testid="feedback-conversation">
              <div className="flex items-center gap-2">
                <span className="font-medium">{t('feedback:conversation')}</span>
                <select
                  value={scope}
                  aria-label={t('feedback:scopeLabel')}
                  data-testid="feedback-scope"
                  className="qv-input rounded border border-[var(--qv-border)] bg-transparent text-xs"
                  onChange={(event) => setScope(event.target.value as FeedbackScope)}
                >
                  {SCOPES.map((s) => (
                    <option key={s} value={s}>
                      {t(`feedback:scope.${s}`)}
                    </option>
                  ))}
                </select>
                <button
                  type="button"
                  className="qv-btn qv-btn-ghost px-2 py-0.5 text-xs ml-auto"
                  aria-label={t('feedback:remove')}
                  data-testid="feedback-drop-conversation"
                  onClick={() => setDropped(true)}
                >
                  ×
                </button>
              </div>
              <div className="text-xs text-[var(--qv-muted)]" data-testid="feedback-summary">
                {t('feedback:summary', { count: snapshot.messageCount, chars: snapshot.text.length })}{' '}
                <button
                  type="button"
                  className="underline"
                  data-testid="feedback-preview-toggle"
                  onClick={() => setPreview((p) => !p)}
                >
                  {t('feedback:preview')}
                </button>
              </div>
              {snapshot.redacted && (
                <div className="text-xs text-amber-600" data-testid="feedback-redacted">
                  {t('feedback:context.redacted')}
                </div>
              )}
              {snapshot.truncated && (
                <div className="text-xs text-amber-600" data-testid="feedback-truncated">
                  {t('feedback:truncated')}
                </div>
              )}
              {preview && (
                <pre
                  className="max-h-60 overflow-auto rounded bg-black/5 p-2 font-mono text-xs whitespace-pre-wrap dark:bg-white/5"
                  data-testid="feedback-preview"
                >
                  {snapshot.text}
                </pre>
              )}
            </div>
          )}
          {snapshot && dropped && (
            <div className="flex items-center gap-2 text-xs" data-testid="feedback-conversation-dropped">
              <span>{t('feedback:dropped')}</span>
              <button
                type="button"
                className="underline"
                data-testid="feedback-reattach"
                onClick={() => setDropped(false)}
              >
                {t('feedback:reattach')}
              </button>
            </div>
          )}
          <ul className="mt-1 flex flex-col gap-1">
            {shown.map((key) => (
              <li key={key} className="flex items-start gap-2 text-xs" data-testid={`feedback-diag-${key}`}>
                <span className="shrink-0 font-medium">{t(`feedback:diag.${key}`)}</span>
                <span className="line-clamp-2 min-w-0 flex-1 break-all font-mono" title={diagnostics[key]}>
                  {diagnostics[key]}
                </span>
                <button
                  type="button"
                  className="qv-btn qv-btn-ghost px-2 py-0.5 text-xs"
                  aria-label={t('feedback:remove')}
                  data-testid={`feedback-remove-${key}`}
                  onClick={() => setRemoved((list) => [...list, key])}
                >
                  ×
                </button>
              </li>
            ))}
          </ul>
          {shown.length === 0 && (
            <p className="text-xs text-[var(--qv-muted)]" data-testid="feedback-nothing-left">
              {t('feedback:nothingLeft')}
            </p>
          )}
          {removedCount > 0 && (
            <button
              type="button"
              className="mt-1 text-xs underline"
              data-testid="feedback-restore"
              onClick={() => setRemoved([])}
            >
              {t(removedCount === 1 ? 'feedback:restoreOne' : 'feedback:restoreAll', { count: removedCount })}
            </button>
          )}
        </section>
        <div className="flex justify-end gap-2">
          <button type="button" className="qv-btn qv-btn-ghost" disabled={sending} onClick={close}>
            {t('feedback:cancel')}
          </button>
          <button
            type="button"
            className="qv-btn qv-btn-brand"
            disabled={!canSend}
            data-testid="feedback-send"
            onClick={() => void send()}
          >
            {t(sending ? 'feedback:sending' : 'feedback:send')}
          </button>
        </div>
      </div>
    </Modal>
  );
}

/** The dialog over the page's services: the crash scene is the one the root's crash recovery keeps. */
export function PageFeedbackDialog(props: Omit<FeedbackDialogProps, 'env'>) {
  const { crashRecovery } = useServices();
  const env = useMemo(() => feedbackEnvOver(crashRecovery), [crashRecovery]);
  return <FeedbackDialog {...props} env={env} />;
}
