/**
 * Running one board action from the pane: its button with the run state, and the flow panel that
 * a click or a run request opens (parameter form, confirmation, failure card, service card).
 * Runs go to the board's action runs; unapproved actions send the user to the review.
 */
import { BoardIcon } from './boardIcons';
import { useEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent, type ReactNode } from 'react';
import { useBoardsRuntime } from './useBoards';
import type { BoardView } from '../../../boards/host';
import type { BoardAction } from '../../../boards/manifest';
import { maskSecretParams, needsConfirmation, validateActionParams, type BoardRun } from '../../../boards/runs';
import { displayBoardCommand } from '../../../boards/command';
import { showToast } from '../../../core/toast';
import {
  actionClick,
  actionRunLook,
  type ActionButtonState,
  type ActionButtonVariant,
  elapsedText,
  fieldKind,
  fieldValues,
  flowPlacement,
  paramProblemText,
  requestMark,
  rememberValues,
  rememberedValues,
  type FlowAnchor,
  type T,
} from './actionFlow';
import { requestBoardReview, showBoardRun } from './boardUiState';
import { BoardFixButton } from './BoardFixButton';
import type { BoardPaneServices } from './paneServices';
import { runStatusText } from './runModel';
import { HoldToRunButton } from './HoldToRunButton';
import { useIsPhone } from '../../hooks/useFormFactor';
import { dismissedRuns, dismissRunFailure } from './useBoards';

const BUTTON_LOOK: Record<ActionButtonVariant | 'dock', string> = {
  dock: 'qv-btn qv-btn-ghost inline-flex items-center gap-1.5 whitespace-nowrap text-xs',
  grid: 'qv-btn qv-btn-ghost inline-flex h-16 items-center justify-center gap-1.5 whitespace-nowrap text-sm',
  phone:
    'flex h-full min-w-0 flex-col items-center justify-center gap-0.5 rounded-lg px-1 text-[11px] hover:bg-[var(--qv-hover)] disabled:opacity-40',
  header:
    'inline-flex h-7 max-w-[220px] items-center gap-1.5 whitespace-nowrap rounded-full border border-[var(--qv-border)] px-2.5 text-xs hover:bg-[var(--qv-hover)] data-[state=failed]:border-[var(--qv-danger,#dc2626)]',
  glance:
    'inline-flex max-w-full items-center gap-1 whitespace-nowrap rounded-md border border-[var(--qv-border)] bg-[var(--qv-surface-2)] px-2 py-0.5 text-[11px] hover:bg-[var(--qv-hover)] data-[state=failed]:border-[var(--qv-danger,#dc2626)]',
};

export function BoardActionButton({
  view,
  action,
  now,
  t,
  onOpen,
  variant,
}: {
  view: BoardView;
  action: BoardAction;
  now: number;
  t: T;
  /** The button is handed along so the flow can open next to it. */
  onOpen(action: BoardAction, at?: Element): void;
  /** Without one, the look of the pane's action dock. */
  variant?: ActionButtonVariant | undefined;
}) {
  const approved = useBoardsRuntime().host.isItemApproved(view.board.key, 'action', action.id);
  const { state, face } = actionRunLook(view, action, {
    variant,
    approved,
    dismissed: dismissedRuns,
    now,
    failedText: t('flow.failed'),
  });
  const mark = <ActionStateMark action={action} state={state} />;
  const tooltip = approved
    ? [action.title, action.shortcut, action.kind === 'prompt' ? t('flow.usesCredits') : ''].filter(Boolean).join(' · ')
    : t('flow.needsReview', { action: action.title });
  return (
    <button
      type="button"
      className={`${BUTTON_LOOK[variant ?? 'dock']} ${approved ? '' : 'opacity-60'}`}
      data-state={state}
      data-variant={variant ?? 'dock'}
      data-board-action={action.id}
      data-testid="board-action-button"
      title={tooltip}
      disabled={face.disabled}
      onClick={(event) => onOpen(action, event.currentTarget)}
    >
      {mark}
      <span className={variant === 'phone' ? 'max-w-full truncate tabular-nums' : 'min-w-0 truncate'}>
        {face.label}
      </span>
      {face.trailing ? <span className="shrink-0 text-[var(--qv-muted)] tabular-nums">{face.trailing}</span> : null}
    </button>
  );
}

