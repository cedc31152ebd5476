import { normalizeBodyFontSize, normalizeCodeFontSize, normalizeFontId } from './fonts';
import type { ModelStrategy } from './modelStrategy';
import { taskModelsSignature, type TaskModels } from './taskModels';
import {
  normalizeBrand,
  normalizeTheme,
  normalizeVisualTheme,
  type Brand,
  type ColorScheme,
  type VisualTheme,
} from './theme';
import { normalizeZoom } from './zoom';

export interface BlockedController {
  deviceId: string;
  name: string;
  platform: string;
  blockedAt: number;
}

/** A controller device the user allowed here, with the hash of the key it presented. */
export interface AllowedController {
  deviceId: string;
  name: string;
  platform: string;
  allowedAt: number;
  keyHash: string;
}

export type VisualLevel = 'minimal' | 'simple' | 'detailed';
export type RuntimeLimitKey =
  'toolConcurrency' | 'subagentConcurrency' | 'subagentMaxSteps' | 'subagentOutputChars' | 'modelFirstChunkTimeoutSec';

export interface UiSettings {
  theme: ColorScheme;
  visualTheme: VisualTheme;
  brand: Brand;
  uiFont: string;
  codeFont: string;
  bodyFontSize: number;
  codeFontSize: number;
  uiZoom: number;
  pinchZoom: boolean;
  themeOnboarding: 'new' | 'legacy' | 'done';
  codexNudge: 'pending' | 'shown' | 'done';
  migrationPromptDismissed: boolean;
  enterToSend: boolean;
  midTurnSend: 'interject' | 'queue';
  pendingTrayCollapsed: boolean;
  enabledSkills: string[] | null;
  approvalAlways?: string[];
  taskModels: TaskModels;
  taskModelsSeen?: string;
  imageModel?: string;
  imageModelGroup?: string;
  videoModel?: string;
  videoModelGroup?: string;
  visualLevel: VisualLevel;
  toolConcurrency?: number;
  subagentConcurrency?: number;
  subagentMaxSteps?: number;
  subagentOutputChars?: number;
  modelFirstChunkTimeoutSec?: number;
  claudeCacheTtl?: '5m' | '1h';
  webSearchEngine?: 'google';
  baselineBudgetGb?: number;
  hooksEnabled?: false;
  computerAlwaysApps?: string[];
  guiAllowSelf?: true;
  proxyOverride?: string;
  remoteControlEnabled: boolean;
  remoteDeviceName: string;
  blockedControllers: BlockedController[];
  allowedControllers: AllowedController[];
  lastRemoteDeviceId?: string;
  remoteConnectedAt: Record<string, number>;
  panelCollapsed: boolean;
  panelLayout: 'double' | 'single';
  workspacePanelOpen: boolean;
  terminalPanelOpen: boolean;
  visualPanelOpen: boolean;
  boardPanelOpen: boolean;
  boardPanelWidth: number;
  terminalPanelWidth: number;
  visualPanelWidth: number;
  contextPanelWidth: number;
  workspaceColumnWidth: number;
  workspacePanelWidth: number;
  chatColumnWidth: number;
  fileViewerWidth?: number;
  layoutState: Record<string, Record<string, unknown>>;
  collapsedWorkspaces: string[];
  workspaceSort: 'manual' | 'name' | 'recent';
  panelFilter: 'all' | 'favorite' | 'pinned' | 'running' | 'scheduled' | 'archived';
  panelScopeAll: boolean;
  phoneScopeAll: boolean;
  activeTags: string[];
  visibleCounts: Record<string, number>;
  /** Keys written by newer versions survive untouched. */
  [key: string]: unknown;
}

export const UI_SETTINGS_KEY = 'quorvik.ui';
export const UI_SETTINGS_VERSION = 11;

/** Live only for the current run; never written. */
export const RUN_ONLY_KEYS = [
  'workspacePanelOpen',
  'terminalPanelOpen',
  'visualPanelOpen',
  'boardPanelOpen',
  'panelFilter',
  'visibleCounts',
  'activeTags',
] as const;

export const runtimeLimitBounds: Readonly<Record<RuntimeLimitKey, readonly [number, number]>> = {
  toolConcurrency: [1, 16],
  subagentConcurrency: [1, 8],
  subagentMaxSteps: [10, 2000],
  subagentOutputChars: [2000, 160000],
  modelFirstChunkTimeoutSec: [0, 600],
};
export const baselineBudgetBounds = [0, 500] as const;

export const widthBounds = {
  boardPanelWidth: [340, 1400],
  terminalPanelWidth: [320, 1200],
  visualPanelWidth: [340, 1400],
  contextPanelWidth: [240, 480],
  workspaceColumnWidth: [112, 260],
  workspacePanelWidth: [320, 560],
  chatColumnWidth: [300, 720],
  fileViewerWidth: [320, 880],
} as const;
export type WidthKey = keyof typeof widthBounds;
export const STORED_VISUAL_LEVELS: readonly VisualLevel[] = ['minimal', 'simple', 'detailed'];

