/** The Hooks page ("/hooks"): every hook of the workspace and the user, trust, switches, dry runs, logs. */
import { useCallback, useEffect, useMemo, useState, useSyncExternalStore } from 'react';
import type { HookEngineCore } from '../../agent/hooks/hookEngine';
import { useActiveComputer, useServices } from '../../view/services/ServicesProvider';
import { hookDisplayName, type HookRun } from '../../agent/hooks/hookTypes';
import type { ComputerHooks } from '../../core/computer/activeComputer';
import { remoteSettingsView } from '../../remote/controller/remoteSettingsView';
import { useFormFactor } from '../../view/hooks/useFormFactor';
import { useUiStore } from '../../view/hooks/useUiStore';
import { Menu } from '../../view/ui/Menu';
import { ConfirmDialog } from '../ui/Dialog';
import { showToast } from '../ui/toast';
import { useT } from '../ui/useT';
import { HookDetail } from './HookDetail';
import { HookEditor } from './HookEditor';
import {
  emptyHookForm,
  formFromHook,
  formFromTemplate,
  HOOK_TEMPLATES,
  pruneHooksSearch,
  type HookForm,
  type HooksSearch,
} from './hookEditorModel';
import {
  acknowledgeProjectChanges,
  deleteHook,
  dryRunHook,
  hookKey,
  hookVerdict,
  loadHooksPage,
  placedHooks,
  saveHook,
  setHookEnabled,
  trustWaiting,
  type DryRun,
  type HooksPageData,
  type PlacedHook,
} from './hooksPageModel';
import { hooksSwitchValue, setHooksSwitch, type HooksSwitchDeps } from './hooksSwitch';
import { clockTime, hookIcon, hookSummary, LogEntry, RunResult } from './hookViews';
import { useChangedHookRoots } from './useChangedHookRoots';

function useRunLog(core: HookEngineCore) {
  const subscribe = useCallback((listener: () => void) => core.subscribeHookRuns(listener), [core]);
  // The engine mutates its arrays in place; a counter of changes drives the re-render.
  const [, setTick] = useState(0);
  useEffect(() => subscribe(() => setTick((n) => n + 1)), [subscribe]);
  return { log: core.runLog, running: core.running };
}

/** The master switch: this device's setting, or the controlled computer's while it is the active one. */
function useHooksSwitch(there: ComputerHooks['there']): {
  value: boolean | null;
  set: (enabled: boolean) => Promise<void>;
} {
  const local = useUiStore((s) => s.hooksEnabled);
  const remoteDoc = useSyncExternalStore(
    (listener) => remoteSettingsView.subscribe(listener),
    () => remoteSettingsView.doc(),
  );
  const deps: HooksSwitchDeps = {
    remote: () => there !== null,
    view: { doc: () => remoteDoc, callOp: (name, ...args) => remoteSettingsView.callOp(name, ...args) },
    local: { get: () => local, set: (enabled) => useUiStore.getState().setHooksEnabled(enabled) },
  };
  return { value: hooksSwitchValue(deps), set: (enabled) => setHooksSwitch(deps, enabled) };
}

const errorText = (e: unknown) => String(e instanceof Error ? e.message : e);

/** What the editor shows: a new hook (from scratch or a template) or one being edited. */
type EditorState = { form: HookForm; editing: PlacedHook | null };

