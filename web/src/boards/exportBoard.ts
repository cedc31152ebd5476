/**
 * Boards as files: a zip package of a board's folder, a standalone HTML snapshot of what it
 * shows, importing a package, and copying a board into another workspace. Packages are read
 * without trusting their directory: every entry is inflated into a buffer of its declared size
 * and checked against its CRC-32, so a damaged or lying archive is refused before anything is
 * written.
 */
import { Inflate, zipSync } from 'fflate';
import { t } from '../core/i18n/i18n';
import { toBytes } from '../core/shell/plugins/http';
import type { ToastTone } from '../core/toast';
import type { PreviewTheme } from '../preview/protocol';
import { prepareVisualDocument, type BundleLoader } from '../preview/kit/prepare';
import { normalizeRoot, type BoardHost, type BoardView } from './host';
import { orderTiles, renderBoardDocument, showsSingleSource } from './render';

export const BOARD_FILE_MAX_BYTES = 4 * 1024 * 1024;
export const BOARD_PACKAGE_MAX_BYTES = 16 * 1024 * 1024;
const MAX_FINDINGS = 8;

export interface BoardFilesDeps {
  host: BoardHost;
  saveDialog(options: {
    defaultPath: string;
    filters: { name: string; extensions: string[] }[];
  }): Promise<string | null>;
  openDialog(options: {
    multiple: false;
    directory: false;
    filters: { name: string; extensions: string[] }[];
  }): Promise<string | string[] | null>;
  toast(tone: ToastTone, title: string, options?: { description?: string }): void;
  theme?(): PreviewTheme;
  loadBundle?: BundleLoader;
  lang?(): string;
}

export type BoardFiles = Record<string, Uint8Array>;

// ---- secrets -------------------------------------------------------------------------------

