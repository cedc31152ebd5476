/**
 * One-shot requests to show a pane, posted from anywhere (the visual switch and tool cards, the
 * boards' open action, links that name a terminal run) and consumed by whichever host shows that
 * pane: the side pane's request bridge, or a docked panel.
 */
import { create } from 'zustand';

export interface VisualOpenRequest {
  /** The conversation the visual belongs to; none means the current one. */
  sessionId?: string;
  at: number;
}

export interface BoardOpenRequest {
  /** The workspace whose boards to show; none means the current one. */
  workspaceId?: string;
  /** The board to select there. */
  boardKey?: string;
  at: number;
}

export interface PaneRequestState {
  visual: VisualOpenRequest | null;
  board: BoardOpenRequest | null;
}

export const paneRequests = create<PaneRequestState>(() => ({ visual: null, board: null }));

export function requestVisualOpen(sessionId?: string, now: () => number = Date.now): void {
  paneRequests.setState({ visual: { ...(sessionId ? { sessionId } : {}), at: now() } });
}

/** Consumes the visual request when it is for this conversation or for none. */
export function takeVisualOpenRequest(sessionId: string | null | undefined): VisualOpenRequest | null {
  const pending = paneRequests.getState().visual;
  if (!pending || (pending.sessionId && pending.sessionId !== (sessionId ?? undefined))) return null;
  paneRequests.setState({ visual: null });
  return pending;
}

export function requestBoardOpen(workspaceId?: string, boardKey?: string, now: () => number = Date.now): void {
  paneRequests.setState({
    board: { ...(workspaceId ? { workspaceId } : {}), ...(boardKey ? { boardKey } : {}), at: now() },
  });
}

/** Consumes the boards request when it names this workspace or none. */
export function takeBoardOpenRequest(workspaceId: string | null | undefined): BoardOpenRequest | null {
  const pending = paneRequests.getState().board;
  if (!pending || (pending.workspaceId && pending.workspaceId !== (workspaceId ?? undefined))) return null;
  paneRequests.setState({ board: null });
  return pending;
}

/**
 * A route's request to show a terminal run: the search parameter "panel" equal to "terminal",
 * with the run in "terminal". None for any other search.
 */
export function terminalRouteRequest(search: Record<string, unknown>): { runId?: string } | null {
  if (search.panel !== 'terminal') return null;
  const runId = typeof search.terminal === 'string' && search.terminal ? search.terminal : undefined;
  return runId ? { runId } : {};
}

/** The search without the terminal request. */
export function withoutTerminalRoute<T extends Record<string, unknown>>(search: T): Omit<T, 'panel' | 'terminal'> {
  const { panel: _panel, terminal: _terminal, ...rest } = search;
  return rest;
}
