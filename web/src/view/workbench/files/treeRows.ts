/** The file tree's rows from the loaded listings: folders first, hidden folders dropped, expanded folders nested. */
import type { DirEntry } from '../../files/filesStore';
import { compareFileNames } from '../../../core/collator';

export const TREE_PAGE = 500;

export const FILE_TREE_HIDDEN = new Set([
  '.git',
  'node_modules',
  '.next',
  '.nuxt',
  'dist',
  'build',
  'target',
  '.venv',
  'venv',
  '__pycache__',
  '.turbo',
  '.cache',
  '.idea',
  '.DS_Store',
]);

export interface TreeEntry {
  path: string;
  name: string;
  isDir: boolean;
}

export interface TreeRow extends TreeEntry {
  depth: number;
  expanded: boolean;
}

/** A listing answer as tree entries, paths relative to the workspace. */
export function treeEntries(folder: string, answer: unknown): TreeEntry[] {
  const list = Array.isArray(answer) ? answer : [];
  return list.flatMap((raw: { name?: unknown; isDir?: unknown; is_dir?: unknown }) => {
    if (!raw || typeof raw.name !== 'string') return [];
    const isDir = raw.isDir === true || raw.is_dir === true;
    return [{ path: folder ? `${folder}/${raw.name}` : raw.name, name: raw.name, isDir }];
  });
}

export function asDirEntries(entries: TreeEntry[]): DirEntry[] {
  return entries.map((e) => ({ name: e.name, path: e.path, is_dir: e.isDir }));
}

export function fromDirEntries(entries: DirEntry[] | undefined): TreeEntry[] {
  return (entries ?? []).map((e) => ({ name: e.name, path: e.path, isDir: !!e.is_dir }));
}

export function treeRows(
  loaded: Record<string, TreeEntry[]>,
  expanded: readonly string[],
  showHidden: boolean,
  folder = '',
  depth = 0,
): TreeRow[] {
  const entries = [...(loaded[folder] ?? [])]
    .filter((e) => showHidden || !(e.isDir ? FILE_TREE_HIDDEN.has(e.name) : e.name === '.DS_Store'))
    .sort((a, b) => (a.isDir !== b.isDir ? (a.isDir ? -1 : 1) : compareFileNames(a.name, b.name)));
  return entries.flatMap((e) => {
    const open = e.isDir && expanded.includes(e.path);
    const row: TreeRow = { ...e, depth, expanded: open };
    return open ? [row, ...treeRows(loaded, expanded, showHidden, e.path, depth + 1)] : [row];
  });
}
