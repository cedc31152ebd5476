/**
 * The executor's settings document and its operations ("settings.doc", "settings.op"). The table
 * is frozen and read by own key; values a controller sends are checked here before any setter runs.
 * A controller's change of the hooks switch or of the proxy is told to the user of this computer
 * with a settings-changed notice: a hook that can run was written or trusted here, and a proxy runs
 * no code, so both stay reachable remotely.
 */
import { t } from '../../core/i18n/i18n';
import { isStoredVisualLevel } from '../../core/settings/visualLevel';
import { opTable, ownOp } from './allowLists';
import type { HostMethodRegistry } from './hostMethods';
import { record, refuse } from './rpcErrors';

export const SETTINGS_OPS = Object.freeze([
  'applySelection',
  'setVisualLevel',
  'setTaskModel',
  'markTaskModelsSeen',
  'setImageModel',
  'setVideoModel',
  'setRuntimeLimit',
  'setBaselineBudgetGb',
  'setClaudeCacheTtl',
  'setWebSearchEngine',
  'baselineFootprint',
  'clearBaselines',
  'revokeAlwaysApproval',
  'setHooksEnabled',
  'setRemoteInitiatedOnExecutor',
  'setDeviceName',
  'setProxy',
] as const);
export type SettingsOpName = (typeof SETTINGS_OPS)[number];

export const RUNTIME_LIMIT_KEYS = Object.freeze([
  'toolConcurrency',
  'subagentConcurrency',
  'subagentMaxSteps',
  'subagentOutputChars',
  'modelFirstChunkTimeoutSec',
] as const);

const CACHE_TTLS: readonly unknown[] = ['5m', '1h'];
const SEARCH_ENGINES: readonly unknown[] = ['free', 'google'];

/** The stored settings the document is made of (a subset of the page's settings record). */
export interface SettingsRecord {
  visualLevel?: string;
  taskModels?: unknown;
  taskModelsSeen?: unknown;
  imageModel?: string;
  imageModelGroup?: string;
  videoModel?: string;
  videoModelGroup?: string;
  claudeCacheTtl?: string;
  webSearchEngine?: string;
  baselineBudgetGb?: number;
  approvalAlways?: string[];
  hooksEnabled?: boolean;
  remoteDeviceName?: string;
  proxyOverride?: string;
  [key: string]: unknown;
}

/** Keys of the settings record whose change is reported to a controller as the "settings" part. */
export const SETTINGS_DOCUMENT_KEYS: readonly string[] = Object.freeze([
  'visualLevel',
  'taskModels',
  'taskModelsSeen',
  'imageModel',
  'imageModelGroup',
  'videoModel',
  'videoModelGroup',
  ...RUNTIME_LIMIT_KEYS,
  'claudeCacheTtl',
  'webSearchEngine',
  'baselineBudgetGb',
  'approvalAlways',
  'hooksEnabled',
  'remoteDeviceName',
  'proxyOverride',
]);

export function settingsRecordChanged(next: SettingsRecord, prev: SettingsRecord): boolean {
  return SETTINGS_DOCUMENT_KEYS.some((key) => next[key] !== prev[key]);
}

export interface SettingsDocumentInput {
  settings: SettingsRecord;
  /** The account's model selection, or nothing when signed out. */
  selection: Record<string, unknown> | null;
  /** The visual level in effect (the stored one unless the tool is switched off). */
  effectiveVisualLevel: string;
  remoteInitiatedOnExecutor: boolean;
  device: { custom: string; effective: string };
  proxy: unknown;
}

export function settingsDocument(input: SettingsDocumentInput): Record<string, unknown> {
  const s = input.settings;
  const runtimeLimits: Record<string, number> = {};
  for (const key of RUNTIME_LIMIT_KEYS) {
    if (typeof s[key] === 'number') runtimeLimits[key] = s[key];
  }
  const selection = input.selection ?? {};
  return {
    v: 1,
    selection: {
      model: selection.model,
      groupCode: selection.groupCode,
      groupModelHistory: selection.groupModelHistory,
      modelParams: selection.modelParams,
    },
    prefs: {
      visualLevel: input.effectiveVisualLevel,
      visualActiveLevel: s.visualLevel,
      taskModels: s.taskModels,
      taskModelsSeen: s.taskModelsSeen,
      imageModel: s.imageModel,
      imageModelGroup: s.imageModelGroup,
      videoModel: s.videoModel,
      videoModelGroup: s.videoModelGroup,
      runtimeLimits,
      runtimeLimitKeys: [...RUNTIME_LIMIT_KEYS],
      claudeCacheTtl: s.claudeCacheTtl ?? '5m',
      webSearchEngine: s.webSearchEngine ?? 'free',
      baselineBudgetGb: s.baselineBudgetGb,
      approvalAlways: s.approvalAlways ?? [],
      hooksEnabled: s.hooksEnabled !== false,
      remoteInitiatedOnExecutor: input.remoteInitiatedOnExecutor,
    },
    device: input.device,
    proxy: input.proxy ?? null,
  };
}

