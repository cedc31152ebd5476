/**
 * Width of the file viewer docked beside the conversation: the stored preference (or a share of
 * the row), kept between 320 and what the row leaves once the chat and the other docked panel
 * have their room.
 */
import { dockedPaneWidth } from '../terminal/paneWidth';

export const FILE_VIEWER_PANE = { min: 320, max: 880, share: 0.46, defaultMax: 560 } as const;

/** The narrowest chat column beside the viewer, and the separator between them. */
const CHAT_BESIDE_VIEWER = 360;
const SEPARATOR = 4;

export type DockedPanelKind = 'workspace' | 'terminal' | 'visual' | 'board';

/** Each docked panel's own bounds, as its pane clamps them. */
const PANEL_BOUNDS: Record<DockedPanelKind, { min: number; max: number }> = {
  workspace: { min: 320, max: 560 },
  terminal: { min: 320, max: 1200 },
  visual: { min: 340, max: 1400 },
  board: { min: 340, max: 1400 },
};

/** The settings that hold each panel's open flag and stored width. */
const PANEL_KEYS = [
  ['workspace', 'workspacePanelOpen', 'workspacePanelWidth'],
  ['terminal', 'terminalPanelOpen', 'terminalPanelWidth'],
  ['visual', 'visualPanelOpen', 'visualPanelWidth'],
  ['board', 'boardPanelOpen', 'boardPanelWidth'],
] as const;

type PanelSettings = { readonly [K in (typeof PANEL_KEYS)[number][1 | 2]]?: unknown };

/** The open docked panel of the settings; opening one closes the others, so there is at most one. */
export function openDockedPanel(settings: PanelSettings): DockedPanelKind | null {
  return PANEL_KEYS.find(([, open]) => settings[open] === true)?.[0] ?? null;
}

export function dockedPanelStoredWidth(settings: PanelSettings, kind: DockedPanelKind | null): number | undefined {
  const key = PANEL_KEYS.find(([k]) => k === kind)?.[2];
  const value = key ? settings[key] : undefined;
  return typeof value === 'number' && Number.isFinite(value) ? value : undefined;
}

/**
 * What the other open docked panel takes from the viewer's row: its width under its own rule
 * (which already leaves the viewer its share) plus its separator. Only the desktop docks panels,
 * and without a measured row there is nothing to take from.
 */
export function otherDockedPanelCost(input: {
  desktop: boolean;
  rowWidth?: number | undefined;
  panel: DockedPanelKind | null;
  stored?: number | undefined;
}): number {
  if (!input.desktop || input.rowWidth === undefined || !input.panel) return 0;
  const bounds = PANEL_BOUNDS[input.panel];
  const { width } = dockedPaneWidth({
    preferred: input.stored ?? bounds.min,
    rowWidth: input.rowWidth,
    viewerVisible: true,
    ...bounds,
  });
  return width + SEPARATOR;
}

export interface ViewerPaneWidth {
  width: number;
  min: number;
  max: number;
}

/**
 * The viewer's width and bounds for a row of `rowWidth` pixels (undefined until measured). An unset
 * preference asks for 46 % of the row, at most 560 px.
 */
export function fileViewerPaneWidth(input: {
  stored?: number | undefined;
  rowWidth?: number | undefined;
  otherCost?: number;
}): ViewerPaneWidth {
  const { min, max: ceiling, share, defaultMax } = FILE_VIEWER_PANE;
  const row = input.rowWidth;
  const max =
    row === undefined
      ? ceiling
      : Math.max(min, Math.min(ceiling, Math.floor(row - CHAT_BESIDE_VIEWER - SEPARATOR - (input.otherCost ?? 0))));
  const stored = typeof input.stored === 'number' && Number.isFinite(input.stored) ? input.stored : undefined;
  const preferred = stored ?? (row === undefined ? defaultMax : Math.min(row * share, defaultMax));
  return { width: Math.round(Math.min(max, Math.max(min, preferred))), min, max };
}

/** Escape closes the viewer unless something else took it (a handler, an open dialog or menu). */
export function escapeClosesViewer(event: KeyboardEvent, doc: Document = document): boolean {
  if (event.key !== 'Escape' || event.defaultPrevented) return false;
  if (event.ctrlKey || event.metaKey || event.altKey || event.shiftKey) return false;
  // Dialogs and menus close themselves on Escape without marking the event.
  return !doc.querySelector('[aria-modal="true"], [role="dialog"], [role="menu"]');
}
