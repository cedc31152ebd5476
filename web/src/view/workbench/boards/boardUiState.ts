/**
 * The boards' navigation state for the page: which board each workspace shows, and one-shot
 * requests (open, focus a tile, ask about it, run an action, show a run, review, background
 * activity) that any part of the app may post and the boards pane takes; and what the pane keeps
 * of each board while the app runs (folds, the first showing, the last submitted action values).
 */
import { create } from 'zustand';
import { workspaceIdOfKey } from '../../../boards/host';
import { requestBoardOpen } from '../sidePane/paneRequests';

export interface BoardUiState {
  /** Per workspace: the key of the board shown. */
  selected: Record<string, string>;
  runDetail: { boardKey: string; runId: string } | null;
  focus: { boardKey: string; tile: string; at: number; report: boolean } | null;
  review: { boardKey: string } | null;
  background: { boardKey: string } | null;
  runRequest: {
    boardKey: string;
    action: string;
    params?: Record<string, string>;
    /** Where the request came from, in window coordinates: the flow opens next to it. */
    anchor?: { x: number; y: number; w: number; h: number };
    at: number;
  } | null;
  askRequest: { boardKey: string; tile?: string; at: number } | null;
  /** Per board: the sections folded open or shut on its page, kept while the app runs. */
  folds: Record<string, Record<string, Record<string, boolean>>>;
  /** Boards shown once already (their entrance plays only the first time). */
  shown: Record<string, true>;
  /** The last submitted values per board and action, for this run of the app. */
  remembered: Record<string, Record<string, string>>;
}

const initial = (): BoardUiState => ({
  selected: {},
  runDetail: null,
  focus: null,
  review: null,
  background: null,
  runRequest: null,
  askRequest: null,
  folds: {},
  shown: {},
  remembered: {},
});

export const boardUiState = create<BoardUiState>(initial);

const now = () => Date.now();

export function selectBoard(workspaceId: string, boardKey: string): void {
  boardUiState.setState((s) => ({ selected: { ...s.selected, [workspaceId]: boardKey } }));
}

/**
 * Shows a board (at a tile when given): selects it, asks whichever host shows the boards pane to
 * open it, and flashes the tile.
 */
export function openBoard(boardKey: string, tile?: string, report = false): void {
  const workspaceId = workspaceIdOfKey(boardKey);
  const at = now();
  boardUiState.setState((s) => ({
    selected: { ...s.selected, [workspaceId]: boardKey },
    ...(tile ? { focus: { boardKey, tile, at, report } } : {}),
  }));
  requestBoardOpen(workspaceId, boardKey);
}

/** The board a route names ("?board=<key>&tile=<id>"), if any. */
export function boardRouteRequest(search: Record<string, unknown>): { boardKey: string; tile?: string } | null {
  const boardKey = search.board;
  if (typeof boardKey !== 'string' || !workspaceIdOfKey(boardKey)) return null;
  const tile = search.tile;
  return { boardKey, ...(typeof tile === 'string' && tile ? { tile } : {}) };
}

/** Opens the ask box of a board, or of one of its tiles (the page then reports where it is). */
export function requestBoardAsk(boardKey: string, tile?: string): void {
  openBoard(boardKey, tile, !!tile);
  boardUiState.setState({ askRequest: { boardKey, ...(tile ? { tile } : {}), at: now() } });
}

export function requestBoardRun(
  boardKey: string,
  action: string,
  params?: Record<string, string>,
  anchor?: { x: number; y: number; w: number; h: number },
): void {
  openBoard(boardKey);
  boardUiState.setState({
    runRequest: { boardKey, action, ...(params ? { params } : {}), ...(anchor ? { anchor } : {}), at: now() },
  });
}

export function showBoardRun(boardKey: string, runId: string): void {
  openBoard(boardKey);
  boardUiState.setState({ runDetail: { boardKey, runId } });
}

export function requestBoardReview(boardKey: string): void {
  boardUiState.setState({ review: { boardKey } });
}

export function requestBoardBackground(boardKey: string): void {
  boardUiState.setState({ background: { boardKey } });
}

type OneShot = 'runDetail' | 'focus' | 'review' | 'background' | 'runRequest' | 'askRequest';

export function clearBoardRequest(which: OneShot): void {
  boardUiState.setState({ [which]: null } as Partial<BoardUiState>);
}
