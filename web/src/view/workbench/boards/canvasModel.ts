/**
 * The board canvas's decisions, free of React: the document key (only layout makes a new
 * document; data never does), the updates posted to a loaded page (only what changed, everything
 * again after a reload), and the commands a board page sends.
 */
import type { BoardView } from '../../../boards/host';
import type { BoardTile } from '../../../boards/manifest';
import { showsSingleSource, tileUpdate, type RenderContext, type TileUpdate } from '../../../boards/render';
import { sha256Hex } from '../../../boards/surface';

/** "b_" and 24 hex digits of the SHA-256 of the board key, the tiles' layout and the html tiles. */
export async function boardDocKey(
  boardKey: string,
  tiles: readonly BoardTile[],
  htmlTiles: Readonly<Record<string, string>>,
): Promise<string> {
  const layout = tiles.map((t) => [t.id, t.view, t.span, t.title ?? '', t.subtitle ?? '', t.src ?? '']);
  const html = tiles.filter((t) => t.id in htmlTiles).map((t) => [t.id, htmlTiles[t.id]]);
  const hex = await sha256Hex(JSON.stringify([boardKey, layout, html]));
  return `b_${hex.slice(0, 24)}`;
}

export function boardRenderContext(
  view: BoardView,
  tiles: readonly BoardTile[],
  now: number,
  approved: (sourceId: string) => boolean,
  lang: string,
): RenderContext {
  return {
    board: view.board,
    sources: view.sources,
    approved,
    now,
    singleSource: showsSingleSource([...tiles]),
    lang,
  };
}

/** What each visible tile that is not an html tile shows now. */
export function boardTileUpdates(
  tiles: readonly BoardTile[],
  ctx: RenderContext,
  paused: boolean,
): Record<string, TileUpdate> {
  const out: Record<string, TileUpdate> = {};
  for (const tile of tiles) if (tile.view !== 'html') out[tile.id] = tileUpdate(tile, ctx, paused);
  return out;
}

/** The last values of the sources that have one. */
export function boardSourceValues(view: BoardView): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [id, state] of Object.entries(view.sources)) if (state.last) out[id] = state.last.value;
  return out;
}

export type PageMessage = { type: string } & Record<string, unknown>;

const signature = (value: unknown): string => {
  try {
    return JSON.stringify(value) ?? 'undefined';
  } catch {
    return String(value);
  }
};

/**
 * Remembers what the loaded page has, so that each update posts only the tiles and values that
 * changed. A new page (`loaded`) is sent everything again.
 */
export class BoardPagePoster {
  private tiles = new Map<string, string>();
  private data = new Map<string, string>();

  /** The messages that bring the page up to date; none when nothing changed. */
  update(tiles: Readonly<Record<string, TileUpdate>>, data: Readonly<Record<string, unknown>>): PageMessage[] {
    const out: PageMessage[] = [];
    const changedTiles: Record<string, TileUpdate> = {};
    for (const [id, next] of Object.entries(tiles)) {
      const sig = [next.html, next.meta, next.metaTitle, next.stale, next.attention, next.summary].join('\u0000');
      if (this.tiles.get(id) === sig) continue;
      this.tiles.set(id, sig);
      changedTiles[id] = next;
    }
    if (Object.keys(changedTiles).length) out.push({ type: 'board-tiles', tiles: changedTiles });
    const changedData: Record<string, unknown> = {};
    for (const [id, value] of Object.entries(data)) {
      const sig = signature(value);
      if (this.data.get(id) === sig) continue;
      this.data.set(id, sig);
      changedData[id] = value;
    }
    if (Object.keys(changedData).length) out.push({ type: 'board-data', data: changedData });
    return out;
  }

  /** A page (re)loaded: everything again, then the remembered folds. */
  loaded(
    tiles: Readonly<Record<string, TileUpdate>>,
    data: Readonly<Record<string, unknown>>,
    folds: Readonly<Record<string, Record<string, boolean>>>,
  ): PageMessage[] {
    this.tiles.clear();
    this.data.clear();
    return [...this.update(tiles, data), { type: 'board-folds', folds }];
  }
}

