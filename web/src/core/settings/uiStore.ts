import { createStore, type StoreApi } from 'zustand/vanilla';
import { pageStorage } from '../boot/pageStorage';
import { onCapabilitiesChange } from '../host/nativeHost';
import { applyAppearance } from './appearance';
import type { ModelStrategy } from './modelStrategy';
import { taskModelsSignature } from './taskModels';
import {
  clamp,
  defaultUiSettings,
  normalizeLoaded,
  normalizeMidTurnSend,
  normalizeVisualLevel,
  RUN_ONLY_KEYS,
  runtimeLimitBounds,
  UI_SETTINGS_KEY,
  UI_SETTINGS_VERSION,
  upgradeStoredState,
  widthBounds,
  type BlockedController,
  type AllowedController,
  type RuntimeLimitKey,
  type UiSettings,
  type WidthKey,
} from './uiSettings';

type PanelKey = 'workspacePanelOpen' | 'terminalPanelOpen' | 'visualPanelOpen' | 'boardPanelOpen';

export interface UiActions {
  setTheme(theme: UiSettings['theme']): void;
  setVisualTheme(theme: UiSettings['visualTheme']): void;
  applyNewUserThemeDefault(theme: UiSettings['visualTheme']): void;
  completeThemeOnboarding(partial?: Partial<UiSettings>): void;
  markCodexNudgeShown(): void;
  finishCodexNudge(switchToCodex: boolean): void;
  setBrand(brand: UiSettings['brand']): void;
  setBodyFontSize(size: number): void;
  setCodeFontSize(size: number): void;
  setUiZoom(zoom: number): void;
  setUiFont(id: string): void;
  setCodeFont(id: string): void;
  setPinchZoom(value: unknown): void;
  setPendingTrayCollapsed(value: unknown): void;
  setEnterToSend(value: boolean): void;
  setMidTurnSend(value: string): void;
  togglePanel(show?: boolean): void;
  toggleWorkspacePanel(open?: boolean): void;
  toggleTerminalPanel(open?: boolean): void;
  toggleVisualPanel(open?: boolean): void;
  toggleBoardPanel(open?: boolean): void;
  setBoardPanelWidth(px: number): void;
  setVisualPanelWidth(px: number): void;
  setTerminalPanelWidth(px: number): void;
  setContextPanelWidth(px: number): void;
  setWorkspaceColumnWidth(px: number): void;
  setWorkspacePanelWidth(px: number): void;
  setChatColumnWidth(px: number): void;
  setFileViewerWidth(px: number): void;
  setLayoutState(layoutId: string, partial: Record<string, unknown>): void;
  setEnabledSkills(skills: string[] | null): void;
  setImageModel(model: string | undefined, group?: string): void;
  setVideoModel(model: string | undefined, group?: string): void;
  setVisualLevel(level: string): void;
  setRuntimeLimit(key: RuntimeLimitKey, value: number | null | undefined): void;
  setBaselineBudgetGb(value: number | null | undefined): void;
  setClaudeCacheTtl(value: string): void;
  setWebSearchEngine(value: string): void;
  setProxyOverride(url: string | null | undefined): void;
  setApprovalAlways(list: string[]): void;
  setComputerAlwaysApps(list: string[]): void;
  setGuiAllowSelf(value: boolean): void;
  setHooksEnabled(value: boolean): void;
  setTaskModel(task: string, strategy: ModelStrategy | null | undefined): void;
  markTaskModelsSeen(): void;
  setRemoteControlEnabled(value: boolean): void;
  setRemoteDeviceName(value: string): void;
  setBlockedControllers(list: BlockedController[]): void;
  setAllowedControllers(list: AllowedController[]): void;
  setLastRemoteDeviceId(id: string | undefined): void;
  markRemoteConnected(deviceId: string): void;
  dismissMigrationPrompt(): void;
  toggleWorkspaceCollapsed(id: string): void;
  setAllWorkspacesCollapsed(ids: string[], collapsed: boolean): void;
  setWorkspaceSort(value: UiSettings['workspaceSort']): void;
  setPanelFilter(value: UiSettings['panelFilter']): void;
  setPanelLayout(value: UiSettings['panelLayout']): void;
  setPanelScopeAll(value: boolean): void;
  setPhoneScopeAll(value: boolean): void;
  toggleActiveTag(id: string): void;
  clearActiveTags(): void;
  showMoreSessions(groupKey: string, step: number): void;
}

export type UiState = UiSettings & UiActions;

const PANELS: PanelKey[] = ['workspacePanelOpen', 'terminalPanelOpen', 'visualPanelOpen', 'boardPanelOpen'];

/** The persisted form: the record without run-only keys and operations, at the current version. */
export function persistedText(state: UiState): string {
  const record: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(state)) {
    if (typeof value === 'function' || value === undefined) continue;
    if ((RUN_ONLY_KEYS as readonly string[]).includes(key)) continue;
    record[key] = value;
  }
  return JSON.stringify({ state: record, version: UI_SETTINGS_VERSION });
}

