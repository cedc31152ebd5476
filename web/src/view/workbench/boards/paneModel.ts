/**
 * The boards pane's decisions, free of React: what the pane shows, the health chip, freshness and
 * stale sources, the trust banner, the declaration problems line, the body and dock layout, the
 * dock's overflow, and the pane's keys.
 */
import type { BoardView, WorkspaceBoards } from '../../../boards/host';
import type { BoardManifest, BoardTile } from '../../../boards/manifest';
import { orderHeader, orderTiles, staleLimit } from '../../../boards/render';
import type { SurfaceChange } from '../../../boards/surface';
import { matchShortcut, type BoardRun } from '../../../boards/runs';
import { failedRunOf } from './runModel';

/** A text of the "boards" translations, or one given as it stands (a value's own summary). */
export type PaneText = { key: string; params?: Record<string, unknown> } | { text: string };

export type PaneContent =
  | { kind: 'no-workspace' }
  | { kind: 'inactive' }
  | { kind: 'board'; view: BoardView }
  | { kind: 'loading' }
  | { kind: 'empty' };

/** The selected board of the workspace, else its first; a spinner until the first scan ended. */
export function paneContent(input: {
  workspaceId: string | null | undefined;
  active: boolean;
  boards: WorkspaceBoards | undefined;
  selected: string | undefined;
}): PaneContent {
  if (!input.workspaceId) return { kind: 'no-workspace' };
  if (!input.active) return { kind: 'inactive' };
  const views = input.boards?.boards ?? [];
  const view = views.find((v) => v.board.key === input.selected) ?? views[0];
  if (view) return { kind: 'board', view };
  if (!input.boards || (input.boards.scanning && input.boards.scannedAt === undefined)) return { kind: 'loading' };
  return { kind: 'empty' };
}

/** A source's name for people: the title of the first tile that reads it, else its id. */
export function sourceName(manifest: BoardManifest, sourceId: string): string {
  return manifest.tiles.find((tile) => tile.data.includes(sourceId))?.title ?? sourceId;
}

export type ChipTone = 'muted' | 'ok' | 'warn' | 'bad';

export interface HealthSummary {
  tone: ChipTone;
  label: PaneText;
  /** The tile a click focuses. */
  tile?: string;
}

/** The health chip: the first matching condition wins. */
export function boardHealthSummary(view: BoardView): HealthSummary {
  const { board, health } = view;
  const manifest = board.manifest;
  if (view.trust === 'pending') return { tone: 'muted', label: { key: 'pane.health.pending' } };
  const failed = health.failedRun as BoardRun | undefined;
  if (failed) {
    const action = manifest.actions.find((a) => a.id === failed.actionId)?.title ?? failed.title ?? failed.actionId;
    return { tone: 'bad', label: { key: 'pane.health.failed', params: { action } } };
  }
  const first = health.attention[0];
  if (first) {
    const tone = first.health === 'bad' ? 'bad' : 'warn';
    const label: PaneText =
      health.attention.length > 1
        ? { key: 'pane.health.attention', params: { count: health.attention.length } }
        : { text: first.text };
    return { tone, label, ...(first.tile ? { tile: first.tile } : {}) };
  }
  const failedSource = health.failedSources[0];
  if (failedSource !== undefined) {
    const tile = manifest.tiles.find((t) => t.data.includes(failedSource));
    return {
      tone: 'warn',
      label: { key: 'pane.health.sourceFailed', params: { source: sourceName(manifest, failedSource) } },
      ...(tile ? { tile: tile.id } : {}),
    };
  }
  if (Object.values(view.sources).some((s) => s.last)) return { tone: 'ok', label: { key: 'pane.health.allGood' } };
  return { tone: 'muted', label: { key: 'pane.health.noData' } };
}

/** The chip's own word for a tone; muted chips show their label instead. */
export const CHIP_WORD: Record<Exclude<ChipTone, 'muted'>, string> = {
  ok: 'health.ok',
  warn: 'health.warn',
  bad: 'health.bad',
};

function isPaused(view: BoardView, sourceId: string, pausedAll: boolean): boolean {
  return pausedAll || !!view.prefs.paused || !!view.prefs.pausedSources?.includes(sourceId);
}

/**
 * The time the toolbar reports: the oldest update among sources that refresh by themselves and
 * are not paused (the board is as fresh as its stalest part); without such, the newest of any.
 */
export function freshnessAt(view: BoardView, pausedAll: boolean): number | undefined {
  let oldest: number | undefined;
  let newest: number | undefined;
  for (const source of Object.values(view.board.manifest.data)) {
    const at = view.sources[source.id]?.last?.at;
    if (at === undefined) continue;
    newest = newest === undefined ? at : Math.max(newest, at);
    if (source.refresh === 'manual' || isPaused(view, source.id, pausedAll)) continue;
    oldest = oldest === undefined ? at : Math.min(oldest, at);
  }
  return oldest ?? newest;
}

export const JUST_NOW_MS = 10_000;