/**
 * The mark before an action's title: a spinner while a task runs, a green dot while a service runs,
 * a red dot for a failure waiting to be seen, a check just after a success, else the action's icon.
 */
export function ActionStateMark({
  action,
  state,
}: {
  action: Pick<BoardAction, 'kind' | 'danger' | 'icon'>;
  state: ActionButtonState;
}) {
  if (state === 'running')
    return action.kind === 'service' ? (
      <span
        aria-hidden
        data-mark="live"
        className="inline-block h-2 w-2 shrink-0 rounded-full bg-[var(--qv-ok,#16a34a)]"
      />
    ) : (
      <span aria-hidden data-mark="spinner" className="qv-spinner inline-block h-3 w-3 shrink-0" />
    );
  if (state === 'failed')
    return (
      <span
        aria-hidden
        data-mark="failed"
        className="inline-block h-2 w-2 shrink-0 rounded-full bg-[var(--qv-danger,#dc2626)]"
      />
    );
  if (state === 'done')
    return (
      <span aria-hidden data-mark="done">
        ✓
      </span>
    );
  return (
    <span
      aria-hidden
      data-mark="icon"
      className={
        action.danger ? 'text-[var(--qv-warn,#d97706)]' : action.kind === 'prompt' ? 'text-[var(--qv-brand)]' : ''
      }
    >
      <BoardIcon name={action.icon} fallback={action.kind === 'prompt' ? 'sparkles' : 'zap'} size={13} />
    </span>
  );
}

type Step =
  | { kind: 'none' }
  | { kind: 'params' }
  | { kind: 'confirm'; values: Record<string, string> }
  | { kind: 'failure'; run: BoardRun }
  | { kind: 'service'; run: BoardRun };

export interface FlowStart {
  /** A click runs the click rules; a request begins with its values. */
  origin: 'click' | 'request';
  preset?: Record<string, string>;
  page?: boolean;
}

