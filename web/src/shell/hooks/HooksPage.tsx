/** The Hooks page ("/hooks"): every hook of the workspace and the user, trust, switches, dry runs, logs. */
import { useCallback, useEffect, useState } from 'react';
import { hookRuntime } from '../../agent/hooks/hookRuntime';
import { hookDisplayName, type HookDefinition, type HookRun } from '../../agent/hooks/hookTypes';
import { useFormFactor } from '../../view/hooks/useFormFactor';
import { useUiStore } from '../../view/hooks/useUiStore';
import { showToast } from '../ui/toast';
import { useT } from '../ui/useT';
import {
  deleteHook,
  dryRunHook,
  hookVerdict,
  loadHooksPage,
  placedHooks,
  setHookEnabled,
  trustWaiting,
  type DryRun,
  type HooksPageData,
  type PlacedHook,
} from './hooksPageModel';

const NO_LOG: never[] = [];

function useRunLog() {
  const core = hookRuntime()?.core;
  const subscribe = useCallback((listener: () => void) => core?.subscribeHookRuns(listener) ?? (() => {}), [core]);
  // The engine mutates its arrays in place; a counter of changes drives the re-render.
  const [, setTick] = useState(0);
  useEffect(() => subscribe(() => setTick((n) => n + 1)), [subscribe]);
  return { log: core?.runLog ?? NO_LOG, running: core?.running ?? NO_LOG };
}

