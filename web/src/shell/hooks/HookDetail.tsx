/** One hook in full: its settings, its dry run and the runs of this launch. */
import type { HookLogEntry } from '../../agent/hooks/hookEngine';
import { hookDisplayName } from '../../agent/hooks/hookTypes';
import { useT } from '../ui/useT';
import { defaultTimeoutSeconds } from './hookEditorModel';
import { hookVerdict, type DryRun, type PlacedHook } from './hooksPageModel';
import { clockTime, hookIcon, hookSummary, RunResult } from './hookViews';

const DETAIL_RUNS = 20;

export function HookDetail({
  placed,
  log,
  dry,
  onDryRun,
  onEdit,
  onToggle,
  onDelete,
  onClose,
}: {
  placed: PlacedHook;
  log: readonly HookLogEntry[];
  dry: DryRun | 'running' | undefined;
  onDryRun: () => void;
  onEdit: () => void;
  onToggle: (enabled: boolean) => void;
  onDelete: () => void;
  onClose: () => void;
}) {
  const { t } = useT();
  const { hook, event } = placed;
  const on = hook.enabled !== false;
  const runs = log
    .filter((e) => e.hookId === hook.id && e.event === event && e.source === hook.source)
    .slice(-DETAIL_RUNS)
    .reverse();
  const options = [
    hook.async ? t('hooks:detail.async') : null,
    hook.once ? t('hooks:detail.once') : null,
    hook.failClosed ? t('hooks:detail.failClosed') : null,
  ].filter((o): o is string => o !== null);
  const seconds = hook.timeout ?? defaultTimeoutSeconds(hook.type);
  const rows: [string, string][] = [
    [t('hooks:detail.event'), `${event} — ${t(`hooks:event.${event}`)}`],
    [t('hooks:detail.type'), t(`hooks:editor.typeOption.${hook.type}`)],
  ];
  if (hook.matcher) rows.push([t('hooks:detail.matcher'), hook.matcher]);
  if (hook.if) rows.push([t('hooks:detail.condition'), hook.if]);
  if (hook.command) rows.push([t('hooks:detail.command'), hook.command]);
  if (hook.commandWindows) rows.push([t('hooks:detail.commandWindows'), hook.commandWindows]);
  if (hook.type === 'prompt' && hook.model) rows.push([t('hooks:detail.model'), hook.model]);
  rows.push([t('hooks:detail.timeout'), t('hooks:detail.seconds', { count: seconds })]);
  if (options.length) rows.push([t('hooks:detail.options'), options.join(' · ')]);
  if (hook.source === 'project' && hook.workspaceRoot) rows.push([t('hooks:detail.repository'), hook.workspaceRoot]);

  return (
    <section className="space-y-3 rounded border border-[var(--qv-border)] p-3" data-testid="hook-detail">
      <div className="flex items-center gap-2">
        <span aria-hidden>{hookIcon(hook)}</span>
        <h2 className="flex-1 font-semibold">{hookDisplayName(hook)}</h2>
        <button type="button" className="qv-icon-btn" aria-label={t('hooks:action.close')} onClick={onClose}>
          ×
        </button>
      </div>
      <div className="flex flex-wrap gap-2 text-xs">
        <span>{on ? t('hooks:detail.on') : t('hooks:detail.off')}</span>
        <span>·</span>
        <span>{hook.source === 'project' ? t('hooks:badge.project') : t('hooks:badge.local')}</span>
        <span>·</span>
        <span>{event}</span>
      </div>
      <div className="flex flex-wrap gap-3 text-xs">
        <button type="button" className="underline" onClick={onDryRun}>
          {t('hooks:action.dryRun')}
        </button>
        <button type="button" className="underline" onClick={onEdit} data-testid="hook-detail-edit">
          {t('hooks:action.edit')}
        </button>
        <button type="button" className="underline" onClick={() => onToggle(!on)}>
          {on ? t('hooks:action.disable') : t('hooks:action.enable')}
        </button>
        <button type="button" className="text-red-500 underline" onClick={onDelete}>
          {t('hooks:action.delete')}
        </button>
      </div>
      <p className="font-mono text-xs">{hookSummary(hook, t)}</p>
      {dry === 'running' && <p className="text-xs">{t('hooks:dryRun.running')}</p>}
      {dry && dry !== 'running' && (
        <div className="space-y-1">
          <div className="text-xs">
            {t('hooks:dryRun.result', {
              origin: dry.origin === 'real' ? t('hooks:dryRun.originReal') : t('hooks:dryRun.originSample'),
            })}
          </div>
          <RunResult run={dry.run} />
          <div className="text-xs text-[var(--qv-muted)]">{t('hooks:dryRun.note')}</div>
        </div>
      )}
      <dl className="grid grid-cols-[max-content_1fr] gap-x-3 gap-y-1 text-xs">
        {rows.map(([label, value]) => (
          <div key={label} className="contents">
            <dt className="text-[var(--qv-muted)]">{label}</dt>
            <dd className="break-all font-mono">{value}</dd>
          </div>
        ))}
      </dl>
      <div>
        <h3 className="text-sm font-semibold">{t('hooks:detail.runs')}</h3>
        {runs.length === 0 ? (
          <p className="text-xs text-[var(--qv-muted)]">{t('hooks:detail.noRuns')}</p>
        ) : (
          <ul className="text-xs">
            {runs.map((e) => (
              <li key={e.seq}>
                {t(`hooks:verdict.${hookVerdict(e).key}`)} · {e.durationMs}ms · {clockTime(e.at)}
              </li>
            ))}
          </ul>
        )}
      </div>
    </section>
  );
}
