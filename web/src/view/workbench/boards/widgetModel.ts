/**
 * Decisions of the board widgets outside the pane, free of React: handing a failed run to the
 * agent, where a hidden widget leads, the peek's height, the attention ring, the glance's action
 * buttons and the board segment of the phone chat subtitle.
 */
import type { BoardView } from '../../../boards/host';
import type { BoardAction, BoardTile, HeaderStatItem } from '../../../boards/manifest';
import { refreshText } from '../../../boards/render';
import type { BoardRun } from '../../../boards/runs';
import { formatBoardValue } from '../../../boards/values';
import { fixRunHandOff, handOffToAgent, type HandOffDeps, type T } from './handOff';
import { failedRunOf, runningRunOf, type HeaderWidget } from './runModel';

// ---- fix a failed run ----------------------------------------------------------------------

export interface RunFixDeps {
  handOff: HandOffDeps;
  /** Records the conversation that fixes the run. */
  markFix(boardKey: string, runId: string, sessionId: string): void;
  showSession(sessionId: string): void;
}

/**
 * Hands a failed run to the agent (a new chat, or the current one), marks the run with the chat
 * that fixes it and goes there. Answers that chat, or undefined when the hand-off failed (it has
 * reported itself then, and the run stays unmarked).
 */
export async function fixRunWithAgent(
  deps: RunFixDeps,
  t: T,
  view: Pick<BoardView, 'board'>,
  run: BoardRun,
  mode: 'new' | 'current',
  currentSessionId: string | null | undefined,
  now: number,
): Promise<string | undefined> {
  const handOff = fixRunHandOff(t, view.board, run, now);
  const { sessionId } = await handOffToAgent(deps.handOff, {
    ...handOff,
    workspaceId: view.board.workspaceId,
    mode,
    currentSessionId: currentSessionId ?? null,
  });
  if (!sessionId) return undefined;
  deps.markFix(view.board.key, run.id, sessionId);
  deps.showSession(sessionId);
  return sessionId;
}

// ---- header widgets ------------------------------------------------------------------------

/** The tile a stat leads to: its click's tile, else the first tile reading its source. */
export function statTile(item: HeaderStatItem, tiles: readonly BoardTile[]): string | undefined {
  const click = item.click;
  if (click && 'tile' in click) return click.tile;
  if (click && 'peek' in click) return click.peek;
  return tiles.find((tile) => tile.data.includes(item.data))?.id;
}

/**
 * A stat's tooltip lines: its label, then the board title, " · " and how its source refreshes
 * with the age of the value shown.
 */
export function statTooltip(
  item: HeaderStatItem,
  view: Pick<BoardView, 'board' | 'sources'>,
  now: number,
  lang?: string,
): string[] {
  const label = item.label ?? item.data;
  const source = view.board.manifest.data[item.data];
  if (!source) return [label, view.board.manifest.title];
  const at = view.sources[item.data]?.last?.at;
  const age = at !== undefined ? ` (${formatBoardValue(at, 'ago', now, lang)})` : '';
  return [label, `${view.board.manifest.title} · ${refreshText(source, lang)}${age}`];
}

export type HiddenActionTarget = { kind: 'details'; runId: string } | { kind: 'run' };

/**
 * A hidden action in the "more" menu: a running run (not a service's) or a failed one opens its
 * details; otherwise the action is asked to run.
 */
export function hiddenActionTarget(
  view: Pick<BoardView, 'runs' | 'prefs'>,
  action: Pick<BoardAction, 'id' | 'kind'>,
  dismissed: ReadonlySet<string>,
): HiddenActionTarget {
  const runs = view.runs as BoardRun[];
  const running = runningRunOf(runs, action.id);
  if (running && action.kind !== 'service') return { kind: 'details', runId: running.id };
  const failed = running ? undefined : failedRunOf(runs, action.id, dismissed, view.prefs);
  if (failed) return { kind: 'details', runId: failed.id };
  return { kind: 'run' };
}