function HookRow({
  placed,
  waiting,
  lastRun,
  dry,
  onOpen,
  onEdit,
  onDryRun,
  onToggle,
  onDelete,
}: {
  placed: PlacedHook;
  waiting: boolean;
  lastRun?: HookRun & { at: number };
  dry: DryRun | 'running' | undefined;
  onOpen: () => void;
  onEdit: () => void;
  onDryRun: () => void;
  onToggle: (enabled: boolean) => void;
  onDelete: () => void;
}) {
  const { t } = useT();
  const { hook } = placed;
  const enabled = hook.enabled !== false;
  return (
    <li className="border-b border-[var(--qv-border)] py-3 last:border-b-0" data-testid={`hook-row-${placed.key}`}>
      <div className="flex flex-wrap items-center gap-2">
        <span aria-hidden>{hookIcon(hook)}</span>
        <button type="button" className="font-medium hover:underline" onClick={onOpen}>
          {hookDisplayName(hook)}
        </button>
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
            {t(`hooks:verdict.${hookVerdict(lastRun).key}`)} · {clockTime(lastRun.at)}
          </span>
        )}
        <span className="flex-1" />
        <label className="flex items-center gap-1 text-xs">
          <input
            type="checkbox"
            checked={enabled}
            onChange={(e) => onToggle(e.target.checked)}
            aria-label={enabled ? t('hooks:action.disable') : t('hooks:action.enable')}
          />
        </label>
        <Menu
          label={t('hooks:action.more', { name: hookDisplayName(hook) })}
          testId={`hook-menu-${placed.key}`}
          trigger={<span aria-hidden>⋯</span>}
          entries={[
            { label: t('hooks:action.dryRun'), onSelect: onDryRun, testId: `hook-dry-run-${placed.key}` },
            { label: t('hooks:action.edit'), onSelect: onEdit, testId: `hook-edit-${placed.key}` },
            {
              label: enabled ? t('hooks:action.disable') : t('hooks:action.enable'),
              onSelect: () => onToggle(!enabled),
              testId: `hook-toggle-${placed.key}`,
            },
            { kind: 'separator' },
            { label: t('hooks:action.delete'), onSelect: onDelete, danger: true, testId: `hook-delete-${placed.key}` },
          ]}
        />
      </div>
      <div className="mt-1 truncate font-mono text-xs text-[var(--qv-muted)]">{hookSummary(hook, t)}</div>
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

