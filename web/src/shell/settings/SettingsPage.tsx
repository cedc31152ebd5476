/** The settings page; each tab writes through the settings store's setters. */
import { Fragment, Suspense, useEffect, useState, useSyncExternalStore } from 'react';
import { useNavigate } from '@tanstack/react-router';
import { useServices } from '../../view/services/ServicesProvider';
import { baselineUsage } from '../../core/bridge/bridge';
import { i18n, LANGUAGE_KEY, SUPPORTED_LANGUAGES, resolveLanguage, switchLanguage } from '../../core/i18n/i18n';
import {
  changeProxyOverride,
  proxyStatus,
  proxySourceLabel,
  proxyUrlProblem,
  type ProxyStatus,
} from '../../core/device/proxy';
import { BODY_FONT_SIZES, CODE_FONT_SIZES, availableFonts } from '../../core/settings/fonts';
import { BRAND_OPTIONS, VISUAL_THEMES } from '../../core/settings/theme';
import { TASK_MODEL_IDS, type TaskModelId } from '../../core/settings/taskModels';
import { baselineBudgetBounds, runtimeLimitBounds, type RuntimeLimitKey } from '../../core/settings/uiSettings';
import { useUiStore } from '../../view/hooks/useUiStore';
import { WorkspaceRootsDialogFor } from '../../view/workbench/workspace/WorkspaceRootsDialog';
import { ZOOM_LEVELS, zoomPercentLabel } from '../../core/settings/zoom';
import { hasNativeHost } from '../../core/host/nativeHost';
import { type ModelCatalogEntry } from '../services';
import { useServiceValue, useShellServices } from '../useShellServices';
import { ModelOptions, modelOptionValue } from '../composer/ModelOptions';
import { showToast } from '../ui/toast';
import { workspaceDisplayName } from '../sessions/listModel';
import { useT } from '../ui/useT';
import { AboutSection } from '../update/AboutSection';
import { AutostartSection } from './AutostartSection';
import { Row } from './Row';
import { GuiControlSection } from './GuiControlSection';
import { GatewaysSection } from './GatewaysSection';
import {
  normalizeSettingsTab,
  registerSettingsSection,
  registerSettingsTab,
  settingsSections,
  settingsTabs,
  useSettingsRegistry,
} from './settingsRegistry';

function Select<T extends string | number>({
  value,
  options,
  onChange,
  testId,
  label,
}: {
  value: T;
  options: { value: T; label: string }[];
  onChange: (v: T) => void;
  testId: string;
  label: string;
}) {
  return (
    <select
      data-testid={testId}
      aria-label={label}
      className="qv-select rounded-md border border-[var(--qv-border)] bg-transparent px-2 py-1 text-sm"
      value={String(value)}
      onChange={(event) => {
        const found = options.find((o) => String(o.value) === event.target.value);
        if (found) onChange(found.value);
      }}
    >
      {options.map((o) => (
        <option key={String(o.value)} value={String(o.value)}>
          {o.label}
        </option>
      ))}
    </select>
  );
}

function Toggle({
  checked,
  onChange,
  testId,
  label,
}: {
  checked: boolean;
  onChange: (v: boolean) => void;
  testId: string;
  label: string;
}) {
  return (
    <input
      type="checkbox"
      role="switch"
      aria-label={label}
      data-testid={testId}
      checked={checked}
      onChange={(event) => onChange(event.target.checked)}
    />
  );
}

function currentLanguage(settings: Pick<Storage, 'getItem'>): string {
  try {
    return settings.getItem(LANGUAGE_KEY) ?? 'system';
  } catch {
    return 'system';
  }
}

/**
 * Switches the interface once the language's texts are loaded, then stores the preference; a
 * failed load rejects and leaves both as they were.
 */
export async function setLanguagePreference(value: string, settings: Pick<Storage, 'setItem'>): Promise<void> {
  await switchLanguage(resolveLanguage(value));
  try {
    settings.setItem(LANGUAGE_KEY, value);
  } catch {
    // the switch still applies to this run
  }
}