export const RING_MS = 1600;

/**
 * The widgets that newly need attention: known before without it, or new since the last look
 * and needing it. The first look (no previous state) rings nothing.
 */
export function ringStarts(
  previous: ReadonlyMap<string, boolean> | undefined,
  widgets: readonly Pick<HeaderWidget, 'id' | 'attention'>[],
): string[] {
  if (!previous) return [];
  return widgets.filter((w) => w.attention && previous.get(w.id) !== true).map((w) => w.id);
}

// ---- peek ----------------------------------------------------------------------------------

const PEEK_FIRST_HEIGHT: Partial<Record<BoardTile['view'], number>> = {
  facts: 200,
  gauge: 200,
  chart: 250,
  markdown: 220,
};
export const PEEK_DEFAULT_HEIGHT = 260;
export const PEEK_MIN_HEIGHT = 96;
export const PEEK_MAX_HEIGHT = 440;

export function peekFirstHeight(view: BoardTile['view']): number {
  return PEEK_FIRST_HEIGHT[view] ?? PEEK_DEFAULT_HEIGHT;
}

/** A size the page reported, clamped; undefined for a size that is not a number. */
export function peekReportedHeight(h: number): number | undefined {
  if (!Number.isFinite(h)) return undefined;
  return Math.min(PEEK_MAX_HEIGHT, Math.max(PEEK_MIN_HEIGHT, Math.round(h)));
}

// ---- glance --------------------------------------------------------------------------------

export const GLANCE_ACTIONS_MAX = 4;

/** The glance's action buttons: the named actions the board has, at most four. */
export function glanceActions(view: Pick<BoardView, 'board'>): BoardAction[] {
  const manifest = view.board.manifest;
  const out: BoardAction[] = [];
  for (const id of manifest.glance.actions) {
    const action = manifest.actions.find((a) => a.id === id);
    if (action && !out.includes(action)) out.push(action);
    if (out.length >= GLANCE_ACTIONS_MAX) break;
  }
  return out;
}

// ---- phone subtitle ------------------------------------------------------------------------

export interface SubtitleSegment {
  boardKey: string;
  /** The tile of the first item needing attention. */
  tile?: string;
  text: { key: string; params?: Record<string, unknown> } | { text: string };
  tone: 'bad' | 'warn';
}

/** The newest failed run over a board's actions, by start. */
function newestFailedRun(view: BoardView, dismissed: ReadonlySet<string>): BoardRun | undefined {
  const runs = view.runs as BoardRun[];
  const actions = [...new Set(runs.map((r) => r.action))];
  return actions
    .map((a) => failedRunOf(runs, a, dismissed, view.prefs))
    .filter((r): r is BoardRun => !!r)
    .sort((a, b) => b.startedAt - a.startedAt)[0];
}

/**
 * The board segment of the phone chat subtitle: the first board (not pending) with a failed run
 * or a health other than "ok".
 */
export function boardSubtitleSegment(
  views: readonly BoardView[],
  dismissed: ReadonlySet<string>,
): SubtitleSegment | undefined {
  for (const view of views) {
    if (view.trust === 'pending') continue;
    const failed = newestFailedRun(view, dismissed);
    const health = view.health.health;
    if (!failed && health === 'ok') continue;
    const attention = view.health.attention;
    const first = attention[0];
    const actionTitle = failed
      ? (view.board.manifest.actions.find((a) => a.id === failed.action)?.title ?? failed.title)
      : '';
    const text: SubtitleSegment['text'] = failed
      ? { key: 'subtitle.failed', params: { action: actionTitle } }
      : attention.length > 1
        ? { key: 'subtitle.several', params: { count: attention.length } }
        : first?.text
          ? { text: first.text }
          : { key: 'subtitle.needsAttention' };
    return {
      boardKey: view.board.key,
      ...(first?.tile ? { tile: first.tile } : {}),
      text,
      tone: failed || health === 'bad' ? 'bad' : 'warn',
    };
  }
  return undefined;
}