function summary(hook: HookDefinition, t: (k: string, p?: Record<string, unknown>) => string): string {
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

function RunResult({ run }: { run: HookRun }) {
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

function HookRow({
  placed,
  waiting,
  lastRun,
  onToggle,
  onDelete,
}: {
  placed: PlacedHook;
  waiting: boolean;
  lastRun?: HookRun & { at: number };
  onToggle: (enabled: boolean) => void;
  onDelete: () => void;
}) {
  const { t } = useT();
  const { hook } = placed;
  const [dry, setDry] = useState<DryRun | 'running' | null>(null);
  const [confirming, setConfirming] = useState(false);
  return (
    <li className="border-b border-[var(--qv-border)] py-3 last:border-b-0" data-testid={`hook-row-${placed.key}`}>
      <div className="flex flex-wrap items-center gap-2">
        <span className="font-medium">{hookDisplayName(hook)}</span>
        <span className="rounded bg-[var(--qv-subtle,rgba(0,0,0,.06))] px-1.5 text-xs">
          {hook.source === 'project' ? t('hooks:badge.project') : t('hooks:badge.local')}
        </span>
        {waiting && (
          <span className="rounded bg-amber-500/15 px-1.5 text-xs text-amber-600" data-testid="hook-waiting">
            {t('hooks:badge.waiting')}
          </span>
        )}
        {lastRun && (
          <span className="text-xs text-[var(--qv-muted)]">
            {t(`hooks:verdict.${hookVerdict(lastRun).key}`)} · {new Date(lastRun.at).toLocaleTimeString()}
          </span>
        )}
        <span className="flex-1" />
        <label className="flex items-center gap-1 text-xs">
          <input
            type="checkbox"
            checked={hook.enabled !== false}
            onChange={(e) => onToggle(e.target.checked)}
            aria-label={hook.enabled !== false ? t('hooks:action.disable') : t('hooks:action.enable')}
          />
        </label>
        <button
          type="button"
          className="text-xs underline"
          onClick={() => {
            setDry('running');
            void dryRunHook(placed).then(setDry);
          }}
        >
          {t('hooks:action.dryRun')}
        </button>
        {confirming ? (
          <span className="flex items-center gap-1 text-xs">
            {t('hooks:delete.title', { name: hookDisplayName(hook) })}
            <button type="button" className="text-red-500 underline" onClick={onDelete}>
              {t('hooks:action.delete')}
            </button>
            <button type="button" className="underline" onClick={() => setConfirming(false)}>
              {t('hooks:action.cancel')}
            </button>
          </span>
        ) : (
          <button type="button" className="text-xs underline" onClick={() => setConfirming(true)}>
            {t('hooks:action.delete')}
          </button>
        )}
      </div>
      <div className="mt-1 truncate font-mono text-xs text-[var(--qv-muted)]">{summary(hook, t)}</div>
      {dry === 'running' && <div className="mt-1 text-xs">{t('hooks:dryRun.running')}</div>}
      {dry && dry !== 'running' && (
        <div className="mt-2 space-y-1">
          <div className="text-xs">
            {t('hooks:dryRun.result', {
              origin: dry.origin === 'real' ? t('hooks:dryRun.originReal') : t('hooks:dryRun.originSample'),
            })}
          </div>
          <RunResult run={dry.run} />
          <div className="text-xs text-[var(--qv-muted)]">{t('hooks:dryRun.note')}</div>
        </div>
      )}
    </li>
  );
}

export function HooksPage() {
  const { t } = useT();
  const phone = useFormFactor() === 'phone';
  const hooksEnabled = useUiStore((s) => s.hooksEnabled) !== false;
  const setHooksEnabled = useUiStore((s) => s.setHooksEnabled);
  const [data, setData] = useState<HooksPageData | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [tab, setTab] = useState<'rules' | 'logs'>('rules');
  const [problemsOnly, setProblemsOnly] = useState(false);
  const [trusting, setTrusting] = useState(false);
  const { log, running } = useRunLog();

  const reload = useCallback(() => {
    loadHooksPage().then(
      (loaded) => {
        setData(loaded);
        setError(null);
      },
      (e: unknown) => setError(String(e instanceof Error ? e.message : e)),
    );
  }, []);
  useEffect(() => reload(), [reload]);
  useEffect(() => hookRuntime()?.trust.subscribe(reload), [reload]);

  const act = (work: Promise<void>) =>
    void work.then(reload, (e: unknown) => showToast('danger', String(e instanceof Error ? e.message : e)));

  const all = data ? placedHooks(data.merged) : [];
  const waitingKeys = new Set((data?.waiting ?? []).map((w) => `${w.hook.source ?? 'user'}-${w.event}-${w.hook.id}`));
  const enabledCount = all.filter((p) => p.hook.enabled !== false).length;
  const blocked = log.filter((e) => hookVerdict(e).tone === 'warning').length;
  const failed = log.filter((e) => hookVerdict(e).tone === 'danger').length;
  const shownLog = log
    .slice(-50)
    .reverse()
    .filter((e) => !problemsOnly || hookVerdict(e).tone !== 'normal');

  return (
    <div className="mx-auto flex h-full max-w-4xl flex-col gap-4 overflow-y-auto p-6" data-testid="hooks-page">
      <header className="flex flex-wrap items-center gap-3">
        <div className="min-w-0 flex-1">
          <h1 className="text-xl font-semibold">{phone ? t('hooks:page.titlePhone') : t('hooks:page.title')}</h1>
          {!phone && <p className="text-sm text-[var(--qv-muted)]">{t('hooks:page.description')}</p>}
        </div>
        <span className="rounded bg-[var(--qv-subtle,rgba(0,0,0,.06))] px-2 py-0.5 text-xs">
          {t('hooks:page.enabledChip', { enabled: enabledCount, total: all.length })}
        </span>
        <button type="button" className="text-sm underline" onClick={reload}>
          {t('hooks:action.refresh')}
        </button>
      </header>

      <section className="rounded border border-[var(--qv-border)] p-3">
        <label className="flex items-center gap-2">
          <input
            type="checkbox"
            data-testid="hooks-master-switch"
            checked={hooksEnabled}
            onChange={(e) => setHooksEnabled(e.target.checked)}
          />
          <span className="font-medium">
            {hooksEnabled ? t('hooks:overview.active') : t('hooks:overview.disabled')}
          </span>
        </label>
        {!hooksEnabled && <p className="mt-1 text-sm text-amber-600">{t('hooks:overview.disabledWarning')}</p>}
        <p className="mt-1 text-xs text-[var(--qv-muted)]">
          {t('hooks:overview.runs', { runs: log.length })}
          {blocked > 0 && ` · ${t('hooks:overview.blocked', { count: blocked })}`}
          {failed > 0 && ` · ${t('hooks:overview.failed', { count: failed })}`}
          {running.length > 0 && ` · ${t('hooks:overview.running', { count: running.length })}`}
        </p>
      </section>

      {data && data.waiting.length > 0 && (
        <section className="rounded border border-amber-500/60 bg-amber-500/10 p-3" data-testid="hooks-trust-banner">
          <p className="text-sm">
            {t(data.remote ? 'hooks:trust.remoteBanner' : 'hooks:trust.banner', { count: data.waiting.length })}
          </p>
          <ul className="mt-2 list-disc pl-5 text-xs">
            {data.waiting.map((w) => (
              <li key={`${w.hook.source}-${w.event}-${w.hook.id}`}>
                <span className="font-medium">{hookDisplayName(w.hook)}</span> ({w.event}
                {w.hook.workspaceRoot ? ` · ${w.hook.workspaceRoot}` : ''}):{' '}
                <span className="font-mono">{summary(w.hook, t)}</span>
              </li>
            ))}
          </ul>
          {data.remote ? (
            <p className="mt-2 text-sm font-medium">{t('hooks:trust.remoteReview')}</p>
          ) : (
            <button
              type="button"
              className="mt-2 rounded bg-amber-600 px-3 py-1 text-sm text-white disabled:opacity-50"
              data-testid="hooks-trust-button"
              disabled={trusting}
              onClick={() => {
                setTrusting(true);
                void trustWaiting(data)
                  .then(reload, (e: unknown) => showToast('danger', String(e instanceof Error ? e.message : e)))
                  .finally(() => setTrusting(false));
              }}
            >
              {t('hooks:trust.button')}
            </button>
          )}
        </section>
      )}

      {data?.merged.warnings.flatMap((w) =>
        w.messages.map((m) => (
          <p key={`${w.path}:${m}`} className="text-xs text-amber-600">
            {w.path}: {m}
          </p>
        )),
      )}
      {error && <p className="text-sm text-red-500">{error}</p>}

      <nav className="flex gap-4 border-b border-[var(--qv-border)] text-sm">
        {(['rules', 'logs'] as const).map((id) => (
          <button
            key={id}
            type="button"
            className={tab === id ? 'border-b-2 border-current pb-1 font-medium' : 'pb-1'}
            onClick={() => setTab(id)}
          >
            {t(`hooks:tab.${id}`)} ({id === 'rules' ? all.length : running.length + log.length})
          </button>
        ))}
      </nav>

      {tab === 'rules' &&
        (!data ? (
          <p className="text-sm">{t('hooks:rules.loading')}</p>
        ) : all.length === 0 ? (
          <div className="text-sm">
            <p className="font-medium">{t('hooks:rules.empty')}</p>
            <p className="text-[var(--qv-muted)]">
              {phone ? t('hooks:rules.emptyHintPhone') : t('hooks:rules.emptyHint')}
            </p>
          </div>
        ) : (
          <div className="space-y-4">
            <p className="text-xs text-[var(--qv-muted)]">{t('hooks:rules.note')}</p>
            {[...new Set(all.map((p) => p.event))].map((event) => (
              <section key={event}>
                <h2 className="text-sm font-semibold">{event}</h2>
                <p className="text-xs text-[var(--qv-muted)]">{t(`hooks:event.${event}`)}</p>
                <ul>
                  {all
                    .filter((p) => p.event === event)
                    .map((p) => {
                      const last = [...log]
                        .reverse()
                        .find((e) => e.hookId === p.hook.id && e.event === event && e.source === p.hook.source);
                      return (
                        <HookRow
                          key={p.key}
                          placed={p}
                          waiting={waitingKeys.has(p.key)}
                          {...(last ? { lastRun: last } : {})}
                          onToggle={(enabled) => act(setHookEnabled(data, p, enabled))}
                          onDelete={() => act(deleteHook(data, p))}
                        />
                      );
                    })}
                </ul>
              </section>
            ))}
          </div>
        ))}

      {tab === 'logs' && (
        <div className="space-y-2 text-sm">
          <p className="text-xs text-[var(--qv-muted)]">{t('hooks:logs.note')}</p>
          <label className="flex items-center gap-2 text-xs">
            <input type="checkbox" checked={problemsOnly} onChange={(e) => setProblemsOnly(e.target.checked)} />
            {t('hooks:logs.problemsOnly')}
          </label>
          {running.map((r) => (
            <div key={r.key} className="text-xs">
              ⟳ {r.event} · {r.hookName ?? r.hookId} · {r.statusMessage ?? t('hooks:logs.running')}
            </div>
          ))}
          {shownLog.length === 0 && running.length === 0 && (
            <p className="text-xs">{problemsOnly ? t('hooks:logs.noProblems') : t('hooks:logs.empty')}</p>
          )}
          {shownLog.map((e) => (
            <details key={e.seq} className="border-b border-[var(--qv-border)] py-1">
              <summary className="cursor-pointer text-xs">
                {t(`hooks:verdict.${hookVerdict(e).key}`)} · {e.event} · {e.hookName ?? e.hookId} · {e.durationMs}ms ·{' '}
                {new Date(e.at).toLocaleTimeString()}
              </summary>
              <RunResult run={e} />
              <pre className="whitespace-pre-wrap font-mono text-xs text-[var(--qv-muted)]">{e.payloadPreview}</pre>
            </details>
          ))}
        </div>
      )}

      <footer className="text-xs text-[var(--qv-muted)]">
        {data?.roots[0] ? t('hooks:footer.withRoot', { root: data.roots[0] }) : t('hooks:footer.noWorkspace')}
      </footer>
    </div>
  );
}