function AppearanceTab() {
  const { t } = useT();
  const s = useUiStore();
  const { settings } = useServices();
  const [language, setLanguage] = useState(() => currentLanguage(settings));
  return (
    <div>
      <Row label={t('shell:settings.language')}>
        <Select
          testId="settings-language"
          label={t('shell:settings.language')}
          value={language}
          options={[
            { value: 'system', label: t('shell:settings.followSystem') },
            ...SUPPORTED_LANGUAGES.map((l) => ({ value: l, label: l === 'zh-CN' ? '简体中文' : 'English' })),
          ]}
          onChange={(value) => {
            const previous = language;
            setLanguage(value);
            setLanguagePreference(value, settings).catch((error: unknown) => {
              setLanguage(previous);
              showToast('danger', t('shell:settings.languageFailed'), {
                description: error instanceof Error ? error.message : String(error),
              });
            });
          }}
        />
      </Row>
      <Row label={t('shell:settings.colorScheme')}>
        <Select
          testId="settings-theme"
          label={t('shell:settings.colorScheme')}
          value={s.theme}
          options={(['light', 'dark', 'system'] as const).map((v) => ({
            value: v,
            label: t(`shell:settings.scheme.${v}`),
          }))}
          onChange={s.setTheme}
        />
      </Row>
      <Row label={t('shell:settings.visualTheme')}>
        <Select
          testId="settings-visual-theme"
          label={t('shell:settings.visualTheme')}
          value={s.visualTheme}
          options={VISUAL_THEMES.map((v) => ({ value: v.value, label: v.label }))}
          onChange={s.setVisualTheme}
        />
      </Row>
      <Row label={t('shell:settings.accent')}>
        <Select
          testId="settings-brand"
          label={t('shell:settings.accent')}
          value={s.brand}
          options={BRAND_OPTIONS.map((b) => ({ value: b.value, label: b.label }))}
          onChange={s.setBrand}
        />
      </Row>
      <Row label={t('shell:settings.zoom')}>
        <Select
          testId="settings-zoom"
          label={t('shell:settings.zoom')}
          value={s.uiZoom}
          options={ZOOM_LEVELS.map((z) => ({ value: z, label: zoomPercentLabel(z) }))}
          onChange={s.setUiZoom}
        />
      </Row>
      <Row label={t('shell:settings.bodyFontSize')}>
        <Select
          testId="settings-body-size"
          label={t('shell:settings.bodyFontSize')}
          value={s.bodyFontSize}
          options={BODY_FONT_SIZES.map((n) => ({ value: n, label: `${n}px` }))}
          onChange={s.setBodyFontSize}
        />
      </Row>
      <Row label={t('shell:settings.codeFontSize')}>
        <Select
          testId="settings-code-size"
          label={t('shell:settings.codeFontSize')}
          value={s.codeFontSize}
          options={CODE_FONT_SIZES.map((n) => ({ value: n, label: `${n}px` }))}
          onChange={s.setCodeFontSize}
        />
      </Row>
      <Row label={t('shell:settings.uiFont')}>
        <Select
          testId="settings-ui-font"
          label={t('shell:settings.uiFont')}
          value={s.uiFont}
          options={availableFonts('sans', s.uiFont, false).map((f) => ({ value: f.id, label: f.label }))}
          onChange={s.setUiFont}
        />
      </Row>
      <Row label={t('shell:settings.codeFont')}>
        <Select
          testId="settings-code-font"
          label={t('shell:settings.codeFont')}
          value={s.codeFont}
          options={availableFonts('mono', s.codeFont, false).map((f) => ({ value: f.id, label: f.label }))}
          onChange={s.setCodeFont}
        />
      </Row>
    </div>
  );
}