/** "Updated just now" under 10 s, else the relative time; `undefined` reads "Not loaded yet". */
export function freshnessText(at: number | undefined, now: number, relative: (at: number) => string): PaneText {
  if (at === undefined) return { key: 'pane.freshness.never' };
  const time = now - at < JUST_NOW_MS ? { key: 'pane.freshness.justNow' } : { text: relative(at) };
  return { key: 'pane.freshness.updated', params: { time } };
}

/** Sources with a stale limit, data and no pause whose last update is older than the limit. */
export function staleSources(view: BoardView, now: number, pausedAll: boolean): string[] {
  const out: string[] = [];
  for (const source of Object.values(view.board.manifest.data)) {
    const limit = staleLimit(source);
    const at = view.sources[source.id]?.last?.at;
    if (limit === undefined || at === undefined || isPaused(view, source.id, pausedAll)) continue;
    if (now - at > limit) out.push(source.id);
  }
  return out;
}

/** Data sources with a command plus actions with a command: what an approval covers. */
export function commandCount(manifest: BoardManifest): number {
  return (
    Object.values(manifest.data).filter((s) => s.command).length + manifest.actions.filter((a) => a.command).length
  );
}

export const CHANGE_CARD_MAX = 6;

export type TrustBanner =
  | { kind: 'none' }
  | { kind: 'pending'; count: number }
  | { kind: 'card'; shown: SurfaceChange[]; more: number }
  | { kind: 'link'; count: number };

/** Approved: nothing. Pending: the review warning. Changed: the card, or a slim link once dismissed. */
export function trustBanner(view: BoardView, dismissedFingerprint: string | undefined): TrustBanner {
  if (view.trust === 'approved') return { kind: 'none' };
  if (view.trust === 'pending') return { kind: 'pending', count: commandCount(view.board.manifest) };
  if (dismissedFingerprint === view.board.fingerprint) return { kind: 'link', count: view.changes.length };
  return {
    kind: 'card',
    shown: view.changes.slice(0, CHANGE_CARD_MAX),
    more: Math.max(0, view.changes.length - CHANGE_CARD_MAX),
  };
}

/** How a change reads in the card, and the file it can open. */
export function changeName(manifest: BoardManifest, change: SurfaceChange): { name: string; open?: string } {
  if (change.kind === 'action') return { name: manifest.actions.find((a) => a.id === change.id)?.title ?? change.id };
  if (change.kind === 'data') {
    const title = manifest.tiles.find((t) => t.data.includes(change.id))?.title;
    return { name: title ? `${title} (${change.id})` : change.id };
  }
  return { name: change.id, ...(change.change !== 'removed' ? { open: change.id } : {}) };
}

/**
 * The failed run a change is likely to mend: in manifest order, the first action with an
 * unacknowledged failure whose action changed, or any such failure when a file changed.
 */
export function relatedFailedRun(view: BoardView, dismissed: ReadonlySet<string>): BoardRun | undefined {
  const changedActions = new Set(view.changes.filter((c) => c.kind === 'action').map((c) => c.id));
  const fileChanged = view.changes.some((c) => c.kind === 'file');
  const runs = view.runs as BoardRun[];
  for (const action of view.board.manifest.actions) {
    if (!fileChanged && !changedActions.has(action.id)) continue;
    const failed = failedRunOf(runs, action.id, dismissed, view.prefs);
    if (failed) return failed;
  }
  return undefined;
}

export function problemsLine(view: BoardView): PaneText | undefined {
  if (view.board.fatal) return { key: 'problems.fatal' };
  const count = view.board.problems.filter((p) => p.level === 'error').length;
  return count ? { key: 'pane.problems.count', params: { count } } : undefined;
}

/** The tiles in display order without the hidden ones. */
export function visibleTiles(view: BoardView): BoardTile[] {
  const hidden = new Set(view.prefs.hiddenTiles ?? []);
  return orderTiles(view.board.manifest.tiles, view.prefs).filter((tile) => !hidden.has(tile.id));
}

export interface PaneLayout {
  body: 'grid' | 'canvas';
  dock: boolean;
  phoneDock: boolean;
}

/** A board with actions and no visible tile is one grid of buttons; otherwise tiles with a dock. */
export function paneLayout(view: BoardView, phone: boolean): PaneLayout {
  const hasActions = view.board.manifest.actions.length > 0;
  const body = hasActions && visibleTiles(view).length === 0 ? 'grid' : 'canvas';
  const docked = hasActions && body === 'canvas';
  return { body, dock: docked && !phone, phoneDock: docked && phone };
}

/**
 * How many actions fit the dock row inline: all when they fit, else the most that fit beside the
 * More button sized for the rest, else none. `moreWidths[c - 1]` is the More button showing c.
 */
export function dockInlineCount(widths: readonly number[], moreWidths: readonly number[], gap: number, row: number) {
  const n = widths.length;
  const sum = (k: number) => widths.slice(0, k).reduce((a, b) => a + b, 0);
  if (n === 0 || sum(n) + (n - 1) * gap <= row) return n;
  for (let k = n - 1; k >= 1; k--) if (sum(k) + k * gap + (moreWidths[n - k - 1] ?? Infinity) <= row) return k;
  return 0;
}

