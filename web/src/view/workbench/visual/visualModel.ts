/**
 * The visual pane's decisions, free of the DOM: which version is shown and from what source, the
 * toolbar's pages and position, the stream throttle, the save path, the "Ask AI to fix" text, and
 * the pinned-page board written into a workspace.
 */
import type { LiveVisual } from '../../../preview/visual/live';
import { previewDocId } from '../../../preview/previewDocs';
import { visualPagesOf, type VisualVersion } from '../../../preview/visual/versions';
import type { VisualError } from './visualState';

/** What the stage shows. */
export type VisualSource =
  { kind: 'stream'; key: string; html: string } | { kind: 'doc'; key: string; docId: string; html: string };

export interface VisualDisplay {
  shown: VisualVersion | undefined;
  /** An older version is chosen while newer ones exist. */
  pinned: boolean;
  source: VisualSource | undefined;
  streaming: boolean;
  updating: boolean;
  /** The shown version waits for its html. */
  hydrating: boolean;
}

/** The document id of one version; a reload appends "_r" and its counter. */
export function visualDocId(sessionId: string, toolId: string, reload = 0): string {
  const id = previewDocId(sessionId, toolId);
  return reload > 0 ? `${id}_r${reload}` : id;
}

export function visualDisplay(
  sessionId: string,
  versions: readonly VisualVersion[],
  live: LiveVisual | undefined,
  selectedToolId: string | undefined,
  reload = 0,
): VisualDisplay {
  const newest = versions[versions.length - 1];
  const chosen = selectedToolId ? versions.find((v) => v.toolId === selectedToolId) : undefined;
  const shown = chosen ?? newest;
  const pinned = !!chosen && chosen !== newest;
  const base = { shown, pinned, streaming: false, updating: false, hydrating: false };
  if (!pinned && live && live.mode === 'full' && live.html)
    return { ...base, streaming: true, source: { kind: 'stream', key: live.toolId, html: live.html } };
  if (shown && shown.html) {
    const docId = visualDocId(sessionId, shown.toolId, reload);
    return { ...base, updating: !pinned && !!live, source: { kind: 'doc', key: docId, docId, html: shown.html } };
  }
  return { ...base, hydrating: !!shown?.needsHydrate, source: undefined };
}

export interface VisualToolbarModel {
  pages: VisualVersion[][];
  page: VisualVersion[];
  /** 1-based position within the page, and the page's length (the live version counted). */
  position: number;
  total: number;
  previous: VisualVersion | undefined;
  next: VisualVersion | undefined;
  title: string;
}

export function visualToolbar(
  versions: readonly VisualVersion[],
  shown: VisualVersion | undefined,
  live: LiveVisual | undefined,
  streaming: boolean,
): VisualToolbarModel {
  const pages = visualPagesOf(versions);
  const last = pages[pages.length - 1] ?? [];
  const page = streaming || !shown ? last : (pages.find((p) => p.includes(shown)) ?? last);
  const at = shown ? page.indexOf(shown) : -1;
  let position: number;
  let total = page.length;
  let previous: VisualVersion | undefined;
  let next: VisualVersion | undefined;
  if (streaming) {
    // A live "full" call starts a page of its own when it is not an edit of the last one.
    total = page.length + 1;
    position = total;
    previous = page[page.length - 1];
  } else {
    position = at + 1;
    previous = at > 0 ? page[at - 1] : undefined;
    next = at >= 0 && at < page.length - 1 ? page[at + 1] : undefined;
  }
  const pageTitle = [...page].reverse().find((v) => v.title.trim())?.title ?? '';
  const title = streaming ? live?.title || pageTitle : shown?.title || '';
  return { pages, page, position, total, previous, next, title };
}

/** The title a page carries in the pages menu: the last non-empty title of its versions. */
export function visualPageTitle(page: readonly VisualVersion[]): string {
  return [...page].reverse().find((v) => v.title.trim())?.title ?? '';
}

/** One push at most every 120 ms plus 1 ms per 1,000 characters of the streamed text. */
export function streamPushInterval(length: number): number {
  return 120 + Math.floor(length / 1000);
}

/** Lower case, runs of anything but a-z and 0-9 as "-", dashes trimmed, at most 40 characters. */
export function visualSlug(title: string): string {
  const slug = title
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '')
    .slice(0, 40)
    .replace(/-+$/, '');
  return slug;
}

export function visualSavePath(title: string, n: number): string {
  return `visuals/${visualSlug(title) || 'visual'}-v${n}.html`;
}

export function visualErrorLine(error: VisualError): string {
  return `[${error.kind}] ${error.message}${error.line !== undefined ? ` (line ${error.line})` : ''}`;
}

export const ASK_FIX_MAX_LINES = 8;

export function visualFixPrompt(header: string, errors: readonly VisualError[]): string {
  const lines = errors.slice(0, ASK_FIX_MAX_LINES).map((e) => `- ${visualErrorLine(e)}`);
  return `${header}\n${lines.join('\n')}`;
}

// ---- pin to board --------------------------------------------------------------------------

export const PIN_MANIFEST_MAX_BYTES = 400_000;

