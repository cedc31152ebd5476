/** The hook editor (new or edit): the form, its live checks and the save through the page's model. */
import { useState, type ReactNode } from 'react';
import { validateMatcher } from '../../agent/hooks/hookMatch';
import { HOOK_EVENTS, type HookAction, type HookEventName } from '../../agent/hooks/hookTypes';
import { Modal } from '../ui/Dialog';
import { useT } from '../ui/useT';
import {
  defaultTimeoutSeconds,
  hasCondition,
  hasLoopLimit,
  matcherHintKey,
  validateHookForm,
  type HookForm,
} from './hookEditorModel';

const ACTIONS: readonly HookAction[] = ['notify', 'append_log', 'deny', 'ask', 'inject_context'];
const TYPES = ['command', 'builtin', 'prompt'] as const;

const input = 'w-full rounded border border-[var(--qv-border)] bg-transparent px-2 py-1 text-sm';

function Field({ label, hint, children }: { label: string; hint?: ReactNode; children: ReactNode }) {
  return (
    <label className="block space-y-1 text-sm">
      <span className="font-medium">{label}</span>
      {children}
      {hint && <span className="block text-xs text-[var(--qv-muted)]">{hint}</span>}
    </label>
  );
}

export function HookEditor({
  initial,
  editingName,
  hasWorkspace,
  onSave,
  onClose,
}: {
  initial: HookForm;
  /** The display name of the hook being edited; absent for a new hook. */
  editingName?: string;
  hasWorkspace: boolean;
  /** Writes the hook; a rejection's text is shown under the form. */
  onSave: (form: HookForm) => Promise<void>;
  onClose: () => void;
}) {
  const { t } = useT();
  const [form, setForm] = useState(initial);
  const [problem, setProblem] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const editing = editingName !== undefined;
  const set = <K extends keyof HookForm>(key: K, value: HookForm[K]) => setForm((f) => ({ ...f, [key]: value }));
  const matcherProblem = form.matcher.trim() ? validateMatcher(form.matcher.trim()) : undefined;

  const save = () => {
    const invalid = validateHookForm(form, hasWorkspace);
    if (invalid) {
      setProblem(t(`hooks:editor.error.${invalid.key}`, invalid.values));
      return;
    }
    setProblem(null);
    setSaving(true);
    onSave(form).then(
      () => setSaving(false),
      (error: unknown) => {
        setSaving(false);
        setProblem(error instanceof Error ? error.message : String(error));
      },
    );
  };

  return (
    <Modal
      title={editing ? t('hooks:editor.editTitle', { name: editingName }) : t('hooks:editor.newTitle')}
      onClose={onClose}
      testId="hook-editor"
      width={640}
    >
      <div className="max-h-[70vh] space-y-3 overflow-y-auto pr-1">
        <Field label={t('hooks:editor.event')} hint={t(`hooks:event.${form.event}`)}>
          <select
            className={input}
            value={form.event}
            data-testid="hook-editor-event"
            onChange={(e) => set('event', e.target.value as HookEventName)}
          >
            {HOOK_EVENTS.map((event) => (
              <option key={event} value={event}>
                {event}
              </option>
            ))}
          </select>
        </Field>

        <Field label={t('hooks:editor.source')}>
          {editing ? (
            <span className="block text-sm" data-testid="hook-editor-source-fixed">
              {form.source === 'project' ? t('hooks:editor.sourceProjectFixed') : t('hooks:editor.sourceLocalFixed')}
            </span>
          ) : (
            <select
              className={input}
              value={form.source}
              data-testid="hook-editor-source"
              onChange={(e) => set('source', e.target.value === 'project' ? 'project' : 'user')}
            >
              <option value="user">{t('hooks:badge.local')}</option>
              <option value="project" disabled={!hasWorkspace}>
                {t('hooks:badge.project')}
              </option>
            </select>
          )}
        </Field>

        <Field label={t('hooks:editor.name')}>
          <input
            className={input}
            value={form.name}
            data-testid="hook-editor-name"
            onChange={(e) => set('name', e.target.value)}
          />
        </Field>

        <Field
          label={t('hooks:editor.matcher')}
          hint={
            matcherProblem ? (
              <span className="text-red-500">{t('hooks:editor.error.matcher', { problem: matcherProblem })}</span>
            ) : (
              t(`hooks:editor.matcherHint.${matcherHintKey(form.event)}`)
            )
          }
        >
          <input
            className={`${input} font-mono`}
            value={form.matcher}
            data-testid="hook-editor-matcher"
            onChange={(e) => set('matcher', e.target.value)}
          />
        </Field>

        {hasCondition(form.event) && (
          <Field label={t('hooks:editor.condition')}>
            <input
              className={`${input} font-mono`}
              value={form.condition}
              placeholder="run_shell(git *)"
              data-testid="hook-editor-if"
              onChange={(e) => set('condition', e.target.value)}
            />
          </Field>
        )}

        <Field label={t('hooks:editor.type')}>
          <select
            className={input}
            value={form.type}
            data-testid="hook-editor-type"
            onChange={(e) => set('type', e.target.value as HookForm['type'])}
          >
            {TYPES.map((type) => (
              <option key={type} value={type}>
                {t(`hooks:editor.typeOption.${type}`)}
              </option>
            ))}
          </select>
        </Field>

        {form.type === 'command' && (
          <>
            <Field label={t('hooks:editor.command')}>
              <textarea
                className={`${input} font-mono`}
                rows={2}
                value={form.command}
                data-testid="hook-editor-command"
                onChange={(e) => set('command', e.target.value)}
              />
            </Field>
            <Field label={t('hooks:editor.commandWindows')}>
              <textarea
                className={`${input} font-mono`}
                rows={2}
                value={form.commandWindows}
                onChange={(e) => set('commandWindows', e.target.value)}
              />
            </Field>
          </>
        )}

        {form.type === 'prompt' && (
          <>
            <Field label={t('hooks:editor.prompt')}>
              <textarea
                className={input}
                rows={3}
                value={form.prompt}
                data-testid="hook-editor-prompt"
                onChange={(e) => set('prompt', e.target.value)}
              />
            </Field>
            <Field label={t('hooks:editor.model')}>
              <input className={input} value={form.model} onChange={(e) => set('model', e.target.value)} />
            </Field>
            <p className="text-xs text-amber-600">{t('hooks:editor.promptCost')}</p>
          </>
        )}

        {form.type === 'builtin' && (
          <>
            <Field label={t('hooks:editor.action')}>
              <select
                className={input}
                value={form.action}
                data-testid="hook-editor-action"
                onChange={(e) => set('action', e.target.value as HookAction)}
              >
                {ACTIONS.map((action) => (
                  <option key={action} value={action}>
                    {t(`hooks:editor.actionOption.${action}`)}
                  </option>
                ))}
              </select>
            </Field>
            {form.action === 'notify' && (
              <>
                <Field label={t('hooks:editor.notifyTitle')}>
                  <input
                    className={input}
                    value={form.notifyTitle}
                    onChange={(e) => set('notifyTitle', e.target.value)}
                  />
                </Field>
                <Field label={t('hooks:editor.notifyBody')}>
                  <input
                    className={input}
                    value={form.notifyBody}
                    data-testid="hook-editor-body"
                    onChange={(e) => set('notifyBody', e.target.value)}
                  />
                </Field>
              </>
            )}
            {form.action === 'append_log' && (
              <>
                <Field label={t('hooks:editor.logPath')}>
                  <input
                    className={`${input} font-mono`}
                    value={form.logPath}
                    data-testid="hook-editor-log-path"
                    onChange={(e) => set('logPath', e.target.value)}
                  />
                </Field>
                <Field label={t('hooks:editor.logFormat')}>
                  <select
                    className={input}
                    value={form.logFormat}
                    onChange={(e) => set('logFormat', e.target.value === 'text' ? 'text' : 'jsonl')}
                  >
                    <option value="jsonl">{t('hooks:editor.logFormatJsonl')}</option>
                    <option value="text">{t('hooks:editor.logFormatText')}</option>
                  </select>
                </Field>
                {form.logFormat === 'text' && (
                  <Field label={t('hooks:editor.logTemplate')}>
                    <input
                      className={`${input} font-mono`}
                      value={form.logTemplate}
                      onChange={(e) => set('logTemplate', e.target.value)}
                    />
                  </Field>
                )}
              </>
            )}
            {(form.action === 'deny' || form.action === 'ask') && (
              <Field label={t('hooks:editor.reason')}>
                <input className={input} value={form.reason} onChange={(e) => set('reason', e.target.value)} />
              </Field>
            )}
            {form.action === 'inject_context' && (
              <Field label={t('hooks:editor.text')}>
                <textarea
                  className={input}
                  rows={3}
                  value={form.text}
                  data-testid="hook-editor-text"
                  onChange={(e) => set('text', e.target.value)}
                />
              </Field>
            )}
          </>
        )}

        <Field
          label={t('hooks:editor.timeout')}
          hint={t('hooks:editor.timeoutHint', { seconds: defaultTimeoutSeconds(form.type) })}
        >
          <input
            className={input}
            inputMode="decimal"
            value={form.timeout}
            data-testid="hook-editor-timeout"
            onChange={(e) => set('timeout', e.target.value)}
          />
        </Field>

        {hasLoopLimit(form.event) && (
          <Field label={t('hooks:editor.loopLimit')} hint={t('hooks:editor.loopLimitHint')}>
            <input
              className={input}
              inputMode="numeric"
              value={form.loopLimit}
              data-testid="hook-editor-loop-limit"
              onChange={(e) => set('loopLimit', e.target.value)}
            />
          </Field>
        )}

        {form.type !== 'builtin' && (
          <div className="flex flex-wrap gap-4 text-sm">
            <label className="flex items-center gap-2">
              <input type="checkbox" checked={form.async} onChange={(e) => set('async', e.target.checked)} />
              {t('hooks:editor.async')}
            </label>
            <label className="flex items-center gap-2">
              <input type="checkbox" checked={form.failClosed} onChange={(e) => set('failClosed', e.target.checked)} />
              {t('hooks:editor.failClosed')}
            </label>
          </div>
        )}
      </div>

      {problem && (
        <p className="mt-3 text-sm text-red-500" role="alert" data-testid="hook-editor-problem">
          {problem}
        </p>
      )}
      <div className="mt-4 flex justify-end gap-2">
        <button type="button" className="qv-btn qv-btn-ghost" onClick={onClose}>
          {t('hooks:action.cancel')}
        </button>
        <button
          type="button"
          className="qv-btn qv-btn-brand"
          disabled={saving}
          data-testid="hook-editor-save"
          onClick={save}
        >
          {t('hooks:editor.save')}
        </button>
      </div>
    </Modal>
  );
}