const LIMIT_DEFAULTS: Record<RuntimeLimitKey, number> = {
  toolConcurrency: 8,
  subagentConcurrency: 5,
  subagentMaxSteps: 200,
  subagentOutputChars: 24000,
  modelFirstChunkTimeoutSec: 120,
};

function LimitInput({ limit }: { limit: RuntimeLimitKey }) {
  const { t } = useT();
  const value = useUiStore((s) => s[limit]) as number | undefined;
  const [text, setText] = useState(value === undefined ? '' : String(value));
  useEffect(() => setText(value === undefined ? '' : String(value)), [value]);
  const [min, max] = runtimeLimitBounds[limit];
  return (
    <Row
      label={t(`shell:settings.limits.${limit}`)}
      hint={t('shell:settings.limits.range', { min, max, value: LIMIT_DEFAULTS[limit] })}
    >
      <input
        type="number"
        inputMode="numeric"
        data-testid={`settings-limit-${limit}`}
        aria-label={t(`shell:settings.limits.${limit}`)}
        className="qv-input w-28 rounded-md border border-[var(--qv-border)] bg-transparent px-2 py-1 text-sm"
        min={min}
        max={max}
        value={text}
        placeholder={String(LIMIT_DEFAULTS[limit])}
        onChange={(event) => setText(event.target.value)}
        onBlur={() => useUiStore.getState().setRuntimeLimit(limit, text.trim() === '' ? undefined : Number(text))}
      />
    </Row>
  );
}

const FIXED = 'fixed\u0000';

/** A task's model rule: the default, the main model, a preference, or a fixed model of any listed group. */
export function TaskModelSelect({ task, list }: { task: TaskModelId; list: ModelCatalogEntry[] }) {
  const { t } = useT();
  const strategy = useUiStore((s) => s.taskModels[task]);
  const setTaskModel = useUiStore((s) => s.setTaskModel);
  const fixed =
    strategy?.kind === 'fixed'
      ? FIXED + modelOptionValue({ groupCode: strategy.groupCode ?? '', model: strategy.model })
      : '';
  const value = !strategy
    ? ''
    : strategy.kind === 'fixed'
      ? fixed
      : strategy.kind === 'prefer'
        ? `prefer:${strategy.prefer}`
        : 'current';
  const listed = !fixed || list.some((m) => FIXED + modelOptionValue(m) === fixed);
  return (
    <select
      data-testid={`settings-task-${task}`}
      aria-label={t(`shell:settings.task.${task}`)}
      className="qv-select rounded-md border border-[var(--qv-border)] bg-transparent px-2 py-1 text-sm"
      value={value}
      onChange={(event) => {
        const next = event.target.value;
        if (!next) setTaskModel(task, undefined);
        else if (next === 'current') setTaskModel(task, { kind: 'current' });
        else if (next.startsWith('prefer:'))
          setTaskModel(task, { kind: 'prefer', prefer: next.slice(7) as 'agent-flagship' | 'fast-cheap' | 'code' });
        else if (next.startsWith(FIXED)) {
          const [groupCode = '', model = ''] = next.slice(FIXED.length).split('\u0000');
          setTaskModel(task, { kind: 'fixed', model, ...(groupCode ? { groupCode } : {}) });
        }
      }}
    >
      <option value="">{t('shell:settings.taskModelDefault')}</option>
      <option value="current">{t('agents:strategy.current')}</option>
      {(['agent-flagship', 'fast-cheap', 'code'] as const).map((p) => (
        <option key={p} value={`prefer:${p}`}>
          {t('agents:strategy.prefer', {
            label: t(
              `agents:strategy.${p === 'agent-flagship' ? 'agentFlagship' : p === 'fast-cheap' ? 'fastCheap' : 'code'}`,
            ),
          })}
        </option>
      ))}
      {!listed && strategy?.kind === 'fixed' && <option value={fixed}>{strategy.model}</option>}
      <ModelOptions list={list} value={(entry) => FIXED + modelOptionValue(entry)} />
    </select>
  );
}