export function defaultUiSettings(): UiSettings {
  return {
    theme: 'light',
    visualTheme: 'workbench',
    brand: 'indigo',
    uiFont: 'system',
    codeFont: 'jetbrains-mono',
    bodyFontSize: 15,
    codeFontSize: 13,
    uiZoom: 1,
    pinchZoom: false,
    themeOnboarding: 'new',
    codexNudge: 'done',
    migrationPromptDismissed: false,
    enterToSend: true,
    midTurnSend: 'interject',
    pendingTrayCollapsed: false,
    enabledSkills: null,
    taskModels: {},
    visualLevel: 'minimal',
    remoteControlEnabled: false,
    remoteDeviceName: '',
    blockedControllers: [],
    allowedControllers: [],
    remoteConnectedAt: {},
    panelCollapsed: false,
    panelLayout: 'double',
    workspacePanelOpen: false,
    terminalPanelOpen: false,
    visualPanelOpen: false,
    boardPanelOpen: false,
    boardPanelWidth: 560,
    terminalPanelWidth: 520,
    visualPanelWidth: 560,
    contextPanelWidth: 288,
    workspaceColumnWidth: 140,
    workspacePanelWidth: 380,
    chatColumnWidth: 416,
    layoutState: {},
    collapsedWorkspaces: [],
    workspaceSort: 'manual',
    panelFilter: 'all',
    panelScopeAll: false,
    phoneScopeAll: true,
    activeTags: [],
    visibleCounts: {},
  };
}

export function clamp(value: number, [low, high]: readonly [number, number]): number {
  return Math.min(high, Math.max(low, value));
}

export function normalizeVisualLevel(value: unknown): VisualLevel {
  return STORED_VISUAL_LEVELS.includes(value as VisualLevel) ? (value as VisualLevel) : 'minimal';
}

export function normalizeMidTurnSend(value: unknown): 'interject' | 'queue' {
  return value === 'queue' ? 'queue' : 'interject';
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return !!value && typeof value === 'object' && !Array.isArray(value);
}

function normalizeLayoutState(value: unknown): Record<string, Record<string, unknown>> {
  if (!isPlainObject(value)) return {};
  const out: Record<string, Record<string, unknown>> = {};
  for (const [key, entry] of Object.entries(value)) if (isPlainObject(entry)) out[key] = entry;
  return out;
}

function setOrDelete<K extends string>(state: Record<string, unknown>, key: K, value: unknown): void {
  if (value === undefined) delete state[key];
  else state[key] = value;
}

/** The normalisation applied every time a stored record is read back. */
export function normalizeLoaded(state: Record<string, unknown>): void {
  state.theme = normalizeTheme(state.theme);
  state.brand = normalizeBrand(state.brand);
  state.visualTheme = normalizeVisualTheme(state.visualTheme);
  state.bodyFontSize = normalizeBodyFontSize(state.bodyFontSize);
  state.codeFontSize = normalizeCodeFontSize(state.codeFontSize);
  state.uiZoom = normalizeZoom(state.uiZoom);
  state.uiFont = normalizeFontId('sans', state.uiFont);
  state.codeFont = normalizeFontId('mono', state.codeFont);
  state.layoutState = normalizeLayoutState(state.layoutState);
  state.visualLevel = normalizeVisualLevel(state.visualLevel);
  state.midTurnSend = normalizeMidTurnSend(state.midTurnSend);
  setOrDelete(
    state,
    'claudeCacheTtl',
    state.claudeCacheTtl === '5m' || state.claudeCacheTtl === '1h' ? state.claudeCacheTtl : undefined,
  );
  setOrDelete(state, 'webSearchEngine', state.webSearchEngine === 'google' ? 'google' : undefined);
  if (!['new', 'legacy', 'done'].includes(state.themeOnboarding as string)) {
    state.themeOnboarding = state.theme === 'light' && state.visualTheme === 'workbench' ? 'legacy' : 'done';
  }
  state.codexNudge = state.codexNudge === 'pending' ? 'pending' : 'done';
}

/** Moves a stored state of an older version forward to the current one. */
export function upgradeStoredState(input: Record<string, unknown>, version: number): Record<string, unknown> {
  const state: Record<string, unknown> = { ...input };
  if (version < 11) {
    state.codexNudge = normalizeVisualTheme(state.visualTheme) === 'codex' ? 'done' : 'pending';
  }
  if (version < 10) {
    const stored = state.taskModels;
    if (!isPlainObject(stored)) {
      state.taskModels = {};
      delete state.taskModelsSeen;
    } else {
      const merged: Record<string, ModelStrategy> = {};
      let contributing = 0;
      for (const [groupCode, group] of Object.entries(stored)) {
        if (!isPlainObject(group) || Object.keys(group).length === 0) continue;
        contributing += 1;
        for (const [task, strategy] of Object.entries(group)) {
          if (task in merged || !isPlainObject(strategy)) continue;
          const s = { ...strategy } as ModelStrategy;
          if (s.kind === 'fixed' && !s.groupCode) s.groupCode = groupCode;
          merged[task] = s;
        }
      }
      state.taskModels = merged;
      if (contributing <= 1) state.taskModelsSeen = taskModelsSignature(merged);
      else delete state.taskModelsSeen;
    }
  }
  if (version < 9) {
    state.theme = normalizeTheme(state.theme);
    state.visualTheme = normalizeVisualTheme(state.visualTheme);
    state.themeOnboarding = state.theme === 'light' && state.visualTheme === 'workbench' ? 'legacy' : 'done';
  }
  if (version < 7) {
    const scale = state.fontScale;
    delete state.fontScale;
    state.bodyFontSize = scale === 'large' ? 16 : normalizeBodyFontSize(scale);
  }
  if (version < 6) state.visualTheme = normalizeVisualTheme(state.visualTheme);
  if (version < 5) {
    delete state.collapsedFolders;
    delete state.expandedTags;
    state.activeTags = [];
  }
  if (version < 2) state.taskModels = {};
  return state;
}