export interface SettingsNotice {
  kind: 'settings.changed';
  title: string;
  body: string;
  target: { route: string };
}

export type RemoteSettingsChange = 'hooksWritten' | 'hooksOn' | 'hooksOff' | 'proxySet' | 'proxyCleared';

/**
 * The notice this computer shows after a controller changed its hooks or its proxy, in the
 * interface's language. A proxy's address is left out: it may carry a user name and password.
 */
export function remoteSettingsNotice(change: RemoteSettingsChange): SettingsNotice {
  return {
    kind: 'settings.changed',
    title: t('notifications:template.remoteConfigChanged.title'),
    body: t(`notifications:template.remoteConfigChanged.${change}`),
    target: { route: change.startsWith('hooks') ? '/hooks' : '/settings?tab=network' },
  };
}

type Op = (...args: never[]) => unknown;

export interface SettingsHostDeps {
  document(): unknown;
  /** The setters behind the operations; a missing one answers that it is not available here. */
  ops: Partial<Record<SettingsOpName, Op>>;
  notify(notice: SettingsNotice): void;
}

function positional(args: unknown): unknown[] {
  return Array.isArray(args) ? args : args === undefined ? [] : [args];
}

/** Checks a call's arguments before its setter runs; returns the arguments to pass on. */
const CHECKS: Partial<Record<SettingsOpName, (args: unknown[]) => unknown[]>> = {
  setVisualLevel: ([level]) => {
    if (!isStoredVisualLevel(level)) throw new Error(`Unknown visual level: ${String(level)}`);
    return [level];
  },
  setRuntimeLimit: ([key, value]) => {
    if (!(RUNTIME_LIMIT_KEYS as readonly unknown[]).includes(key))
      throw new Error(`Unknown runtime limit: ${String(key)}`);
    return [key, value];
  },
  setClaudeCacheTtl: ([value]) => {
    if (!CACHE_TTLS.includes(value)) throw new Error(`Unknown Claude cache TTL: ${String(value)}`);
    return [value];
  },
  setWebSearchEngine: ([value]) => {
    if (!SEARCH_ENGINES.includes(value)) throw new Error(`Unknown web search engine: ${String(value)}`);
    return [value];
  },
  setHooksEnabled: ([value]) => {
    if (typeof value !== 'boolean') throw new Error('setHooksEnabled requires a boolean');
    return [value];
  },
  setRemoteInitiatedOnExecutor: ([value]) => {
    if (typeof value !== 'boolean') throw new Error('setRemoteInitiatedOnExecutor requires a boolean');
    return [value];
  },
  setProxy: ([value]) => [typeof value === 'string' ? value.trim() : ''],
};

export function registerSettingsHostMethods(registry: HostMethodRegistry, deps: SettingsHostDeps): () => void {
  const entries: Record<string, (args: unknown) => unknown> = {};
  for (const name of SETTINGS_OPS) {
    entries[name] = async (args) => {
      const fn = deps.ops[name];
      if (typeof fn !== 'function') refuse('SCOPE_DENIED', `${name} is not available on this executor`);
      const checked = CHECKS[name]?.(positional(args)) ?? positional(args);
      const result = await (fn as Op)(...(checked as never[]));
      if (name === 'setHooksEnabled') deps.notify(remoteSettingsNotice(checked[0] ? 'hooksOn' : 'hooksOff'));
      if (name === 'setProxy') deps.notify(remoteSettingsNotice(checked[0] ? 'proxySet' : 'proxyCleared'));
      return result ?? null;
    };
  }
  const table = opTable(entries);
  const offs = [
    registry.register('settings.doc', () => deps.document()),
    registry.register('settings.op', (args) => {
      const a = record(args);
      const op = ownOp(table, a.name);
      if (!op) refuse('SCOPE_DENIED', `settings op not exposed: ${String(a.name)}`);
      return op(a.args);
    }),
  ];
  return () => {
    for (const off of offs) off();
  };
}