const SECRET_PATTERNS: Array<[string, RegExp]> = [
  ['private key', /-----BEGIN (?:[A-Z0-9]+ )*PRIVATE KEY-----/],
  ['OpenAI-style key', /(?<![A-Za-z0-9_-])sk-[A-Za-z0-9_-]{20,}/],
  ['GitHub token', /(?<![A-Za-z0-9_])(?:ghp|gho|ghu|ghs|ghr)_[A-Za-z0-9]{30,}/],
  ['AWS access key', /\bAKIA[A-Z0-9]{16}\b/],
  ['Slack token', /(?<![A-Za-z0-9-])xox[abpr]-[A-Za-z0-9-]{10,}/],
  ['password assignment', /(?:pass|password|secret|token|api[_-]?key)\s*[:=]\s*(["'])[^"'\s]{8,}\1/i],
];

/** "<path>:<line> · <label>" for the first pattern each line matches, at most eight. */
export function scanBoardSecrets(files: BoardFiles): string[] {
  const findings: string[] = [];
  const decoder = new TextDecoder('utf-8', { fatal: false });
  for (const [path, bytes] of Object.entries(files)) {
    if (bytes.length > BOARD_FILE_MAX_BYTES) continue;
    const lines = decoder.decode(bytes).split(/\r?\n/);
    for (let i = 0; i < lines.length; i++) {
      const hit = SECRET_PATTERNS.find(([, re]) => re.test(lines[i]!));
      if (!hit) continue;
      findings.push(`${path}:${i + 1} · ${hit[0]}`);
      if (findings.length >= MAX_FINDINGS) return findings;
    }
  }
  return findings;
}

// ---- zip -----------------------------------------------------------------------------------

const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

export function crc32(bytes: Uint8Array): number {
  let c = 0xffffffff;
  for (let i = 0; i < bytes.length; i++) c = CRC_TABLE[(c ^ bytes[i]!) & 0xff]! ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

export function zipBoard(prefix: string, files: BoardFiles): Uint8Array {
  const tree: Record<string, Uint8Array> = {};
  for (const [path, bytes] of Object.entries(files)) tree[prefix ? `${prefix}/${path}` : path] = bytes;
  return zipSync(tree, { level: 6 });
}

interface ZipEntry {
  name: string;
  method: number;
  crc: number;
  compressedSize: number;
  size: number;
  localOffset: number;
}

class PackageError extends Error {}

const damaged = (entry: string) => new PackageError(t('boards:import.damaged', { entry }));

function readDirectory(zip: Uint8Array): ZipEntry[] {
  const view = new DataView(zip.buffer, zip.byteOffset, zip.byteLength);
  let end = -1;
  for (let i = zip.length - 22; i >= Math.max(0, zip.length - 22 - 0xffff); i--)
    if (view.getUint32(i, true) === 0x06054b50) {
      end = i;
      break;
    }
  if (end < 0) throw new PackageError(t('boards:import.notZip'));
  const count = view.getUint16(end + 10, true);
  let at = view.getUint32(end + 16, true);
  const entries: ZipEntry[] = [];
  const decoder = new TextDecoder();
  for (let i = 0; i < count; i++) {
    if (at + 46 > zip.length || view.getUint32(at, true) !== 0x02014b50)
      throw new PackageError(t('boards:import.notZip'));
    const nameLength = view.getUint16(at + 28, true);
    const extra = view.getUint16(at + 30, true);
    const comment = view.getUint16(at + 32, true);
    const name = decoder.decode(zip.subarray(at + 46, at + 46 + nameLength));
    entries.push({
      name,
      method: view.getUint16(at + 10, true),
      crc: view.getUint32(at + 16, true),
      compressedSize: view.getUint32(at + 20, true),
      size: view.getUint32(at + 24, true),
      localOffset: view.getUint32(at + 42, true),
    });
    at += 46 + nameLength + extra + comment;
  }
  return entries;
}

const INFLATE_CHUNK = 1024;

/**
 * One entry's bytes, inflated into a buffer of its declared size: more data than declared, less,
 * or a CRC-32 that differs refuses the package. Compressed input goes in small pieces, so a bomb
 * stops after about one piece's output past its declared size.
 */
function readEntry(zip: Uint8Array, entry: ZipEntry, stats?: { inflated: number }): Uint8Array {
  const view = new DataView(zip.buffer, zip.byteOffset, zip.byteLength);
  const at = entry.localOffset;
  if (at + 30 > zip.length || view.getUint32(at, true) !== 0x04034b50) throw damaged(entry.name);
  const start = at + 30 + view.getUint16(at + 26, true) + view.getUint16(at + 28, true);
  const data = zip.subarray(start, start + entry.compressedSize);
  if (data.length !== entry.compressedSize) throw damaged(entry.name);
  const out = new Uint8Array(entry.size);
  let filled = 0;
  if (entry.method === 0) {
    if (data.length !== entry.size) throw damaged(entry.name);
    out.set(data);
    filled = data.length;
    if (stats) stats.inflated += filled;
  } else if (entry.method === 8) {
    let overrun = false;
    let done = false;
    const inflater = new Inflate((chunk, final) => {
      if (stats) stats.inflated += chunk.length;
      if (filled + chunk.length > out.length) overrun = true;
      else out.set(chunk, filled);
      filled += chunk.length;
      if (final) done = true;
    });
    try {
      for (let i = 0; i < data.length && !overrun; i += INFLATE_CHUNK) {
        const last = i + INFLATE_CHUNK >= data.length;
        inflater.push(data.subarray(i, Math.min(data.length, i + INFLATE_CHUNK)), last);
      }
    } catch {
      throw damaged(entry.name);
    }
    if (overrun || !done) throw damaged(entry.name);
  } else throw damaged(entry.name);
  if (filled !== entry.size || crc32(out) !== entry.crc) throw damaged(entry.name);
  return out;
}

export interface UnzippedBoard {
  /** The folder that holds board.json, or "" when it sits at the top. */
  folder: string;
  files: BoardFiles;
}

/**
 * The board of a package: the first board.json at the top or one folder deep; with a folder,
 * only the entries below it. Sizes count as declared: an entry over 4 MiB is left out and the
 * running total stops at 16 MiB; declared sizes are then held to by the inflater.
 */
export function unzipBoardPackage(zip: Uint8Array, stats?: { inflated: number }): UnzippedBoard {
  const entries = readDirectory(zip).filter((e) => !e.name.endsWith('/') && !e.name.startsWith('__MACOSX/'));
  const boardFile = entries.find((e) => e.name === 'board.json' || /^[^/]+\/board\.json$/.test(e.name));
  if (!boardFile) throw new PackageError(t('boards:import.noBoardJson'));
  const folder = boardFile.name === 'board.json' ? '' : boardFile.name.slice(0, -'/board.json'.length);
  const files: BoardFiles = {};
  let total = 0;
  for (const entry of entries) {
    if (folder && !entry.name.startsWith(`${folder}/`)) continue;
    if (entry.size > BOARD_FILE_MAX_BYTES) continue;
    if (total + entry.size > BOARD_PACKAGE_MAX_BYTES) break;
    total += entry.size;
    files[folder ? entry.name.slice(folder.length + 1) : entry.name] = readEntry(zip, entry, stats);
  }
  return { folder, files };
}

// ---- board files ---------------------------------------------------------------------------

/** The board's files in listing order; over 4 MiB left out; stops before the one crossing 16 MiB. */
export async function collectBoardFiles(host: BoardHost, view: BoardView): Promise<BoardFiles> {
  const files: BoardFiles = {};
  let total = 0;
  for (const path of view.board.files) {
    let bytes: Uint8Array;
    try {
      const size = await host.deps.native<number>('workspace_file_size', { path: `${view.board.dir}/${path}` });
      if (size > BOARD_FILE_MAX_BYTES) continue;
      bytes = toBytes(await host.deps.native('workspace_read_bytes', { path: `${view.board.dir}/${path}` }));
    } catch {
      continue;
    }
    if (bytes.length > BOARD_FILE_MAX_BYTES) continue;
    total += bytes.length;
    if (total > BOARD_PACKAGE_MAX_BYTES) break;
    files[path] = bytes;
  }
  return files;
}

/** `name` as a folder name: letters, digits, "_" and "-"; "board" when nothing is left. */
export function boardFolderName(name: string): string {
  return (
    name
      .replace(/[^A-Za-z0-9_-]/g, '-')
      .replace(/^-+/, '')
      .replace(/-+$/, '') || 'board'
  );
}

async function uniqueBoardFolder(host: BoardHost, root: string, name: string): Promise<string> {
  const base = boardFolderName(name);
  let taken = new Set<string>();
  try {
    const entries = await host.deps.native<{ name: string }[]>('workspace_list_dir', {
      path: `${root}/.quorvik/skills`,
      maxEntries: 200,
    });
    taken = new Set(entries.map((e) => e.name));
  } catch {
    // no skills folder yet
  }
  if (!taken.has(base)) return base;
  for (let n = 2; ; n++) if (!taken.has(`${base}-${n}`)) return `${base}-${n}`;
}

const safeRelative = (path: string) =>
  !path.startsWith('/') && !path.startsWith('\\') && path.split(/[\\/]/).every((seg) => seg !== '' && seg !== '..');

/** Writes the files as a new board of the workspace's first root; answers its board key. */
export async function installBoardFiles(
  host: BoardHost,
  workspaceId: string,
  name: string,
  files: BoardFiles,
): Promise<string> {
  if (!files['board.json']) throw new Error(t('boards:import.noBoardJson'));
  const workspace = (await host.deps.workspaces()).find((w) => w.id === workspaceId);
  const first = workspace?.roots[0];
  if (!first) throw new Error(t('boards:import.noWorkspace'));
  const root = normalizeRoot(first.path);
  const folder = await uniqueBoardFolder(host, root, name);
  const roots = workspace.roots.map((r) => r.path);
  for (const [path, bytes] of Object.entries(files)) {
    if (!safeRelative(path)) continue;
    await host.deps.native('workspace_write_bytes', {
      path: `${root}/.quorvik/skills/${folder}/${path}`,
      contents: Array.from(bytes),
      workspaceRoots: roots,
    });
  }
  await host.scan(workspaceId);
  return `${workspaceId}::${root}::${folder}`;
}

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

export async function exportBoardPackage(deps: BoardFilesDeps, view: BoardView): Promise<void> {
  try {
    const files = await collectBoardFiles(deps.host, view);
    const findings = scanBoardSecrets(files);
    if (findings.length) {
      deps.toast('danger', t('boards:export.secrets'), { description: findings.join('\n') });
      return;
    }
    const zip = zipBoard(view.board.id, files);
    const path = await deps.saveDialog({
      defaultPath: `${view.board.id}.zip`,
      filters: [{ name: 'ZIP', extensions: ['zip'] }],
    });
    if (!path) return;
    await deps.host.deps.native('workspace_write_bytes', { path, contents: Array.from(zip), allowOutside: true });
    deps.toast('ok', t('boards:export.done'), { description: path });
  } catch (error) {
    deps.toast('danger', t('boards:export.failed'), { description: errorText(error) });
  }
}

/** The board as it shows now, as one document with a read-only page interface. */
export async function boardSnapshotHtml(deps: BoardFilesDeps, view: BoardView, now: number): Promise<string> {
  const { board } = view;
  const htmlTiles: Record<string, string> = {};
  for (const tile of board.manifest.tiles)
    if (tile.view === 'html' && tile.src)
      htmlTiles[tile.id] = await deps.host.readTileHtml(board, tile.src).catch(() => '');
  const tiles = orderTiles(board.manifest.tiles, view.prefs);
  const hidden = view.prefs.hiddenTiles ?? [];
  const lang = deps.lang?.() ?? 'en-US';
  const shown = tiles.filter((tile) => !hidden.includes(tile.id));
  let html = renderBoardDocument({
    board,
    tiles,
    ctx: {
      board,
      sources: view.sources,
      approved: (id) => deps.host.isItemApproved(board.key, 'data', id),
      now,
      singleSource: showsSingleSource(shown),
      lang,
    },
    htmlTiles,
    hidden,
    collapsed: [],
    paused: false,
    lang,
    enter: false,
  });
  html = html.replace('<html ', '<html data-board-snapshot ');
  const api =
    '<script>(function(){var el=document.getElementById("qv-board-data");var d={};' +
    'try{d=JSON.parse(el?el.textContent:"{}")||{};}catch(e){}var noop=function(){};' +
    'Object.defineProperty(window,"qvBoard",{value:Object.freeze({data:function(id){return d[String(id)];},' +
    'on:function(){return noop;},run:noop,refresh:noop,ask:noop}),writable:false,configurable:false});})();</script>';
  html = html.replace(/<\/body>(?![\s\S]*<\/body>)/, `${api}</body>`);
  if (!deps.theme) return html;
  return prepareVisualDocument(html, deps.theme(), {
    text: { islandError: t('boards:export.islandError') },
    ...(deps.loadBundle ? { loadBundle: deps.loadBundle } : {}),
  });
}

export async function exportBoardSnapshot(deps: BoardFilesDeps, view: BoardView): Promise<void> {
  try {
    const now = deps.host.deps.now();
    const html = await boardSnapshotHtml(deps, view, now);
    const stamp = new Date(now).toISOString().slice(0, 16).replace(/[T:]/g, '-');
    const path = await deps.saveDialog({
      defaultPath: `${view.board.id}-${stamp}.html`,
      filters: [{ name: 'HTML', extensions: ['html'] }],
    });
    if (!path) return;
    const bytes = new TextEncoder().encode(html);
    await deps.host.deps.native('workspace_write_bytes', { path, contents: Array.from(bytes), allowOutside: true });
    deps.toast('ok', t('boards:export.done'), { description: path });
  } catch (error) {
    deps.toast('danger', t('boards:export.failed'), { description: errorText(error) });
  }
}

export async function importBoardPackage(deps: BoardFilesDeps, workspaceId: string): Promise<string | undefined> {
  const chosen = await deps.openDialog({
    multiple: false,
    directory: false,
    filters: [{ name: 'ZIP', extensions: ['zip'] }],
  });
  const path = Array.isArray(chosen) ? chosen[0] : chosen;
  if (!path) return undefined;
  try {
    const zip = toBytes(await deps.host.deps.native('workspace_read_bytes', { path }));
    const { folder, files } = unzipBoardPackage(zip);
    const fileName = path.split(/[\\/]/).pop() ?? 'board';
    const name = folder || fileName.replace(/\.zip$/i, '');
    const key = await installBoardFiles(deps.host, workspaceId, name, files);
    deps.toast('ok', t('boards:import.done'));
    return key;
  } catch (error) {
    deps.toast('danger', t('boards:import.failed'), { description: errorText(error) });
    return undefined;
  }
}

export async function copyBoardToWorkspace(
  deps: BoardFilesDeps,
  view: BoardView,
  workspaceId: string,
): Promise<string | undefined> {
  try {
    const files = await collectBoardFiles(deps.host, view);
    const key = await installBoardFiles(deps.host, workspaceId, view.board.id, files);
    const workspace = (await deps.host.deps.workspaces()).find((w) => w.id === workspaceId);
    deps.toast('ok', t('boards:copy.done', { workspace: workspace?.name ?? workspaceId }));
    return key;
  } catch (error) {
    deps.toast('danger', t('boards:copy.failed'), { description: errorText(error) });
    return undefined;
  }
}
