/** Small pieces the Hooks page, its detail and its editor share: a hook's summary line and a run's result. */
import type { HookDefinition, HookRun } from '../../agent/hooks/hookTypes';
import { useT } from '../ui/useT';
import { hookVerdict } from './hooksPageModel';

type Translate = (key: string, values?: Record<string, unknown>) => string;

/** One line saying what a hook does. */
export function hookSummary(hook: HookDefinition, t: Translate): string {
  if (hook.type === 'command') return hook.command ?? hook.commandWindows ?? '';
  if (hook.type === 'prompt')
    return hook.model
      ? t('hooks:summary.promptWithModel', { model: hook.model, prompt: hook.prompt })
      : t('hooks:summary.prompt', { prompt: hook.prompt });
  const params = hook.params ?? {};
  const text = (key: string) => (typeof params[key] === 'string' ? (params[key] as string) : '');
  switch (hook.action) {
    case 'notify':
      return text('body') ? t('hooks:summary.notify', { body: text('body') }) : t('hooks:summary.notifyBare');
    case 'append_log':
      return text('path') ? t('hooks:summary.appendLog', { path: text('path') }) : t('hooks:summary.appendLogBare');
    case 'deny':
      return text('reason') ? t('hooks:summary.deny', { reason: text('reason') }) : t('hooks:summary.denyBare');
    case 'ask':
      return text('reason') ? t('hooks:summary.ask', { reason: text('reason') }) : t('hooks:summary.askBare');
    default:
      return text('text') ? t('hooks:summary.inject', { text: text('text') }) : t('hooks:summary.injectBare');
  }
}

/** The icon of a hook: its kind, or for a builtin its action. */
export function hookIcon(hook: HookDefinition): string {
  if (hook.type === 'command') return '⌘';
  if (hook.type === 'prompt') return '✦';
  switch (hook.action) {
    case 'notify':
      return '🔔';
    case 'append_log':
      return '✎';
    case 'deny':
      return '⛔';
    case 'ask':
      return '?';
    default:
      return '➕';
  }
}

export function RunResult({ run }: { run: HookRun }) {
  const { t } = useT();
  const verdict = hookVerdict(run);
  return (
    <div className="space-y-1 text-xs">
      <div className={verdict.tone === 'danger' ? 'text-red-500' : verdict.tone === 'warning' ? 'text-amber-500' : ''}>
        {t(`hooks:verdict.${verdict.key}`)}
        {run.exitCode !== undefined ? ` · exit ${run.exitCode}` : ''} · {run.durationMs}ms
      </div>
      {run.error && <div className="text-red-500">{run.error}</div>}
      {run.output && Object.keys(run.output).length > 0 ? (
        <pre className="whitespace-pre-wrap rounded bg-[var(--qv-subtle,rgba(0,0,0,.05))] p-2">
          {JSON.stringify(run.output, null, 2)}
        </pre>
      ) : (
        !run.error && <div className="text-[var(--qv-muted)]">{t('hooks:dryRun.noDecision')}</div>
      )}
      {run.stdoutPreview && <pre className="whitespace-pre-wrap font-mono">{run.stdoutPreview}</pre>}
      {run.stderrPreview && <pre className="whitespace-pre-wrap font-mono text-red-500">{run.stderrPreview}</pre>}
    </div>
  );
}
