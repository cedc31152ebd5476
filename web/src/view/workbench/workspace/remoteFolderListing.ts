/**
 * What the remote folder picker shows: the controlled computer's listing as this side accepts it,
 * the places column, the breadcrumbs and whether the shown folder may be chosen.
 *
 * The listing comes from another computer, so nothing in it is trusted as is: the picker browses
 * into and confirms only paths it can explain from the folder it listed (a child entry, its parent
 * computed here, the typed path), and a folder that is unsafe as a workspace root cannot be
 * chosen from here at all (that computer refuses it too; it can be added only on that computer).
 */
import {
  hasDotDotSegment,
  isAbsolutePath,
  normalizePathKey,
  normalizePathSlashes,
  parentFolder,
  unsafeWorkspaceRootCode,
  type UnsafeRootCode,
} from '../../../core/workspace/paths';
import { isWindowsStylePath } from '../../../core/workspace/pathStyle';

export { parentFolder };

export const BROWSE_MAX_ENTRIES = 500;
export const MAX_PLACES = 8;

export interface FolderEntry {
  name: string;
  path: string;
  hidden: boolean;
  readable: boolean;
}

export interface FolderListing {
  path: string;
  /** Computed here from the path; null at "/" or a drive root. */
  parent: string | null;
  entries: FolderEntry[];
  truncated: boolean;
  home: string | null;
  volumes: string[];
}

export class ListingError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'ListingError';
  }
}

const CONTROL = /[\u0000-\u001f\u007f]/;

/** An absolute path without ".." and without control characters; the rest is refused. */
export function isPlainAbsolutePath(value: unknown): value is string {
  return typeof value === 'string' && isAbsolutePath(value) && !hasDotDotSegment(value) && !CONTROL.test(value);
}

function isDriveRoot(path: string): boolean {
  return /^[A-Za-z]:\/?$/.test(normalizePathSlashes(path));
}

/** The last segment of a path ("/" and drive roots name themselves). */
export function lastSegment(path: string): string {
  const text = normalizePathSlashes(path);
  if (text === '/' || isDriveRoot(text)) return text;
  return text.slice(text.lastIndexOf('/') + 1);
}

function isChildName(name: unknown): name is string {
  return (
    typeof name === 'string' &&
    name !== '' &&
    name !== '.' &&
    name !== '..' &&
    !name.includes('/') &&
    !name.includes('\\') &&
    !CONTROL.test(name)
  );
}

function record(value: unknown): Record<string, unknown> {
  return value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
}

/**
 * The listing as the picker uses it. The folder itself must be a plain absolute path (else the
 * answer is refused with a `ListingError`); entries are kept only when they are direct children of
 * it, named by their last segment; home and volumes only when they are plain absolute paths.
 */
export function acceptListing(answer: unknown): FolderListing {
  const raw = record(answer);
  if (!isPlainAbsolutePath(raw.path))
    throw new ListingError('The computer answered with a folder path that is not usable');
  const path = raw.path;
  const key = normalizePathKey(path);
  const entries: FolderEntry[] = [];
  const seen = new Set<string>();
  for (const item of Array.isArray(raw.entries) ? raw.entries : []) {
    const entry = record(item);
    if (!isChildName(entry.name) || !isPlainAbsolutePath(entry.path)) continue;
    const above = parentFolder(entry.path);
    if (above === null || normalizePathKey(above) !== key || lastSegment(entry.path) !== entry.name) continue;
    const entryKey = normalizePathKey(entry.path);
    if (seen.has(entryKey)) continue;
    seen.add(entryKey);
    entries.push({
      name: entry.name,
      path: entry.path,
      hidden: entry.hidden === true || entry.name.startsWith('.'),
      readable: entry.readable !== false,
    });
  }
  const volumes = (Array.isArray(raw.volumes) ? raw.volumes : []).filter(isPlainAbsolutePath);
  return {
    path,
    parent: parentFolder(path),
    entries,
    truncated: raw.truncated === true,
    home: isPlainAbsolutePath(raw.home) ? raw.home : null,
    volumes,
  };
}

export type Place = { kind: 'home' | 'volume' | 'root'; path: string };

/** The parent of a workspace root, as listed under places; none for "/" and drive roots. */
export function rootParent(path: string): string | null {
  if (!isPlainAbsolutePath(path)) return null;
  return parentFolder(path);
}

/**
 * Home, the listing's volumes (a lone "/" left out), then the parents of every workspace root;
 * de-duplicated by normalised path without regard to case, at most eight.
 */
export function pickerPlaces(
  listing: Pick<FolderListing, 'home' | 'volumes'> | null,
  roots: readonly string[],
): Place[] {
  const places: Place[] = [];
  const seen = new Set<string>();
  const add = (kind: Place['kind'], path: string | null) => {
    if (!path || places.length >= MAX_PLACES) return;
    const key = normalizePathKey(path).toLowerCase();
    if (seen.has(key)) return;
    seen.add(key);
    places.push({ kind, path });
  };
  add('home', listing?.home ?? null);
  const volumes = listing?.volumes ?? [];
  if (!(volumes.length === 1 && normalizePathSlashes(volumes[0]!) === '/')) for (const v of volumes) add('volume', v);
  for (const root of roots) add('root', rootParent(root));
  return places;
}

export interface Crumb {
  label: string;
  path: string;
}

/** "/" (or the drive letter, standing for the drive root), then one crumb per segment. */
export function breadcrumbs(path: string): Crumb[] {
  const text = normalizePathSlashes(path);
  const windows = isWindowsStylePath(text);
  const drive = windows ? /^([A-Za-z]:)/.exec(text) : null;
  const crumbs: Crumb[] = [drive ? { label: drive[1]!, path: `${drive[1]}/` } : { label: '/', path: '/' }];
  const rest = drive ? text.slice(2) : text;
  let at = drive ? drive[1]! : '';
  for (const segment of rest.split('/').filter(Boolean)) {
    at = `${at}/${segment}`;
    crumbs.push({ label: segment, path: at });
  }
  return crumbs;
}

export interface ChoiceCheck {
  /** Why the folder is unsafe as a workspace root, with the path it names. */
  unsafe: { code: UnsafeRootCode; path: string } | null;
  /** Confirming is refused: an unsafe folder is added only on the computer it is on. */
  blocked: boolean;
}

/**
 * Whether the listed folder may be chosen. Besides the general check, the listing's own home
 * folder counts as a whole home folder wherever that computer keeps it.
 */
export function checkChoice(path: string | null, home: string | null): ChoiceCheck {
  if (!path) return { unsafe: null, blocked: true };
  let unsafe = unsafeWorkspaceRootCode(path) ?? null;
  if (!unsafe && home && normalizePathKey(home) === normalizePathKey(path))
    unsafe = { code: 'homeDir', path: normalizePathSlashes(path) };
  return { unsafe, blocked: unsafe !== null };
}
