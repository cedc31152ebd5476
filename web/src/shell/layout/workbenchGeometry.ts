/** Widths of the codex layout: chat column, sidebar bounds, overlay and pinned-summary modes. */

export const CHAT_RATIO = 0.6;
export const SIDEBAR_MIN = 240;

export function chatColumnWidth(rowWidth: number): number {
  return Math.min(rowWidth, Math.min(960, Math.max(736, rowWidth * CHAT_RATIO)));
}

export function sidebarMax(viewport: number): number {
  return Math.max(SIDEBAR_MIN, Math.min(520, viewport - 320));
}

export function sidebarWidth(stored: unknown, viewport: number): number {
  const value = typeof stored === 'number' && Number.isFinite(stored) ? Math.round(stored) : 275;
  return Math.min(Math.max(value, SIDEBAR_MIN), sidebarMax(viewport));
}

export type SummaryMode = 'float' | 'reserve' | 'hidden';

export function summaryMode(rowWidth: number): SummaryMode {
  if ((rowWidth - chatColumnWidth(rowWidth)) / 2 >= 352) return 'float';
  if (rowWidth - 316 >= 640) return 'reserve';
  return 'hidden';
}

export interface WorkbenchGeometry {
  overlay: boolean;
  mainWidth: number;
  chatWidth: number;
  sideMargin: number;
  summaryMode: SummaryMode;
}

export function workbenchGeometry(input: {
  viewport: number;
  sidebarWidth: number;
  sidePaneWidth: number;
  /** The file viewer docked beside the chat (0 when hidden); it takes room like the side pane. */
  viewerWidth?: number;
}): WorkbenchGeometry {
  const viewer = input.viewerWidth ?? 0;
  const sideCost = (input.sidePaneWidth > 0 ? input.sidePaneWidth + 4 : 0) + (viewer > 0 ? viewer + 4 : 0);
  const sidebarCost = input.sidebarWidth > 0 ? input.sidebarWidth + 1 : 0;
  const overlay = sidebarCost > 0 && input.viewport - sidebarCost - sideCost < 300;
  const mainWidth = overlay ? input.viewport : input.viewport - sidebarCost;
  const chatWidth = Math.max(0, mainWidth - sideCost);
  return {
    overlay,
    mainWidth,
    chatWidth,
    sideMargin: Math.max(0, (chatWidth - chatColumnWidth(chatWidth)) / 2),
    summaryMode: summaryMode(chatWidth),
  };
}

/** Back and forward use the router's history index kept in the location state. */
export function historyNavigation(
  index: number | undefined,
  length: number,
): { canBack: boolean; canForward: boolean } {
  const i = typeof index === 'number' ? index : 0;
  return { canBack: i > 0, canForward: i < length - 1 };
}
