/**
 * The side pane's state: the persisted layout record of the codex layout, the in-memory tab list
 * with its closed-tab stack, and the operations that open, close and reorder tabs.
 */
import { createStore } from 'zustand/vanilla';
import { uiStore } from '../../../core/settings/uiStore';
import { filesStore, openFileKey, type OpenFile } from '../../files/filesStore';
import { isSidePaneTab, type SidePaneTab } from './paneBodies';

export const LAYOUT_KEY = 'codex';
export const CLOSED_TABS_MAX = 20;
export const SIDE_PANE_MIN = 360;
export const FILE_TAB_PREFIX = 'file:';

export interface WorkbenchLayoutPrefs {
  sidebarWidth: number;
  pinnedSummaryOpen: boolean;
  sidePaneOpen: boolean;
  sidePaneTab: SidePaneTab | null;
  /** 0 means automatic. */
  sidePaneWidth: number;
  navExtensionsOpen: boolean;
}

const bool = (value: unknown, fallback: boolean) => (typeof value === 'boolean' ? value : fallback);
const finite = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);

/** Reads the stored record field by field; a field that fails its check takes its default. */
export function readWorkbenchLayoutPrefs(raw: unknown): WorkbenchLayoutPrefs {
  const r = raw && typeof raw === 'object' ? (raw as Record<string, unknown>) : {};
  const width = r.sidePaneWidth;
  return {
    sidebarWidth: finite(r.sidebarWidth) ? Math.min(520, Math.max(240, Math.round(r.sidebarWidth))) : 275,
    pinnedSummaryOpen: bool(r.pinnedSummaryOpen, true),
    sidePaneOpen: bool(r.sidePaneOpen, false),
    sidePaneTab: isSidePaneTab(r.sidePaneTab) ? r.sidePaneTab : null,
    sidePaneWidth: finite(width) && width > 0 ? Math.min(6000, Math.max(SIDE_PANE_MIN, Math.round(width))) : 0,
    navExtensionsOpen: bool(r.navExtensionsOpen, false),
  };
}

export function layoutPrefs(): WorkbenchLayoutPrefs {
  return readWorkbenchLayoutPrefs(uiStore.getState().layoutState[LAYOUT_KEY]);
}

function writePrefs(partial: Partial<WorkbenchLayoutPrefs>): void {
  uiStore.getState().setLayoutState(LAYOUT_KEY, partial as Record<string, unknown>);
}

export interface ClosedTab {
  id: string;
  file?: OpenFile;
  index: number;
}

export interface SidePaneTabState {
  order: string[];
  changesPath?: string;
  changesScope?: string;
  changesRoot?: string;
  everOpened: boolean;
  closed: ClosedTab[];
}

export const sidePaneTabs = createStore<SidePaneTabState>(() => ({ order: [], everOpened: false, closed: [] }));

export const fileTabId = (key: string) => `${FILE_TAB_PREFIX}${key}`;
export const isFileTab = (id: string) => id.startsWith(FILE_TAB_PREFIX);
export const fileKeyOfTab = (id: string) => id.slice(FILE_TAB_PREFIX.length);

/** The tab a tab id stands for in the remembered-tab field: a file tab is remembered as "files". */
function kindOf(id: string): SidePaneTab | null {
  if (isFileTab(id)) return 'files';
  return isSidePaneTab(id) ? id : null;
}

function openFiles(): OpenFile[] {
  return filesStore.getState().open;
}

/** The tabs as shown: `order`, then open files not in it, then the remembered tab when missing. */
export function displayedTabs(
  order: readonly string[] = sidePaneTabs.getState().order,
  open: readonly OpenFile[] = openFiles(),
  tab: SidePaneTab | null = layoutPrefs().sidePaneTab,
): string[] {
  const list = [...order];
  for (const file of open) {
    const id = fileTabId(openFileKey(file));
    if (!list.includes(id)) list.push(id);
  }
  if (tab && tab !== 'files' && !list.includes(tab)) list.push(tab);
  if (tab === 'files' && open.length === 0 && !list.includes('files')) list.push('files');
  return list;
}

/** The active tab id, or null when the pane shows the chooser. */
export function activeTabId(
  tab: SidePaneTab | null = layoutPrefs().sidePaneTab,
  open: readonly OpenFile[] = openFiles(),
  activeKey: string = filesStore.getState().activeKey,
): string | null {
  if (tab === null) return null;
  if (tab !== 'files') return tab;
  if (open.length === 0) return 'files';
  const active = open.find((f) => openFileKey(f) === activeKey) ?? open[0]!;
  return fileTabId(openFileKey(active));
}