function ModelsTab() {
  const { t } = useT();
  const s = useUiStore();
  const { models } = useShellServices();
  const list = useServiceValue(models.subscribe, models.list);
  return (
    <div>
      <Row label={t('shell:settings.enterToSend')} hint={t('shell:settings.enterToSendHint')}>
        <Toggle
          testId="settings-enter-to-send"
          label={t('shell:settings.enterToSend')}
          checked={s.enterToSend}
          onChange={s.setEnterToSend}
        />
      </Row>
      <Row label={t('shell:settings.midTurnSend')}>
        <Select
          testId="settings-mid-turn"
          label={t('shell:settings.midTurnSend')}
          value={s.midTurnSend}
          options={(['interject', 'queue'] as const).map((v) => ({
            value: v,
            label: t(`shell:settings.midTurn.${v}`),
          }))}
          onChange={s.setMidTurnSend}
        />
      </Row>
      {TASK_MODEL_IDS.map((task) => (
        <Row key={task} label={t(`shell:settings.task.${task}`)}>
          <TaskModelSelect task={task} list={list} />
        </Row>
      ))}
      {(Object.keys(runtimeLimitBounds) as RuntimeLimitKey[]).map((limit) => (
        <LimitInput key={limit} limit={limit} />
      ))}
      <Row label={t('shell:settings.claudeCacheTtl')}>
        <Select
          testId="settings-cache-ttl"
          label={t('shell:settings.claudeCacheTtl')}
          value={s.claudeCacheTtl ?? '5m'}
          options={[
            { value: '5m', label: t('shell:settings.ttl5m') },
            { value: '1h', label: t('shell:settings.ttl1h') },
          ]}
          onChange={s.setClaudeCacheTtl}
        />
      </Row>
      <Row label={t('shell:settings.webSearch')}>
        <Select
          testId="settings-web-search"
          label={t('shell:settings.webSearch')}
          value={s.webSearchEngine ?? 'free'}
          options={(['free', 'google'] as const).map((v) => ({ value: v, label: t(`shell:settings.search.${v}`) }))}
          onChange={s.setWebSearchEngine}
        />
      </Row>
    </div>
  );
}

function ProxySection() {
  const { t } = useT();
  const stored = useUiStore((s) => s.proxyOverride ?? '');
  const [text, setText] = useState(stored);
  const [status, setStatus] = useState<ProxyStatus | null>(null);
  const [saving, setSaving] = useState(false);
  useEffect(() => {
    proxyStatus().then(setStatus, () => setStatus(null));
  }, [stored]);
  const problem = text.trim() ? proxyUrlProblem(text) : null;
  const save = async (value: string) => {
    setSaving(true);
    try {
      await changeProxyOverride(value);
      showToast('ok', t('shell:settings.proxySaved'));
    } catch (error) {
      showToast('danger', t('shell:settings.proxyFailed'), {
        description: error instanceof Error ? error.message : String(error),
      });
    } finally {
      setSaving(false);
    }
  };
  return (
    <section>
      <h3 className="mb-1 text-sm font-semibold">{t('shell:settings.proxy')}</h3>
      <p className="text-xs text-[var(--qv-muted)]" data-testid="settings-proxy-status">
        {status?.effective ? `${proxySourceLabel(status.source)} · ${status.effective}` : t('shell:settings.proxyNone')}
      </p>
      <div className="mt-2 flex gap-2">
        <input
          data-testid="settings-proxy-input"
          aria-label={t('shell:settings.proxy')}
          className="qv-input min-w-0 flex-1 rounded-md border border-[var(--qv-border)] bg-transparent px-2 py-1 text-sm"
          placeholder="http://127.0.0.1:7890"
          value={text}
          onChange={(event) => setText(event.target.value)}
        />
        <button
          type="button"
          className="qv-btn qv-btn-brand"
          disabled={saving || !!problem || !hasNativeHost()}
          data-testid="settings-proxy-save"
          onClick={() => void save(text)}
        >
          {t('shell:common.save')}
        </button>
        {stored && (
          <button
            type="button"
            className="qv-btn qv-btn-ghost"
            disabled={saving}
            onClick={() => {
              setText('');
              void save('');
            }}
          >
            {t('shell:settings.proxyClear')}
          </button>
        )}
      </div>
      {problem && (
        <p className="mt-1 text-xs text-red-600 dark:text-red-400">{t(`shell:settings.proxyProblem.${problem}`)}</p>
      )}
    </section>
  );
}