export function BoardActionFlow({
  view,
  action,
  start,
  t,
  services,
  sessionId,
  onClose,
  anchor,
  area,
}: {
  view: BoardView;
  action: BoardAction;
  start: FlowStart;
  t: T;
  services: BoardPaneServices;
  sessionId: string | null;
  onClose(): void;
  /** Where it was opened from, in the coordinates of the body that holds the flow. */
  anchor?: FlowAnchor | undefined;
  /** That body's size when it opened. */
  area?: { width: number; height: number } | undefined;
}) {
  const [step, setStep] = useState<Step>({ kind: 'none' });
  const [fields, setFields] = useState<Record<string, string>>({});
  const [errors, setErrors] = useState<Record<string, string>>({});
  const [busy, setBusy] = useState(false);
  const [hadMemory, setHadMemory] = useState(false);
  const phone = useIsPhone();
  const boardKey = view.board.key;
  const runtime = useBoardsRuntime();
  const valueOf = (id: string) => view.sources[id]?.last?.value;

  const close = () => {
    setStep({ kind: 'none' });
    onClose();
  };

  const run = async (values: Record<string, string>, confirmed: boolean) => {
    if (!runtime) return close();
    setBusy(true);
    const answer = await runtime.runs.runBoardAction(
      boardKey,
      action.id,
      values,
      { by: 'user', ...(start.page ? { from: 'page' } : {}) },
      { confirmed },
    );
    setBusy(false);
    if (answer.status === 'needs-params') {
      const next = { ...answer.errors };
      for (const id of answer.missing) next[id] = t('flow.required');
      setErrors(next);
      setStep({ kind: 'params' });
      return;
    }
    if (answer.status === 'needs-confirm') {
      setStep({ kind: 'confirm', values });
      return;
    }
    if (answer.status === 'refused') {
      showToast('warn', t('flow.didNotRun', { action: action.title }), { description: answer.reason });
      return close();
    }
    rememberValues(boardKey, action.id, values);
    close();
  };

  const proceed = (values: Record<string, string>) => {
    if (needsConfirmation(action) || start.page) setStep({ kind: 'confirm', values });
    else void run(values, false);
  };

  const begin = (preset?: Record<string, string>): boolean => {
    if (!runtime?.host.isItemApproved(boardKey, 'action', action.id)) {
      showToast('warn', t('flow.needsReview', { action: action.title }));
      requestBoardReview(boardKey);
      return false;
    }
    const memory = rememberedValues(boardKey, action.id);
    setHadMemory(!!memory);
    const merged = { ...memory, ...preset };
    const checked = validateActionParams(action, merged, valueOf);
    setFields(fieldValues(action, merged));
    setErrors({});
    const problems = Object.keys(checked.problems).length > 0;
    if (action.params.length && (!preset || checked.missing.length || problems)) {
      const next: Record<string, string> = {};
      for (const [id, problem] of Object.entries(checked.problems)) next[id] = paramProblemText(t, problem);
      if (preset) for (const id of checked.missing) next[id] = t('flow.required');
      setErrors(next);
      setStep({ kind: 'params' });
      return true;
    }
    proceed(checked.values);
    return true;
  };

  const acknowledge = (failed: BoardRun) => {
    if (!dismissedRuns.has(failed.id)) dismissRunFailure(runtime.host, failed);
  };

  // Dismissing the flow (Escape, a press outside, the sheet's backdrop) closes it like "Close".
  const dismiss = () => {
    if (busy) return;
    if (step.kind === 'failure') acknowledge(step.run);
    close();
  };
  const dismissRef = useRef(dismiss);
  dismissRef.current = dismiss;
  const box = useRef<HTMLDivElement>(null);
  const open = step.kind !== 'none';
  useEffect(() => {
    if (!open) return undefined;
    const onDown = (event: Event) => {
      if (box.current && !box.current.contains(event.target as Node)) dismissRef.current();
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') dismissRef.current();
    };
    document.addEventListener('mousedown', onDown, true);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('mousedown', onDown, true);
      document.removeEventListener('keydown', onKey);
    };
  }, [open]);

  const started = useRef(false);
  useEffect(() => {
    if (started.current) return;
    started.current = true;
    if (start.origin === 'request') {
      if (!begin(start.preset)) onClose();
      return;
    }
    const outcome = actionClick(view, action, dismissedRuns);
    if (outcome.kind === 'service') setStep({ kind: 'service', run: outcome.run });
    else if (outcome.kind === 'failure') setStep({ kind: 'failure', run: outcome.run });
    else if (outcome.kind === 'details') {
      showBoardRun(boardKey, outcome.run.id);
      onClose();
    } else if (!begin()) onClose();
    // The flow starts once per mount.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const submitParams = () => {
    const checked = validateActionParams(action, fields, valueOf);
    const next: Record<string, string> = {};
    for (const id of checked.missing) next[id] = t('flow.required');
    for (const [id, problem] of Object.entries(checked.problems)) next[id] = paramProblemText(t, problem);
    setErrors(next);
    if (Object.keys(next).length) return;
    rememberValues(boardKey, action.id, fields);
    proceed(checked.values);
  };

  const onFormKey = (event: ReactKeyboardEvent) => {
    if (event.key === 'Enter' && (event.ctrlKey || event.metaKey)) {
      event.preventDefault();
      submitParams();
    }
  };

  if (step.kind === 'none') return null;
  const header = (
    <div className="mb-2 flex items-center gap-2 text-sm font-semibold">
      <BoardIcon name={action.icon} fallback={action.kind === 'prompt' ? 'sparkles' : 'zap'} size={14} />
      <span className="flex-1 truncate">{action.title}</span>
    </div>
  );
  const placement = flowPlacement({
    phone,
    failure: step.kind === 'failure',
    anchor: anchor ?? requestMark(),
    area: area ?? { width: 0, height: 0 },
  });
  const panel = (body: ReactNode, testId: string) =>
    placement.kind === 'sheet' ? (
      <div
        className="fixed inset-0 z-50 flex flex-col justify-end"
        data-testid="board-action-flow"
        data-step={step.kind}
        data-surface="sheet"
      >
        <div aria-hidden className="absolute inset-0 bg-black/30" data-testid="board-flow-backdrop" />
        <div
          ref={box}
          className="board-sheet relative max-h-[85vh] overflow-auto rounded-t-xl border-t border-[var(--qv-border)] bg-[var(--qv-surface)] p-4 pb-[max(1rem,env(safe-area-inset-bottom))] shadow-lg"
          role="dialog"
          aria-modal="true"
          aria-label={action.title}
          data-testid={testId}
        >
          <div aria-hidden className="mx-auto mb-3 h-1 w-10 rounded-full bg-[var(--qv-border)]" />
          {body}
        </div>
      </div>
    ) : (
      <div
        className="board-popover-host absolute z-20"
        style={{
          left: placement.left,
          width: placement.width,
          ...('top' in placement ? { top: placement.top } : { bottom: placement.bottom }),
        }}
        data-testid="board-action-flow"
        data-step={step.kind}
        data-surface="popover"
      >
        <div
          ref={box}
          className="board-popover max-h-[70vh] overflow-auto rounded-lg border border-[var(--qv-border)] bg-[var(--qv-surface)] p-3 shadow-lg"
          role="dialog"
          aria-label={action.title}
          data-testid={testId}
        >
          {body}
        </div>
      </div>
    );

  if (step.kind === 'params')
    return panel(
      <div onKeyDown={onFormKey}>
        {header}
        {hadMemory ? <p className="mb-2 text-xs text-[var(--qv-muted)]">{t('flow.lastValues')}</p> : null}
        {action.params.map((param) => {
          const { kind, options } = fieldKind(action, param.id, view);
          const value = fields[param.id] ?? '';
          const set = (next: string) => setFields((f) => ({ ...f, [param.id]: next }));
          const required = param.required && param.default === undefined && param.type !== 'toggle';
          const id = `board-param-${param.id}`;
          return (
            <div key={param.id} className="mb-2 text-xs">
              <label htmlFor={id} className="mb-1 block font-medium">
                {param.label}
                {required ? <span className="ml-1 text-[var(--qv-muted)]">{t('flow.required')}</span> : null}
              </label>
              {kind === 'segmented' ? (
                <div role="radiogroup" id={id} className="flex gap-1">
                  {options.map((o) => (
                    <button
                      key={o}
                      type="button"
                      role="radio"
                      aria-checked={value === o}
                      className={`qv-btn ${value === o ? 'qv-btn-brand' : 'qv-btn-ghost'} text-xs`}
                      onClick={() => set(o)}
                    >
                      {o}
                    </button>
                  ))}
                </div>
              ) : kind === 'list' ? (
                <select id={id} className="qv-input w-full" value={value} onChange={(e) => set(e.target.value)}>
                  <option value="">{options.length ? t('flow.choose') : t('flow.problem.noOptions')}</option>
                  {options.map((o) => (
                    <option key={o} value={o}>
                      {o}
                    </option>
                  ))}
                </select>
              ) : kind === 'toggle' ? (
                <input
                  id={id}
                  type="checkbox"
                  role="switch"
                  checked={value === 'true'}
                  onChange={(e) => set(e.target.checked ? 'true' : 'false')}
                />
              ) : (
                <input
                  id={id}
                  className="qv-input w-full"
                  type={kind === 'password' ? 'password' : kind === 'number' ? 'number' : 'text'}
                  autoComplete="off"
                  placeholder={param.placeholder}
                  value={value}
                  onChange={(e) => set(e.target.value)}
                />
              )}
              {errors[param.id] ? (
                <p className="mt-0.5 text-[var(--qv-danger)]" data-testid="board-param-error">
                  {errors[param.id]}
                </p>
              ) : null}
            </div>
          );
        })}
        <div className="mt-3 flex justify-end gap-2">
          <button type="button" className="qv-btn qv-btn-ghost" onClick={close}>
            {t('flow.cancel')}
          </button>
          <button
            type="button"
            className="qv-btn qv-btn-brand"
            data-testid="board-flow-submit"
            disabled={busy}
            title="mod+Enter"
            onClick={submitParams}
          >
            {needsConfirmation(action) || start.page ? t('flow.next') : t('flow.run')}
          </button>
        </div>
      </div>,
      'board-flow-params',
    );

  if (step.kind === 'confirm') {
    const preview = action.command
      ? displayBoardCommand(action.command, maskSecretParams(action, step.values))
      : (action.url ?? action.prompt ?? '');
    return panel(
      <div>
        {header}
        <p className="mb-2 text-xs text-[var(--qv-muted)]">{view.board.manifest.title}</p>
        {action.danger ? (
          <p className="mb-2 text-xs font-semibold text-[var(--qv-danger)]">{t('flow.dangerNote')}</p>
        ) : null}
        <pre className="mb-3 overflow-auto rounded bg-[var(--qv-surface-2)] p-2 text-xs">{preview}</pre>
        {phone && action.danger ? (
          <HoldToRunButton
            label={t('flow.hold')}
            hint={t('flow.holdHint')}
            busy={busy}
            onConfirm={() => void run(step.values, true)}
          />
        ) : null}
        <div className="mt-2 flex justify-end gap-2">
          <button type="button" className="qv-btn qv-btn-ghost" onClick={close}>
            {t('flow.cancel')}
          </button>
          {phone && action.danger ? null : (
            <button
              type="button"
              autoFocus
              className={`qv-btn ${action.danger ? 'qv-btn-danger' : 'qv-btn-brand'}`}
              data-testid="board-flow-run"
              disabled={busy}
              onClick={() => void run(step.values, true)}
            >
              {t('flow.run')}
            </button>
          )}
        </div>
      </div>,
      'board-flow-confirm',
    );
  }

  if (step.kind === 'failure') {
    const failed = step.run;
    return panel(
      <div>
        <div className="mb-1 flex items-center gap-2 text-sm font-semibold">
          <span aria-hidden className="text-[var(--qv-danger)]">
            ✕
          </span>
          <span className="flex-1 truncate">{failed.title}</span>
        </div>
        <p className="mb-2 text-xs text-[var(--qv-muted)]">
          {runStatusText(failed, Date.now(), (k, p) => t(`runView.${k}`, p))}
        </p>
        {failed.errorLine || failed.note ? (
          <pre className="mb-2 max-h-24 overflow-auto whitespace-pre-wrap rounded bg-[var(--qv-surface-2)] p-2 text-xs">
            {failed.errorLine ?? failed.note}
          </pre>
        ) : null}
        <div className="flex flex-wrap justify-end gap-2">
          <button
            type="button"
            className="qv-btn qv-btn-ghost"
            onClick={() => {
              acknowledge(failed);
              close();
            }}
          >
            {t('flow.close')}
          </button>
          <button
            type="button"
            className="qv-btn qv-btn-ghost"
            onClick={() => {
              close();
              showBoardRun(boardKey, failed.id);
            }}
          >
            {t('flow.viewDetails')}
          </button>
          {failed.status !== 'skipped' ? (
            <button
              type="button"
              className="qv-btn qv-btn-ghost"
              data-testid="board-flow-retry"
              onClick={() => {
                acknowledge(failed);
                if (!begin(failed.params)) close();
              }}
            >
              {t('flow.retry')}
            </button>
          ) : null}
          <BoardFixButton
            view={view}
            run={failed}
            sessionId={sessionId}
            t={t}
            onStart={() => acknowledge(failed)}
            onDone={close}
            menuInline
          />
        </div>
      </div>,
      'board-flow-failure',
    );
  }

  const live = runtime?.runs.liveOf(step.run.id);
  return panel(
    <div>
      <div className="mb-1 flex items-center gap-2 text-sm font-semibold">
        <span aria-hidden className="inline-block h-2 w-2 rounded-full bg-[var(--qv-ok,#16a34a)]" />
        <span className="flex-1 truncate">{step.run.title}</span>
        <span className="text-xs text-[var(--qv-muted)]">{elapsedText(Date.now() - step.run.startedAt)}</span>
      </div>
      {live?.line ? <pre className="mb-2 truncate text-xs">{live.line}</pre> : null}
      <div className="flex flex-wrap justify-end gap-2">
        {live?.url ? (
          <button
            type="button"
            className="qv-btn qv-btn-ghost"
            onClick={() => {
              services.openUrl(live.url!);
              close();
            }}
          >
            {live.url.replace(/^https?:\/\//i, '')}
          </button>
        ) : null}
        <button
          type="button"
          className="qv-btn qv-btn-danger"
          onClick={() => void runtime?.runs.cancel(step.run.id).finally(close)}
        >
          {t('flow.stop')}
        </button>
      </div>
    </div>,
    'board-flow-service',
  );
}