/** The phone dock: header actions first; more than 4 show 3 and a More menu, else up to 4. */
export function phoneDockSplit(manifest: BoardManifest): { shown: string[]; more: string[] } {
  const named = manifest.header.flatMap((item) => (item.kind === 'action' ? [item.action] : []));
  const ids = manifest.actions.map((a) => a.id);
  const ordered = [...new Set([...named.filter((id) => ids.includes(id)), ...ids])];
  if (ordered.length > 4) return { shown: ordered.slice(0, 3), more: ordered.slice(3) };
  return { shown: ordered, more: [] };
}

export interface KeyInput {
  key: string;
  metaKey: boolean;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

export type PaneKey = { kind: 'refresh' } | { kind: 'ask' } | { kind: 'action'; action: string } | undefined;

/** The pane's keys; the caller has already skipped handled keys and keys typed into fields. */
export function paneKey(event: KeyInput, manifest: BoardManifest, mac = false): PaneKey {
  const plain = !event.metaKey && !event.ctrlKey && !event.altKey;
  if (event.key === 'r' && plain && !event.shiftKey) return { kind: 'refresh' };
  if (event.key === '/' && plain) return { kind: 'ask' };
  const action = manifest.actions.find((a) => a.shortcut && matchShortcut(a.shortcut, event, mac));
  return action ? { kind: 'action', action: action.id } : undefined;
}

// ---- the layout dialog -------------------------------------------------------------------------

export interface LayoutTileRow {
  id: string;
  /** The title, or empty for "Untitled <view> tile". */
  title: string;
  view: string;
  span: 1 | 2;
  hidden: boolean;
  /** The title (or id) of the half-width tile shown beside it. */
  pairedWith?: string;
}

/** Every tile in display order, with the half-width pairs the shown ones form. */
export function layoutTileRows(view: BoardView): LayoutTileRow[] {
  const hidden = new Set(view.prefs.hiddenTiles ?? []);
  const ordered = orderTiles(view.board.manifest.tiles, view.prefs);
  const shown = ordered.filter((t) => !hidden.has(t.id));
  const pairs = new Map<string, string>();
  for (let i = 0; i < shown.length - 1; i++) {
    const a = shown[i]!;
    const b = shown[i + 1]!;
    if (a.span === 1 && b.span === 1) {
      pairs.set(a.id, b.title ?? b.id);
      pairs.set(b.id, a.title ?? a.id);
      i++;
    }
  }
  return ordered.map((t) => ({
    id: t.id,
    title: t.title ?? '',
    view: t.view,
    span: t.span,
    hidden: hidden.has(t.id),
    ...(pairs.has(t.id) ? { pairedWith: pairs.get(t.id)! } : {}),
  }));
}

export interface LayoutHeaderRow {
  key: string;
  label: string;
  /** The source a stat reads; absent for action buttons. */
  source?: string;
  hidden: boolean;
}

export function layoutHeaderRows(view: BoardView): LayoutHeaderRow[] {
  const manifest = view.board.manifest;
  // Hidden items stay listed here, marked, so they can be shown again.
  const ordered = orderHeader(manifest.header, { headerOrder: view.prefs.headerOrder ?? [] });
  const hidden = new Set(view.prefs.hiddenHeader ?? []);
  return ordered.map((item) =>
    item.kind === 'stat'
      ? {
          key: item.key,
          label: item.label ?? item.text,
          source: sourceName(manifest, item.data),
          hidden: hidden.has(item.key),
        }
      : {
          key: item.key,
          label: item.label ?? manifest.actions.find((a) => a.id === item.action)?.title ?? item.action,
          hidden: hidden.has(item.key),
        },
  );
}

/** The order after moving one id a step up (-1) or down (+1); unchanged at either end. */
export function movedOrder(ids: readonly string[], id: string, delta: -1 | 1): string[] {
  const out = [...ids];
  const at = out.indexOf(id);
  const to = at + delta;
  if (at < 0 || to < 0 || to >= out.length) return out;
  [out[at], out[to]] = [out[to]!, out[at]!];
  return out;
}

export function toggledIn(list: readonly string[] | undefined, id: string): string[] {
  const set = new Set(list ?? []);
  if (set.has(id)) set.delete(id);
  else set.add(id);
  return [...set];
}

/** "Reset" clears what this computer changed of the layout. */
export const LAYOUT_RESET = {
  tileOrder: null,
  hiddenTiles: null,
  tileSpans: null,
  headerOrder: null,
  hiddenHeader: null,
} as const;

/** How much shorter than its tallest the window gets before a keyboard counts as up. */
export const KEYBOARD_MIN_PX = 120;

/**
 * Whether the on-screen keyboard is up: a field has the focus and the visible height fell well
 * below the tallest height seen at this width (a rotation starts over).
 */
export function keyboardUp(input: { editing: boolean; height: number; tallest: number }): boolean {
  return input.editing && input.tallest - input.height > KEYBOARD_MIN_PX;
}