function formatBytes(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 ** 2) return `${(bytes / 1024).toFixed(1)} KB`;
  if (bytes < 1024 ** 3) return `${(bytes / 1024 ** 2).toFixed(1)} MB`;
  return `${(bytes / 1024 ** 3).toFixed(2)} GB`;
}

function WorkspacesTab() {
  const { t } = useT();
  const { workspaces } = useShellServices();
  const doc = useServiceValue(workspaces.subscribe, workspaces.doc);
  const budget = useUiStore((s) => s.baselineBudgetGb);
  const { baselineStats } = useServices();
  const [usage, setUsage] = useState<number | null>(null);
  const [stats, setStats] = useState<{ rows: number; bytes: number } | null>(null);
  const [directoriesOf, setDirectoriesOf] = useState<string | null>(null);
  useEffect(() => {
    baselineUsage().then(setUsage, () => setUsage(null));
    baselineStats().then(setStats, () => setStats(null));
  }, [baselineStats]);
  return (
    <div>
      {doc.workspaces.map((w) => (
        <Row
          key={w.id}
          label={workspaceDisplayName(w) + (w.id === doc.currentId ? ` · ${t('shell:settings.currentWorkspace')}` : '')}
          hint={w.roots.map((r) => r.path).join('\n')}
        >
          <button type="button" className="qv-btn qv-btn-outline" onClick={() => setDirectoriesOf(w.id)}>
            {t('shell:settings.workspaceDirectories')}
          </button>
          {w.id !== doc.currentId && (
            <button type="button" className="qv-btn qv-btn-outline" onClick={() => void workspaces.switchTo(w.id)}>
              {t('shell:settings.useWorkspace')}
            </button>
          )}
        </Row>
      ))}
      {directoriesOf ? (
        <WorkspaceRootsDialogFor
          workspaceId={directoriesOf}
          open
          onOpenChange={(open) => {
            if (!open) setDirectoriesOf(null);
          }}
        />
      ) : null}
      <Row
        label={t('shell:settings.baselineBudget')}
        hint={t('shell:settings.baselineBudgetHint', { min: baselineBudgetBounds[0], max: baselineBudgetBounds[1] })}
      >
        <input
          type="number"
          step="0.5"
          data-testid="settings-baseline-budget"
          aria-label={t('shell:settings.baselineBudget')}
          className="qv-input w-24 rounded-md border border-[var(--qv-border)] bg-transparent px-2 py-1 text-sm"
          defaultValue={budget ?? ''}
          placeholder="1"
          onBlur={(event) =>
            useUiStore
              .getState()
              .setBaselineBudgetGb(event.target.value.trim() === '' ? undefined : Number(event.target.value))
          }
        />
      </Row>
      <Row label={t('shell:settings.baselineUsage')}>
        <span className="text-sm" data-testid="settings-baseline-usage">
          {usage === null ? '—' : formatBytes(usage)}
        </span>
      </Row>
      <Row label={t('shell:settings.baselineStats')} hint={t('shell:settings.baselineStatsHint')}>
        <span className="text-sm" data-testid="settings-baseline-stats">
          {stats === null
            ? '—'
            : t('shell:settings.baselineStatsValue', { count: stats.rows, size: formatBytes(stats.bytes) })}
        </span>
      </Row>
    </div>
  );
}