const PANEL_FLAGS = [
  ['workspace', 'workspacePanelOpen', 'toggleWorkspacePanel'],
  ['terminal', 'terminalPanelOpen', 'toggleTerminalPanel'],
  ['visual', 'visualPanelOpen', 'toggleVisualPanel'],
  ['board', 'boardPanelOpen', 'toggleBoardPanel'],
] as const;

/** Sets the four legacy panel flags and the viewer flag to match the pane. */
export function syncPanelFlags(open: boolean, tab: SidePaneTab | null): void {
  const ui = uiStore.getState();
  // Clear first: each toggle that sets its flag clears the other three.
  for (const [kind, flag, toggle] of PANEL_FLAGS) if (ui[flag] && !(open && tab === kind)) ui[toggle]();
  for (const [kind, flag, toggle] of PANEL_FLAGS)
    if (!uiStore.getState()[flag] && open && tab === kind) uiStore.getState()[toggle]();
  const files = filesStore.getState();
  const viewer = open && tab === 'files' && files.open.length > 0;
  if (files.viewerOpen !== viewer) files.setViewerOpen(viewer);
}

/** Keeps the file tabs of `order` in step with the open files of the files store. */
export function syncFileTabs(open: readonly OpenFile[] = openFiles()): void {
  const { order } = sidePaneTabs.getState();
  const ids = open.map((f) => fileTabId(openFileKey(f)));
  const next: string[] = [];
  let insertAt = -1;
  for (const id of order) {
    const drop = isFileTab(id) ? !ids.includes(id) : id === 'files' && ids.length > 0;
    if (drop) {
      if (insertAt < 0) insertAt = next.length;
    } else next.push(id);
  }
  const missing = ids.filter((id) => !next.includes(id));
  if (insertAt >= 0) next.splice(insertAt, 0, ...missing);
  else next.push(...missing);
  if (ids.length === 0 && insertAt >= 0 && !next.includes('files')) next.splice(insertAt, 0, 'files');
  if (next.length !== order.length || next.some((id, i) => id !== order[i])) sidePaneTabs.setState({ order: next });
}

export interface ReviewRequest {
  root?: string;
  path?: string;
  scope?: string;
}

export function openPaneTab(kind: SidePaneTab, review: ReviewRequest = {}): void {
  const prefs = layoutPrefs();
  const files = openFiles();
  const { order } = sidePaneTabs.getState();
  if (prefs.sidePaneOpen && prefs.sidePaneTab) {
    const current = prefs.sidePaneTab;
    const counts = !(current === 'files' && files.length > 0);
    if (counts && !order.includes(current)) sidePaneTabs.setState({ order: [current, ...order] });
  }
  if (kind === 'files' && files.length > 0) syncFileTabs(files);
  else if (!sidePaneTabs.getState().order.includes(kind))
    sidePaneTabs.setState({ order: [...sidePaneTabs.getState().order, kind] });
  if (kind === 'changes') {
    const requests: Partial<SidePaneTabState> = {};
    if (review.root !== undefined) requests.changesRoot = review.root;
    if (review.path !== undefined) requests.changesPath = review.path;
    if (review.scope !== undefined) requests.changesScope = review.scope;
    sidePaneTabs.setState(requests);
  }
  sidePaneTabs.setState({ everOpened: true });
  writePrefs({ sidePaneOpen: true, sidePaneTab: kind });
  syncPanelFlags(true, kind);
}

export function openFileTab(key: string): void {
  const files = filesStore.getState();
  if (files.activeKey !== key) files.setActive(key);
  syncFileTabs();
  openPaneTab('files');
}

export function showSidePane(): void {
  sidePaneTabs.setState({ everOpened: true });
  const prefs = layoutPrefs();
  if (prefs.sidePaneOpen) return;
  writePrefs({ sidePaneOpen: true });
  syncPanelFlags(true, prefs.sidePaneTab);
}

export function closeSidePane(): void {
  if (!layoutPrefs().sidePaneOpen) return;
  writePrefs({ sidePaneOpen: false });
  syncPanelFlags(false, null);
}