export type BoardPageCommand =
  | { cmd: 'size'; h: number }
  | { cmd: 'fold'; tile: string; key: string; expanded: boolean }
  | { cmd: 'collapse'; tile: string; collapsed: boolean }
  | { cmd: 'run'; action: string; params: Record<string, string>; tile?: string; page: boolean }
  | { cmd: 'refresh'; tile: string }
  | { cmd: 'refresh-source'; source: string }
  | { cmd: 'ask'; tile?: string; text: string }
  | { cmd: 'tile-at'; tile: string }
  | { cmd: 'fix'; tile: string }
  | { cmd: 'file'; path: string };

const str = (value: unknown): value is string => typeof value === 'string';

/** A page's "board" message as a command, or undefined when it is malformed or unknown. */
export function boardPageCommand(msg: Record<string, unknown>): BoardPageCommand | undefined {
  if (msg.type !== 'board') return undefined;
  switch (msg.cmd) {
    case 'size':
      return typeof msg.h === 'number' && Number.isFinite(msg.h) ? { cmd: 'size', h: msg.h } : undefined;
    case 'fold':
      return str(msg.tile) && str(msg.key) && typeof msg.expanded === 'boolean'
        ? { cmd: 'fold', tile: msg.tile, key: msg.key, expanded: msg.expanded }
        : undefined;
    case 'collapse':
      return str(msg.tile) && typeof msg.collapsed === 'boolean'
        ? { cmd: 'collapse', tile: msg.tile, collapsed: msg.collapsed }
        : undefined;
    case 'run': {
      if (!str(msg.action) || !msg.action) return undefined;
      const params: Record<string, string> = {};
      if (msg.params && typeof msg.params === 'object' && !Array.isArray(msg.params))
        for (const [k, v] of Object.entries(msg.params as Record<string, unknown>))
          if (typeof v === 'string' || typeof v === 'number' || typeof v === 'boolean') params[k] = String(v);
      return {
        cmd: 'run',
        action: msg.action,
        params,
        ...(str(msg.tile) && msg.tile ? { tile: msg.tile } : {}),
        page: msg.page === true,
      };
    }
    case 'refresh':
      return str(msg.tile) ? { cmd: 'refresh', tile: msg.tile } : undefined;
    case 'refresh-source':
      return str(msg.source) ? { cmd: 'refresh-source', source: msg.source } : undefined;
    case 'ask':
      return {
        cmd: 'ask',
        ...(str(msg.tile) && msg.tile ? { tile: msg.tile } : {}),
        text: str(msg.text) ? msg.text : '',
      };
    case 'tile-at':
      return str(msg.tile) ? { cmd: 'tile-at', tile: msg.tile } : undefined;
    case 'fix':
      return str(msg.tile) ? { cmd: 'fix', tile: msg.tile } : undefined;
    case 'file':
      return str(msg.path) && msg.path ? { cmd: 'file', path: msg.path } : undefined;
    default:
      return undefined;
  }
}

/** Remembered page folds: per board, per tile, per fold key. */
export function withFold(
  folds: Readonly<Record<string, Record<string, boolean>>>,
  tile: string,
  key: string,
  expanded: boolean,
): Record<string, Record<string, boolean>> {
  return { ...folds, [tile]: { ...folds[tile], [key]: expanded } };
}

/**
 * A path a page asks to open, relative to the board's workspace root; absolute paths and ".."
 * are refused (undefined), so a page can only name files inside the workspace.
 */
export function pageFilePath(path: string): string | undefined {
  const clean = path.replace(/\\/g, '/').replace(/^(\.\/)+/, '');
  if (!clean || clean.startsWith('/') || /^[A-Za-z]:/.test(clean) || clean.startsWith('~')) return undefined;
  if (clean.split('/').some((part) => part === '..')) return undefined;
  return clean;
}
