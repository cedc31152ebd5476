import { isWindowsStylePath, toSlashes } from './pathStyle';

/** Slashes only (Windows-style), trailing separators removed except for "/" and a drive root. */
export function normalizePathSlashes(path: string): string {
  const text = toSlashes(String(path ?? ''));
  if (text === '/' || /^[A-Za-z]:\/$/.test(text)) return text;
  const trimmed = text.replace(/\/+$/, '');
  return trimmed === '' && text.startsWith('/') ? '/' : trimmed;
}

/** Comparison key: Windows-style paths compare without letter case, POSIX paths exactly. */
export function normalizePathKey(path: string): string {
  const text = normalizePathSlashes(path);
  return isWindowsStylePath(String(path ?? '')) ? text.toLowerCase() : text;
}

function isDriveRootPath(path: string): boolean {
  return /^[A-Za-z]:\/?$/.test(normalizePathSlashes(path));
}

/** The folder above `path`; none for "/" or a drive root. A top-level folder's parent is "/" or its drive root. */
export function parentFolder(path: string): string | null {
  const text = normalizePathSlashes(path);
  if (text === '/' || isDriveRootPath(text)) return null;
  const cut = text.lastIndexOf('/');
  if (cut < 0) return null;
  const drive = /^([A-Za-z]:)\//.exec(text);
  if (drive && cut === 2) return `${drive[1]}/`;
  if (cut === 0) return '/';
  return text.slice(0, cut);
}

export function isAbsolutePath(path: string): boolean {
  const text = toSlashes(String(path ?? ''));
  return text.startsWith('/') || /^[A-Za-z]:\//.test(text);
}

export function isSameOrInside(parent: string, child: string): boolean {
  const p = normalizePathKey(parent);
  const c = normalizePathKey(child);
  if (!p || !c) return false;
  if (isWindowsStylePath(parent) !== isWindowsStylePath(child)) return false;
  if (p === c) return true;
  return c.startsWith(p.endsWith('/') ? p : `${p}/`);
}

export function relativeToRoot(root: string, path: string): string | null {
  if (!isSameOrInside(root, path)) return null;
  const r = normalizePathSlashes(root);
  const p = normalizePathSlashes(path);
  if (normalizePathKey(root) === normalizePathKey(path)) return '';
  const cut = r.endsWith('/') ? r.length : r.length + 1;
  return p.slice(cut);
}

/** Conservative: both slashes count as separators, so a ".." hidden behind a backslash is found too. */
export function hasDotDotSegment(path: string): boolean {
  return String(path ?? '')
    .split(/[\\/]/)
    .some((segment) => segment === '..');
}

/** Applies ".." segments to an absolute starting point; null when there is none or it climbs too far. */
export function collapseDotDot(base: string, path: string): string | null {
  const text = String(path ?? '').trim();
  if (text.startsWith('~')) return null;
  const start = isAbsolutePath(text) ? text : String(base ?? '');
  const windows = isWindowsStylePath(start) || (isWindowsStylePath(base) && !isAbsolutePath(text));
  const relSegments = (s: string) => (windows ? s.replace(/\\/g, '/') : s).split('/');
  if (!relSegments(text).includes('..')) return null;
  if (!isAbsolutePath(start)) return null;
  const useBackslash = windows && start.includes('\\');
  const normalizedStart = windows ? start.replace(/\\/g, '/') : start;
  let prefix = '';
  let rest = normalizedStart;
  const unc = /^\/\/([^/]+)\/([^/]+)/.exec(normalizedStart);
  const drive = /^([A-Za-z]:)/.exec(normalizedStart);
  if (windows && unc && start.startsWith('\\\\')) {
    prefix = `//${unc[1]}/${unc[2]}`;
    rest = normalizedStart.slice(unc[0].length);
  } else if (drive) {
    prefix = drive[1]!;
    rest = normalizedStart.slice(2);
  }
  const segments = relSegments(rest);
  if (!isAbsolutePath(text)) segments.push(...relSegments(text));
  const kept: string[] = [];
  for (const segment of segments) {
    if (segment === '' || segment === '.') continue;
    if (segment === '..') {
      if (kept.length === 0) return null;
      kept.pop();
    } else {
      kept.push(segment);
    }
  }
  const joined = `${prefix}/${kept.join('/')}`;
  return useBackslash ? joined.replace(/\//g, '\\') : joined;
}

export interface RootEntry {
  path: string;
  name?: string;
}

// Unsafe workspace roots.

export type UnsafeRootCode = 'notAbsolute' | 'dotDot' | 'driveRoot' | 'systemDir' | 'homeDir' | 'tooShallow';

const SYSTEM_FOLDERS = new Set([
  '/',
  '/users',
  '/home',
  '/system',
  '/library',
  '/etc',
  '/private',
  '/var',
  '/usr',
  '/bin',
  '/sbin',
  '/opt',
  '/tmp',
  '/applications',
  '/volumes',
  '/root',
]);
const DRIVE_SYSTEM_FOLDERS = new Set([
  'windows',
  'program files',
  'program files (x86)',
  'programdata',
  '$recycle.bin',
  'system volume information',
]);
/** Nothing inside these Linux trees may become a writable sandbox root. */
const POSIX_SYSTEM_TREES = ['/etc', '/usr', '/bin', '/sbin', '/lib', '/lib64', '/boot', '/proc', '/sys', '/dev'];

export function unsafeWorkspaceRootCode(input: string): { code: UnsafeRootCode; path: string } | undefined {
  const raw = String(input ?? '');
  const windows = isWindowsStylePath(raw);
  let path = raw.replace(windows ? /[\\/]+$/ : /\/+$/, '');
  if (path === '') path = '/';
  const fail = (code: UnsafeRootCode) => ({ code, path });
  if (!(path.startsWith('/') || /^[A-Za-z]:[\\/]?/.test(path))) return fail('notAbsolute');
  if (/^[A-Za-z]:$/.test(path) === false && /^[A-Za-z]:[^\\/]/.test(path)) return fail('notAbsolute');
  if (path.includes('..')) return fail('dotDot');
  if (/^[A-Za-z]:$/.test(path)) return fail('driveRoot');
  const slashed = windows ? path.replace(/\\/g, '/') : path;
  if (!windows && SYSTEM_FOLDERS.has(slashed.toLowerCase())) return fail('systemDir');
  if (!windows && POSIX_SYSTEM_TREES.some((tree) => slashed === tree || slashed.startsWith(`${tree}/`))) {
    return fail('systemDir');
  }
  const folders = (windows ? slashed.slice(2) : slashed).split('/').filter(Boolean);
  if (windows && folders.length > 0 && DRIVE_SYSTEM_FOLDERS.has(folders[0]!.toLowerCase())) return fail('systemDir');
  if (folders.length === 2 && /^(users|home)$/i.test(folders[0]!)) return fail('homeDir');
  if (folders.length < 2) return fail('tooShallow');
  return undefined;
}