export function toggleSidePane(): void {
  const prefs = layoutPrefs();
  if (prefs.sidePaneOpen) closeSidePane();
  else if (prefs.sidePaneTab) openPaneTab(prefs.sidePaneTab);
  else showSidePane();
}

/** Makes a tab active without changing whether the pane is open. */
function activate(id: string): void {
  const open = layoutPrefs().sidePaneOpen;
  if (isFileTab(id)) {
    filesStore.getState().setActive(fileKeyOfTab(id));
    writePrefs({ sidePaneTab: 'files' });
    syncPanelFlags(open, 'files');
    return;
  }
  const kind = kindOf(id);
  writePrefs({ sidePaneTab: kind });
  syncPanelFlags(open, kind);
}

export function closePaneTabs(ids: readonly string[]): void {
  const shown = displayedTabs();
  const closing = shown.filter((id) => ids.includes(id));
  if (closing.length === 0) return;
  const files = openFiles();
  const records: ClosedTab[] = closing.map((id) => {
    const file = isFileTab(id) ? files.find((f) => fileTabId(openFileKey(f)) === id) : undefined;
    return { id, ...(file ? { file } : {}), index: shown.indexOf(id) };
  });
  const remaining = shown.filter((id) => !closing.includes(id));
  const active = activeTabId();
  let next: string | null = active;
  if (active && closing.includes(active)) {
    const at = shown.indexOf(active);
    next =
      shown.slice(at + 1).find((id) => remaining.includes(id)) ??
      [...shown.slice(0, at)].reverse().find((id) => remaining.includes(id)) ??
      null;
  } else if (!active || !remaining.includes(active)) next = remaining[0] ?? null;
  const store = filesStore.getState();
  for (const record of records) if (record.file) store.closeFile(fileKeyOfTab(record.id));
  const closed = [...sidePaneTabs.getState().closed, ...[...records].reverse()].slice(-CLOSED_TABS_MAX);
  sidePaneTabs.setState({ order: remaining, closed });
  if (next === null) {
    writePrefs({ sidePaneOpen: false, sidePaneTab: null });
    syncPanelFlags(false, null);
  } else if (next === active) syncPanelFlags(layoutPrefs().sidePaneOpen, layoutPrefs().sidePaneTab);
  else activate(next);
}

export function closePaneTab(id: string): void {
  closePaneTabs([id]);
}

export function reopenClosedTab(): void {
  const stack = [...sidePaneTabs.getState().closed];
  const shown = displayedTabs();
  while (stack.length) {
    const entry = stack.pop()!;
    if (shown.includes(entry.id)) continue;
    if (isFileTab(entry.id) && !entry.file) continue;
    sidePaneTabs.setState({ closed: stack });
    if (entry.file) {
      filesStore.getState().openFile(entry.file);
      openFileTab(openFileKey(entry.file));
    } else {
      const kind = kindOf(entry.id);
      if (kind) openPaneTab(kind);
    }
    const order = sidePaneTabs.getState().order.filter((id) => id !== entry.id);
    order.splice(Math.min(entry.index, order.length), 0, entry.id);
    sidePaneTabs.setState({ order });
    return;
  }
  sidePaneTabs.setState({ closed: [] });
}

export function setSidePaneWidth(px: number): void {
  writePrefs({ sidePaneWidth: Math.round(px) });
}

/** The widest the docked pane may be in a row of `row` pixels inside a `viewport`-wide window. */
export function sidePaneMaxWidth(viewport: number, row: number): number {
  return Math.max(SIDE_PANE_MIN, Math.min(Math.round(viewport * 0.6), row - 304));
}

/** The docked pane's width: the preference, or automatic (leaving 480 px to the conversation). */
export function sidePaneWidthFor(preference: number, viewport: number, row: number): number {
  const wanted = preference > 0 ? Math.round(preference) : row - 480;
  return Math.min(Math.max(SIDE_PANE_MIN, wanted), sidePaneMaxWidth(viewport, row));
}

/**
 * The expand button: when not expanded it remembers the width preference (0 = automatic) and
 * stores the maximum; when expanded it stores the remembered preference, or automatic.
 */
export function expandToggle(
  width: number,
  max: number,
  preference: number,
  remembered: number | null,
): { store: number; remember: number | null } {
  if (width < max) return { store: max, remember: preference };
  return { store: remembered ?? 0, remember: null };
}