/** The page as a tile body: the head's style, script and link elements, then the trimmed body. */
export function pinnedTileHtml(html: string): string {
  const body = /<body\b[^>]*>([\s\S]*?)(?:<\/body>|$)/i.exec(html);
  if (!body) {
    return html
      .replace(/<!doctype[^>]*>/gi, '')
      .replace(/<\/?html\b[^>]*>/gi, '')
      .replace(/<\/?head\b[^>]*>/gi, '')
      .trim();
  }
  const head = /<head\b[^>]*>([\s\S]*?)<\/head>/i.exec(html)?.[1] ?? '';
  const keep = head.match(/<style\b[\s\S]*?<\/style>|<script\b[\s\S]*?<\/script>|<link\b[^>]*>/gi) ?? [];
  return [...keep, (body[1] ?? '').trim()].filter(Boolean).join('\n');
}

export function pinnedBoardSkill(id: string, title: string): string {
  return [
    '---',
    `name: ${id}`,
    `description: Workspace board "${title}" with pages the user pinned from chat visuals (static html tiles). Use when the user mentions pinned pages or this board.`,
    '---',
    `# ${title} board`,
    '',
    'Static pages pinned from chat visuals; each tile is tiles/<id>.html. To turn one into live data, add a data source and point the tile at it (skill `workspace-board`), then `workspace_board check`.',
    '',
  ].join('\n');
}

export interface PinFiles {
  /** The text of a file under the workspace root; throws when it cannot be read. */
  read(path: string, maxBytes: number): Promise<string>;
  write(path: string, text: string): Promise<void>;
  now(): number;
}

export interface PinResult {
  boardId: string;
  boardTitle: string;
  tileId: string;
  created: boolean;
}

export class PinError extends Error {}

/** Writes the page as a new tile of a board under the workspace's skills folder. */
export async function pinToBoard(
  files: PinFiles,
  page: { html: string; title: string },
  boardId?: string,
): Promise<PinResult> {
  const id = boardId ?? 'pinned';
  const folder = `.quorvik/skills/${id}`;
  let manifest: Record<string, unknown> & { tiles: Record<string, unknown>[] };
  let created = false;
  let text: string | undefined;
  try {
    text = await files.read(`${folder}/board.json`, PIN_MANIFEST_MAX_BYTES);
  } catch (error) {
    if (boardId !== undefined) throw new PinError(error instanceof Error ? error.message : String(error));
  }
  if (text === undefined) {
    manifest = { version: 1, title: 'Pinned pages', icon: 'pin', tiles: [] };
    created = true;
  } else {
    // A board.json that is there but unreadable is someone's board: never written over.
    let parsed: unknown;
    try {
      parsed = JSON.parse(text);
    } catch (error) {
      throw new PinError(error instanceof Error ? error.message : String(error));
    }
    if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed))
      throw new PinError(`${folder}/board.json is not a board manifest`);
    const tiles = (parsed as { tiles?: unknown }).tiles;
    manifest = { ...(parsed as Record<string, unknown>), tiles: Array.isArray(tiles) ? [...tiles] : [] };
  }
  const taken = new Set(manifest.tiles.map((t) => (t as { id?: unknown }).id).filter((x) => typeof x === 'string'));
  const base = visualSlug(page.title) || `page-${files.now().toString(36)}`;
  let tileId = base;
  for (let n = 2; taken.has(tileId); n += 1) tileId = `${base}-${n}`;
  const src = `tiles/${tileId}.html`;
  await files.write(`${folder}/${src}`, pinnedTileHtml(page.html));
  manifest.tiles.push({ id: tileId, title: page.title, view: 'html', data: [], src });
  await files.write(`${folder}/board.json`, `${JSON.stringify(manifest, null, 2)}\n`);
  const boardTitle = typeof manifest.title === 'string' ? manifest.title : id;
  if (created) await files.write(`${folder}/SKILL.md`, pinnedBoardSkill(id, boardTitle));
  return { boardId: id, boardTitle, tileId, created };
}

/** A board the page can be pinned to. */
export interface PinTarget {
  id: string;
  title: string;
}

/**
 * The "Pin to board" entry: nothing unless the workspace path is a root of a known workspace; a
 * plain item (a new "pinned" board) when that root has no boards; else the root's boards that
 * loaded, plus "New board" while none of them is the "pinned" board.
 */
export type PinToBoardMenu = { kind: 'item' } | { kind: 'submenu'; boards: PinTarget[]; newBoard: boolean } | null;

const sameRoot = (a: string, b: string) =>
  (a.replace(/\\/g, '/').replace(/\/+$/, '') || '/') === (b.replace(/\\/g, '/').replace(/\/+$/, '') || '/');

export function pinToBoardMenu(input: {
  workspacePath: string | undefined;
  /** The roots of the known workspace the pane belongs to; empty when there is none. */
  roots: readonly string[];
  boards: readonly { id: string; root: string; title: string; fatal?: string | undefined }[];
}): PinToBoardMenu {
  const path = input.workspacePath;
  if (!path || !input.roots.some((root) => sameRoot(root, path))) return null;
  const here = input.boards.filter((b) => sameRoot(b.root, path));
  if (!here.length) return { kind: 'item' };
  return {
    kind: 'submenu',
    boards: here.filter((b) => !b.fatal).map((b) => ({ id: b.id, title: b.title })),
    newBoard: !here.some((b) => b.id === 'pinned'),
  };
}