// The shell's own tabs; other modules add theirs (and sections in these) the same way.
registerSettingsTab({ id: 'appearance', label: 'shell:settings.tabs.appearance', order: 100 });
registerSettingsTab({ id: 'models', label: 'shell:settings.tabs.models', order: 200 });
registerSettingsTab({ id: 'connections', label: 'shell:settings.tabs.connections', order: 300 });
registerSettingsTab({ id: 'workspaces', label: 'shell:settings.tabs.workspaces', order: 400 });
registerSettingsSection({ tab: 'appearance', id: 'appearance', order: 100, component: AppearanceTab });
registerSettingsSection({ tab: 'models', id: 'general', order: 100, component: ModelsTab });
registerSettingsSection({ tab: 'models', id: 'gui-control', order: 300, component: GuiControlSection });
registerSettingsSection({ tab: 'connections', id: 'proxy', order: 100, component: ProxySection });
registerSettingsSection({ tab: 'connections', id: 'gateways', order: 200, component: GatewaysSection });
registerSettingsSection({ tab: 'workspaces', id: 'workspaces', order: 100, component: WorkspacesTab });
registerSettingsTab({ id: 'system', label: 'settings:tabs.system', order: 600, visible: () => hasNativeHost() });
registerSettingsSection({ tab: 'system', id: 'autostart', order: 100, component: () => <AutostartSection /> });
registerSettingsTab({ id: 'about', label: 'settings:tabs.about', order: 900 });
registerSettingsSection({ tab: 'about', id: 'about', order: 100, component: AboutSection });

/** The page with the requested tab (the first tab when that one is not registered). */
export function SettingsPage({ tab: requested }: { tab: unknown }) {
  const { t } = useT();
  const navigate = useNavigate();
  useSyncExternalStore(
    (l) => {
      i18n.on('languageChanged', l);
      return () => i18n.off('languageChanged', l);
    },
    () => i18n.language,
  );
  useSettingsRegistry();
  const tab = normalizeSettingsTab(requested);
  return (
    <div className="flex min-h-0 flex-1 flex-col overflow-y-auto" data-testid="settings-page">
      <div className="mx-auto w-full max-w-[880px] px-6 py-6">
        <h1 className="mb-4 text-xl font-semibold">{t('shell:settings.title')}</h1>
        <div
          role="tablist"
          aria-label={t('shell:settings.sections')}
          className="mb-4 flex flex-wrap gap-x-1 border-b border-[var(--qv-border)]"
        >
          {settingsTabs().map(({ id, label, description, group }, index, all) => (
            <Fragment key={id}>
              {/* A group's caption goes before the first tab of each run of its tabs. */}
              {group && all[index - 1]?.group !== group ? (
                <span
                  role="presentation"
                  className="self-center px-1 text-[11px] tracking-wide text-[var(--qv-muted)] uppercase"
                  data-testid={`settings-group-${group.split('.').pop()}`}
                >
                  {t(group)}
                </span>
              ) : null}
              <button
                type="button"
                role="tab"
                aria-selected={tab === id}
                data-testid={`settings-tab-${id}`}
                data-group={group}
                title={description ? t(description) : undefined}
                aria-description={description ? t(description) : undefined}
                className={`-mb-px border-b-2 px-3 py-2 text-sm whitespace-nowrap ${tab === id ? 'border-[var(--qv-brand)] font-medium' : 'border-transparent text-[var(--qv-muted)]'}`}
                onClick={() => void navigate({ to: '/settings', search: { tab: id } })}
              >
                {t(label)}
              </button>
            </Fragment>
          ))}
        </div>
        <div role="tabpanel" data-tab={tab} className="flex flex-col gap-6">
          {settingsSections(tab).map(({ id, component: Section }) => (
            <div key={id} data-testid={`settings-section-${id}`}>
              {/* A section may be a lazily loaded component. */}
              <Suspense fallback={null}>
                <Section />
              </Suspense>
            </div>
          ))}
        </div>
      </div>
    </div>
  );
}
