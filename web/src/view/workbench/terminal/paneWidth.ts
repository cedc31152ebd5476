/**
 * Width rules of the docked panes beside the chat (rail 56 px and separator 4 px in all of them),
 * and the clamp of the shared resize handle.
 */

const RAIL = 56;
const SEPARATOR = 4;
/** What an open docked panel (or the file viewer) takes from the main column's room. */
const DOCKED_EXTRA = 324;
/** The narrowest chat column beside a docked pane. */
const CHAT_BESIDE_PANE = 360;

export function mainColumnMinWidth(input: {
  layoutMode: 'chat' | 'edit';
  viewerOpen: boolean;
  dockedPanelOpen: boolean;
}): number {
  if (input.layoutMode === 'edit') return Math.ceil(300 / 0.55);
  const extra = input.dockedPanelOpen ? DOCKED_EXTRA : 0;
  if (input.viewerOpen) return 684 + extra;
  if (input.dockedPanelOpen) return 360 + extra;
  return 420;
}

export function fitsContextColumn(input: {
  viewportWidth: number;
  panelWidth?: number;
  mainMinWidth: number;
}): boolean {
  return input.viewportWidth >= RAIL + (input.panelWidth ?? 432) + SEPARATOR + input.mainMinWidth;
}

export type TwoColumnHint = { key: 'tooNarrow' } | { key: 'collapse'; occupants: ('workspacePanel' | 'fileViewer')[] };

/** Why the two-column session panel is off, as a text key and the panes to collapse. */
export function twoColumnHint(input: {
  desktopBreakpoint: boolean;
  viewportWidth: number;
  panelWidth?: number;
  workspacePanelVisible: boolean;
  viewerVisible: boolean;
}): TwoColumnHint {
  if (!input.desktopBreakpoint) return { key: 'tooNarrow' };
  const occupants: ('workspacePanel' | 'fileViewer')[] = [];
  if (input.workspacePanelVisible) occupants.push('workspacePanel');
  if (input.viewerVisible) occupants.push('fileViewer');
  const fitsAtAll = fitsContextColumn({
    viewportWidth: input.viewportWidth,
    ...(input.panelWidth !== undefined ? { panelWidth: input.panelWidth } : {}),
    mainMinWidth: 420,
  });
  if (!fitsAtAll || occupants.length === 0) return { key: 'tooNarrow' };
  return { key: 'collapse', occupants };
}

export interface DockedWidth {
  width: number;
  max: number;
}

export function dockedPaneWidth(input: {
  preferred: number;
  rowWidth?: number | undefined;
  viewerVisible: boolean;
  min: number;
  max: number;
}): DockedWidth {
  const room =
    input.rowWidth === undefined
      ? input.max
      : input.rowWidth - CHAT_BESIDE_PANE - SEPARATOR - (input.viewerVisible ? DOCKED_EXTRA : 0);
  const max = Math.min(input.max, Math.max(input.min, room));
  const width = Math.min(max, Math.max(input.min, Math.round(input.preferred)));
  return { width, max };
}

export function workspacePaneWidth(input: {
  preferred: number;
  rowWidth?: number | undefined;
  viewerVisible: boolean;
}): DockedWidth {
  return dockedPaneWidth({ ...input, min: 320, max: 560 });
}

/** The resize handle's clamp: the row's share caps the maximum when both are known. */
export function clampPaneWidth(input: {
  value: number;
  min: number;
  max: number;
  rowWidth?: number | undefined;
  maxRatio?: number | undefined;
}): number {
  const ratioCap =
    input.rowWidth !== undefined && input.maxRatio !== undefined ? input.rowWidth * input.maxRatio : Infinity;
  return Math.round(Math.max(input.min, Math.min(input.max, ratioCap, input.value)));
}

export const TERMINAL_PANE = { defaultWidth: 520, min: 320, max: 1200 } as const;
export const RESIZE_STEP = 16;