function without<T extends Record<string, unknown>>(state: T, key: string): Partial<T> {
  return { [key]: undefined } as Partial<T>;
}

function trimmedOrUndefined(value: unknown): string | undefined {
  const text = typeof value === 'string' ? value.trim() : '';
  return text ? text : undefined;
}

function finiteOrNull(value: unknown): number | null {
  return typeof value === 'number' && Number.isFinite(value) ? value : null;
}

export function createUiStore(storage: Storage | null): StoreApi<UiState> {
  const store = createStore<UiState>()((set, get) => {
    const width = (key: WidthKey) => (px: number) =>
      set({ [key]: clamp(Math.round(px), widthBounds[key]) } as Partial<UiState>);
    const panel = (key: PanelKey) => (open?: boolean) => {
      const next = open ?? !get()[key];
      const patch: Partial<UiState> = { [key]: next } as Partial<UiState>;
      if (next) for (const other of PANELS) if (other !== key) (patch as Record<string, unknown>)[other] = false;
      set(patch);
    };
    const media =
      (modelKey: 'imageModel' | 'videoModel', groupKey: 'imageModelGroup' | 'videoModelGroup') =>
      (model: string | undefined, group?: string) => {
        const m = trimmedOrUndefined(model);
        const g = trimmedOrUndefined(group);
        set({ [modelKey]: m, [groupKey]: m && g && g !== 'default' ? g : undefined } as Partial<UiState>);
      };
    return {
      ...defaultUiSettings(),
      setTheme: (theme) => set({ theme, themeOnboarding: 'done' }),
      setVisualTheme: (visualTheme) => set({ visualTheme, themeOnboarding: 'done' }),
      applyNewUserThemeDefault: (visualTheme) => {
        if (get().themeOnboarding !== 'new') return;
        set({ theme: 'dark', visualTheme, themeOnboarding: 'done' });
      },
      completeThemeOnboarding: (partial) => set({ ...(partial ?? {}), themeOnboarding: 'done' }),
      markCodexNudgeShown: () => set({ codexNudge: 'shown' }),
      finishCodexNudge: (switchToCodex) =>
        set(switchToCodex ? { codexNudge: 'done', visualTheme: 'codex' } : { codexNudge: 'done' }),
      setBrand: (brand) => set({ brand }),
      setBodyFontSize: (bodyFontSize) => set({ bodyFontSize }),
      setCodeFontSize: (codeFontSize) => set({ codeFontSize }),
      setUiZoom: (uiZoom) => set({ uiZoom }),
      setUiFont: (uiFont) => set({ uiFont }),
      setCodeFont: (codeFont) => set({ codeFont }),
      setPinchZoom: (value) => set({ pinchZoom: Boolean(value) }),
      setPendingTrayCollapsed: (value) => set({ pendingTrayCollapsed: Boolean(value) }),
      setEnterToSend: (enterToSend) => set({ enterToSend }),
      setMidTurnSend: (value) => set({ midTurnSend: normalizeMidTurnSend(value) }),
      togglePanel: (show) => set({ panelCollapsed: show === undefined ? !get().panelCollapsed : !show }),
      toggleWorkspacePanel: panel('workspacePanelOpen'),
      toggleTerminalPanel: panel('terminalPanelOpen'),
      toggleVisualPanel: panel('visualPanelOpen'),
      toggleBoardPanel: panel('boardPanelOpen'),
      setBoardPanelWidth: width('boardPanelWidth'),
      setVisualPanelWidth: width('visualPanelWidth'),
      setTerminalPanelWidth: width('terminalPanelWidth'),
      setContextPanelWidth: width('contextPanelWidth'),
      setWorkspaceColumnWidth: width('workspaceColumnWidth'),
      setWorkspacePanelWidth: width('workspacePanelWidth'),
      setChatColumnWidth: width('chatColumnWidth'),
      setFileViewerWidth: width('fileViewerWidth'),
      setLayoutState: (layoutId, partial) =>
        set({
          layoutState: { ...get().layoutState, [layoutId]: { ...(get().layoutState[layoutId] ?? {}), ...partial } },
        }),
      setEnabledSkills: (enabledSkills) => set({ enabledSkills }),
      setImageModel: media('imageModel', 'imageModelGroup'),
      setVideoModel: media('videoModel', 'videoModelGroup'),
      setVisualLevel: (level) => set({ visualLevel: normalizeVisualLevel(level) }),
      setRuntimeLimit: (key, value) => {
        if (!(key in runtimeLimitBounds)) return;
        const n = finiteOrNull(value);
        set(
          n === null
            ? without(get(), key)
            : ({ [key]: clamp(Math.round(n), runtimeLimitBounds[key]) } as Partial<UiState>),
        );
      },
      setBaselineBudgetGb: (value) => {
        const n = finiteOrNull(value);
        set({ baselineBudgetGb: n === null ? undefined : clamp(n, [0, 500]) });
      },
      setClaudeCacheTtl: (value) => set({ claudeCacheTtl: value === '5m' || value === '1h' ? value : undefined }),
      setWebSearchEngine: (value) => set({ webSearchEngine: value === 'google' ? 'google' : undefined }),
      setProxyOverride: (url) => set({ proxyOverride: trimmedOrUndefined(url) }),
      setApprovalAlways: (list) =>
        set({ approvalAlways: Array.isArray(list) && list.length > 0 ? [...list] : undefined }),
      setComputerAlwaysApps: (list) => {
        const unique = [...new Set(Array.isArray(list) ? list : [])];
        set({ computerAlwaysApps: unique.length > 0 ? unique : undefined });
      },
      setGuiAllowSelf: (value) => set({ guiAllowSelf: value === true ? true : undefined }),
      setHooksEnabled: (value) => set({ hooksEnabled: value ? undefined : false }),
      setTaskModel: (task, strategy) => {
        const next = { ...get().taskModels };
        if (strategy) next[task] = strategy;
        else delete next[task];
        set({ taskModels: next });
      },
      markTaskModelsSeen: () => set({ taskModelsSeen: taskModelsSignature(get().taskModels) }),
      setRemoteControlEnabled: (remoteControlEnabled) => set({ remoteControlEnabled }),
      setRemoteDeviceName: (remoteDeviceName) => set({ remoteDeviceName }),
      setBlockedControllers: (blockedControllers) => set({ blockedControllers }),
      setAllowedControllers: (allowedControllers) => set({ allowedControllers }),
      setLastRemoteDeviceId: (lastRemoteDeviceId) => set({ lastRemoteDeviceId }),
      markRemoteConnected: (deviceId) =>
        set({ remoteConnectedAt: { ...get().remoteConnectedAt, [deviceId]: Date.now() } }),
      dismissMigrationPrompt: () => set({ migrationPromptDismissed: true }),
      toggleWorkspaceCollapsed: (id) => {
        const list = get().collapsedWorkspaces;
        set({ collapsedWorkspaces: list.includes(id) ? list.filter((x) => x !== id) : [...list, id] });
      },
      setAllWorkspacesCollapsed: (ids, collapsed) => {
        const list = get().collapsedWorkspaces;
        set({
          collapsedWorkspaces: collapsed ? [...new Set([...list, ...ids])] : list.filter((x) => !ids.includes(x)),
        });
      },
      setWorkspaceSort: (workspaceSort) => set({ workspaceSort }),
      setPanelFilter: (panelFilter) => set({ panelFilter }),
      setPanelLayout: (panelLayout) => set({ panelLayout }),
      setPanelScopeAll: (panelScopeAll) => set({ panelScopeAll }),
      setPhoneScopeAll: (phoneScopeAll) => set({ phoneScopeAll }),
      toggleActiveTag: (id) => {
        const list = get().activeTags;
        set({ activeTags: list.includes(id) ? list.filter((x) => x !== id) : [...list, id] });
      },
      clearActiveTags: () => set({ activeTags: [] }),
      showMoreSessions: (groupKey, step) => {
        const counts = get().visibleCounts;
        set({ visibleCounts: { ...counts, [groupKey]: (counts[groupKey] ?? step) + step } });
      },
    };
  });

  // Hydration, synchronously at creation.
  let writeBack = false;
  try {
    const text = storage?.getItem(UI_SETTINGS_KEY);
    if (text) {
      const parsed = JSON.parse(text) as { state?: unknown; version?: unknown };
      let stored = (parsed && typeof parsed.state === 'object' && parsed.state ? parsed.state : {}) as Record<
        string,
        unknown
      >;
      if (typeof parsed.version === 'number' && parsed.version !== UI_SETTINGS_VERSION) {
        stored = upgradeStoredState(stored, parsed.version);
        writeBack = true;
      }
      // The run-only keys start at their defaults on every launch, whatever an old or foreign
      // record holds.
      for (const key of RUN_ONLY_KEYS) delete stored[key];
      const merged: Record<string, unknown> = { ...store.getState(), ...stored };
      normalizeLoaded(merged);
      // Functions are kept from the created state; stored keys cannot replace them.
      for (const [key, value] of Object.entries(store.getState())) if (typeof value === 'function') merged[key] = value;
      store.setState(merged as UiState, true);
      applyAppearance(store.getState());
    }
  } catch {
    // broken record: defaults stand, and the first change replaces it
  }

  const write = (state: UiState) => {
    if (!storage) {
      console.warn(`[settings] ${UI_SETTINGS_KEY} was not updated: no storage`);
      return;
    }
    try {
      storage.setItem(UI_SETTINGS_KEY, persistedText(state));
    } catch (error) {
      console.warn(`[settings] ${UI_SETTINGS_KEY} was not updated`, error);
    }
  };
  if (writeBack) write(store.getState());
  store.subscribe((state) => {
    write(state);
    applyAppearance(state);
  });
  applyAppearance(store.getState());
  return store;
}

/**
 * The page's settings over the page's settings storage; screens read it through the `useUiStore`
 * hook of `view/hooks`.
 */
export const uiStore = createUiStore(pageStorage.storage);

onCapabilitiesChange(() => applyAppearance(uiStore.getState()));