export function HooksPage({
  search: routeSearch,
  onSearch,
  onBack,
}: {
  /** The route's `tab`, `hook` and `edit`; without a route the page keeps them itself. */
  search?: HooksSearch;
  onSearch?: (next: HooksSearch, replace: boolean) => void;
  /** Phone: back to where the page was opened from. */
  onBack?: () => void;
} = {}) {
  const { t } = useT();
  const { hooks } = useServices();
  const computer = useActiveComputer();
  const computerHooks = computer.hooks;
  const phone = useFormFactor() === 'phone';
  const hooksSwitch = useHooksSwitch(computerHooks.there);
  const hooksEnabled = hooksSwitch.value !== false;
  const [ownSearch, setOwnSearch] = useState<HooksSearch>({});
  const search = routeSearch ?? ownSearch;
  const go = useCallback(
    (next: HooksSearch, replace = false) => (onSearch ? onSearch(next, replace) : setOwnSearch(next)),
    [onSearch],
  );
  const [data, setData] = useState<HooksPageData | null>(null);
  const [error, setError] = useState<string | null>(null);
  const tab = search.tab ?? 'rules';
  const [problemsOnly, setProblemsOnly] = useState(false);
  const [trusting, setTrusting] = useState(false);
  const [dryRuns, setDryRuns] = useState<Record<string, DryRun | 'running'>>({});
  const [preset, setPreset] = useState<HookForm | null>(null);
  const [pendingDelete, setPendingDelete] = useState<PlacedHook | null>(null);
  const { log, running } = useRunLog(hooks.core);

  const reload = useCallback(() => {
    loadHooksPage(hooks, computer).then(
      (loaded) => {
        setData(loaded);
        setError(null);
      },
      (e: unknown) => setError(String(e instanceof Error ? e.message : e)),
    );
  }, [hooks, computer]);
  useEffect(() => reload(), [reload]);
  useEffect(() => hooks.trust.subscribe(reload), [hooks, reload]);

  const act = (work: Promise<void>) => void work.then(reload, (e: unknown) => showToast('danger', errorText(e)));

  const all = useMemo(() => (data ? placedHooks(data.merged) : []), [data]);
  const byKey = new Map(all.map((p) => [p.key, p]));

  // A `hook` or `edit` that names no loaded hook leaves the route once the hooks are loaded.
  useEffect(() => {
    if (!data) return;
    const pruned = pruneHooksSearch(search, new Set(all.map((p) => p.key)));
    if (pruned) go(pruned, true);
  }, [data, all, search, go]);

  const openHook = byKey.get(search.hook ?? '');
  const editor: EditorState | null =
    search.edit === 'new'
      ? { form: preset ?? emptyHookForm(), editing: null }
      : search.edit && byKey.get(search.edit)
        ? {
            form: formFromHook(byKey.get(search.edit)!.hook, byKey.get(search.edit)!.event),
            editing: byKey.get(search.edit)!,
          }
        : null;
  const closeEditor = () => {
    setPreset(null);
    const { edit: _closed, ...rest } = search;
    go(rest);
  };
  const startNew = (form: HookForm | null) => {
    setPreset(form);
    go({ ...search, edit: 'new' });
  };
  const save = async (form: HookForm) => {
    if (!data || !editor) return;
    const key = await saveHook(hooks.trust, data, form, editor.editing);
    // The saved hook is opened together with the data that holds it, so the route keeps it.
    const loaded = await loadHooksPage(hooks, computer).catch(() => null);
    setPreset(null);
    const { edit: _saved, ...rest } = search;
    if (!loaded) {
      reload();
      go(rest);
      return;
    }
    setData(loaded);
    go({ ...rest, hook: key });
  };
  const dryRun = (placed: PlacedHook) => {
    if (!data) return;
    setDryRuns((d) => ({ ...d, [placed.key]: 'running' }));
    void dryRunHook(hooks, data, placed).then((result) => setDryRuns((d) => ({ ...d, [placed.key]: result })));
  };
  const confirmDelete = () => {
    const target = pendingDelete;
    setPendingDelete(null);
    if (!data || !target) return;
    if (search.hook === target.key) {
      const { hook: _gone, ...rest } = search;
      go(rest, true);
    }
    act(deleteHook(hooks.trust, data, target));
  };
  // Template parameters hold the hooks' own {{…}} placeholders, filled when the hook runs.
  const templateText = (key: string) => t(key, { skipInterpolation: true });
  const footer = !data?.roots[0]
    ? t('hooks:footer.noWorkspace')
    : data.roots.length > 1
      ? t('hooks:footer.withRoots', { root: data.roots[0] })
      : t('hooks:footer.withRoot', { root: data.roots[0] });
  const changedRoots = useChangedHookRoots();
  // A changed project file with something to trust shows the trust banner instead, whose button
  // marks the files seen too.
  const changeUnseen =
    !!data &&
    !data.remote &&
    data.waiting.length === 0 &&
    data.merged.projectRaws.some((file) => changedRoots.includes(file.root));
  const waitingKeys = new Set((data?.waiting ?? []).map((w) => hookKey(w.event, w.hook)));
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
        {phone && onBack && (
          <button type="button" className="qv-icon-btn" aria-label={t('hooks:action.back')} onClick={onBack}>
            ‹
          </button>
        )}
        <div className="min-w-0 flex-1">
          <h1 className="text-xl font-semibold">{phone ? t('hooks:page.titlePhone') : t('hooks:page.title')}</h1>
          {!phone && <p className="text-sm text-[var(--qv-muted)]">{t('hooks:page.description')}</p>}
        </div>
        <span className="rounded bg-[var(--qv-subtle,rgba(0,0,0,.06))] px-2 py-0.5 text-xs">
          {t('hooks:page.enabledChip', { enabled: enabledCount, total: all.length })}
        </span>
        <button type="button" className="text-sm underline" onClick={reload} data-testid="hooks-refresh">
          {t('hooks:action.refresh')}
        </button>
        <button
          type="button"
          className="qv-btn qv-btn-brand text-sm"
          data-testid="hooks-new"
          aria-label={t('hooks:action.newHook')}
          onClick={() => startNew(null)}
        >
          {phone ? '+' : t('hooks:action.newHook')}
        </button>
      </header>

      <section className="rounded border border-[var(--qv-border)] p-3">
        <label className="flex items-center gap-2">
          <input
            type="checkbox"
            data-testid="hooks-master-switch"
            checked={hooksEnabled}
            disabled={hooksSwitch.value === null}
            onChange={(e) =>
              void hooksSwitch.set(e.target.checked).catch((err: unknown) => showToast('danger', errorText(err)))
            }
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

      {changeUnseen && (
        <section className="rounded border border-sky-500/60 bg-sky-500/10 p-3" data-testid="hooks-change-banner">
          <p className="text-sm">{t('hooks:change.banner')}</p>
          <button
            type="button"
            className="mt-2 rounded bg-sky-600 px-3 py-1 text-sm text-white"
            data-testid="hooks-change-ack"
            onClick={() => {
              if (data) acknowledgeProjectChanges(data);
              reload();
            }}
          >
            {t('hooks:change.button')}
          </button>
        </section>
      )}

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
                <span className="font-mono">{hookSummary(w.hook, t)}</span>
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
                void trustWaiting(hooks, data)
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
            onClick={() => go({ ...search, tab: id }, true)}
          >
            {t(`hooks:tab.${id}`)} ({id === 'rules' ? all.length : running.length + log.length})
          </button>
        ))}
      </nav>

      <div className={openHook && !phone ? 'grid items-start gap-4 lg:grid-cols-2' : 'contents'}>
        {!(phone && openHook) && (
          <div className="min-w-0 space-y-2">
            {tab === 'rules' &&
              (!data ? (
                <p className="text-sm">{t('hooks:rules.loading')}</p>
              ) : all.length === 0 ? (
                <div className="space-y-3 text-sm" data-testid="hooks-empty">
                  <p className="font-medium">{t('hooks:rules.empty')}</p>
                  <p className="text-[var(--qv-muted)]">
                    {phone ? t('hooks:rules.emptyHintPhone') : t('hooks:rules.emptyHint')}
                  </p>
                  <button type="button" className="qv-btn qv-btn-ghost" onClick={() => startNew(null)}>
                    {t('hooks:rules.fromScratch')}
                  </button>
                  <h2 className="text-sm font-semibold">{t('hooks:rules.templates')}</h2>
                  <ul className="grid gap-2 sm:grid-cols-3">
                    {HOOK_TEMPLATES.map((template) => (
                      <li key={template.key}>
                        <button
                          type="button"
                          className="h-full w-full rounded border border-[var(--qv-border)] p-3 text-left hover:bg-[var(--qv-hover)]"
                          data-testid={`hook-template-${template.key}`}
                          onClick={() => startNew(formFromTemplate(template, templateText))}
                        >
                          <span className="block font-medium">{t(`hooks:templates.${template.key}.title`)}</span>
                          <span className="block text-xs text-[var(--qv-muted)]">
                            {t(`hooks:templates.${template.key}.description`)}
                          </span>
                        </button>
                      </li>
                    ))}
                  </ul>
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
                                waiting={waitingKeys.has(hookKey(p.event, p.hook))}
                                {...(last ? { lastRun: last } : {})}
                                dry={dryRuns[p.key]}
                                onOpen={() => go({ ...search, hook: p.key }, !phone && search.hook !== undefined)}
                                onEdit={() => go({ ...search, edit: p.key })}
                                onDryRun={() => dryRun(p)}
                                onToggle={(enabled) => act(setHookEnabled(hooks.trust, data, p, enabled))}
                                onDelete={() => setPendingDelete(p)}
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
                  <LogEntry key={e.seq} entry={e} />
                ))}
              </div>
            )}
          </div>
        )}
        {openHook && data && (
          <HookDetail
            placed={openHook}
            log={log}
            dry={dryRuns[openHook.key]}
            onDryRun={() => dryRun(openHook)}
            onEdit={() => go({ ...search, edit: openHook.key })}
            onToggle={(enabled) => act(setHookEnabled(hooks.trust, data, openHook, enabled))}
            onDelete={() => setPendingDelete(openHook)}
            onClose={() => {
              const { hook: _closed, ...rest } = search;
              go(rest);
            }}
          />
        )}
      </div>

      <details className="text-xs text-[var(--qv-muted)]">
        <summary className="cursor-pointer">{t('hooks:footer.title')}</summary>
        <ul className="mt-1 list-disc space-y-1 pl-5">
          <li>{t('hooks:footer.page')}</li>
          <li>{t('hooks:footer.agent')}</li>
          <li>{footer}</li>
        </ul>
      </details>

      {editor && data && (
        <HookEditor
          key={search.edit}
          initial={editor.form}
          {...(editor.editing ? { editingName: hookDisplayName(editor.editing.hook) } : {})}
          hasWorkspace={data.roots.length > 0}
          onSave={save}
          onClose={closeEditor}
        />
      )}
      {pendingDelete && (
        <ConfirmDialog
          title={t('hooks:delete.title', { name: hookDisplayName(pendingDelete.hook) })}
          description={t(
            pendingDelete.hook.source === 'project' ? 'hooks:delete.bodyProject' : 'hooks:delete.bodyLocal',
            { event: pendingDelete.event },
          )}
          confirmLabel={t('hooks:action.delete')}
          cancelLabel={t('hooks:action.cancel')}
          danger
          testId="hook-delete-confirm"
          onConfirm={confirmDelete}
          onClose={() => setPendingDelete(null)}
        />
      )}
    </div>
  );
}
