/** Small pieces the Hooks page, its detail and its editor share: a hook's summary line and a run's result. */
import type { HookLogEntry } from '../../agent/hooks/hookEngine';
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

/** A time of this launch as HH:mm:ss, local time. */
export function clockTime(at: number): string {
  return new Date(at).toTimeString().slice(0, 8);
}

/** A session id as a log line shows it: its first 12 characters, "…" when there are more. */
export function shortSessionId(id: string): string {
  return id.length > 12 ? `${id.slice(0, 12)}…` : id;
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

/** One entry of the run log, its particulars when expanded. */
export function LogEntry({ entry }: { entry: HookLogEntry }) {
  const { t } = useT();
  return (
    <details className="border-b border-[var(--qv-border)] py-1" data-testid="hook-log-entry">
      <summary className="cursor-pointer text-xs">
        {t(`hooks:verdict.${hookVerdict(entry).key}`)} · {entry.event} · {entry.hookName ?? entry.hookId} ·{' '}
        {entry.durationMs}ms · {clockTime(entry.at)}
      </summary>
      <div className="space-y-1 py-1 text-xs text-[var(--qv-muted)]">
        {entry.matchValue !== undefined && <div>{t('hooks:logs.matched', { value: entry.matchValue })}</div>}
        <div>
          {t(entry.source === 'project' ? 'hooks:logs.sourceProject' : 'hooks:logs.sourceLocal', {
            id: entry.hookId,
          })}
        </div>
        {entry.sessionId && <div>{t('hooks:logs.session', { id: shortSessionId(entry.sessionId) })}</div>}
      </div>
      <RunResult run={entry} />
      <div className="mt-1 text-xs font-medium">{t('hooks:logs.payload')}</div>
      <pre className="whitespace-pre-wrap font-mono text-xs text-[var(--qv-muted)]">{entry.payloadPreview}</pre>
    </details>
  );
}
