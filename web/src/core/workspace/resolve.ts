import { isWindowsStylePath } from './pathStyle';
import { collapseDotDot, hasDotDotSegment, isSameOrInside, normalizePathKey } from './paths';

export function isPseudoRoot(root: string): boolean {
  return root.startsWith('web-fs:') || root === 'web://download';
}

function outsideMessage(path: string, root: string): string {
  return (
    `OUTSIDE_WORKSPACE: cannot write outside the workspace: ${path} (current workspace: ${root}). ` +
    `This workspace's sandbox mode is "workspace only"; to modify files outside it, choose "Full access" in the workspace settings, or write the result as a new file inside the workspace.`
  );
}

const INVALID_RELATIVE =
  'INVALID_ARGUMENT: invalid path: only relative paths inside the workspace are allowed (no ".." or "~")';

/** Windows-style roots join with a backslash; everything else with "/". */
export function resolveWorkspacePath(root: string, path: string): string {
  const rootText = String(root ?? '');
  const windows = isWindowsStylePath(rootText) || isWindowsStylePath(String(path ?? ''));
  let text = String(path ?? '');
  if (windows) text = text.replace(/\\/g, '/');
  text = text.trim();
  if (!text) {
    throw new Error(
      'INVALID_ARGUMENT: missing path: expected a relative path inside the workspace (the parameter name is "path")',
    );
  }
  let rel = text;
  if (text.startsWith('/') || /^[A-Za-z]:\//.test(text)) {
    const rootSlashed = (windows ? rootText.replace(/\\/g, '/') : rootText).replace(/\/+$/, '');
    const prefix = `${rootSlashed}/`;
    const matches = windows ? text.toLowerCase().startsWith(prefix.toLowerCase()) : text.startsWith(prefix);
    if (!matches) throw new Error(outsideMessage(text, rootText));
    rel = text.slice(prefix.length);
  }
  rel = rel.replace(/^\/+/, '');
  if (!rel || rel.split('/').some((s) => s === '..') || rel.startsWith('~')) throw new Error(INVALID_RELATIVE);
  if (isPseudoRoot(rootText)) return `${rootText}/${rel}`;
  if (windows) return `${rootText.replace(/[\\/]+$/, '')}\\${rel.replace(/\//g, '\\')}`;
  return `${rootText.replace(/\/+$/, '')}/${rel}`;
}

function isAbsoluteForWrite(path: string): boolean {
  return path.startsWith('/') || /^[A-Za-z]:[\\/]/.test(path) || path.startsWith('\\\\');
}

/**
 * User-facing reads collapse ".." and may leave the workspace; agent tools refuse ".."
 * before they get here.
 */
export function resolveReadPath(root: string, path: string): string {
  const text = String(path ?? '').trim();
  if (!text) throw new Error('INVALID_ARGUMENT: missing path: expected a file path (the parameter name is "path")');
  if (hasDotDotSegment(text)) {
    const collapsed = collapseDotDot(root, text);
    if (collapsed) return collapsed;
  }
  if (isAbsoluteForWrite(text)) return isWindowsStylePath(text) ? text.replace(/\\/g, '/') : text;
  return resolveWorkspacePath(root, text);
}

export function resolveWritePath(root: string, path: string, allowOutside = false, roots?: string[]): string {
  const raw = String(path ?? '');
  const collapsed = hasDotDotSegment(raw) ? collapseDotDot(root, raw) : null;
  const candidate = collapsed ?? raw.trim();
  if (isAbsoluteForWrite(candidate)) {
    if (allowOutside) return candidate;
    for (const other of roots ?? []) {
      if (normalizePathKey(other) === normalizePathKey(root)) continue;
      if (!isSameOrInside(other, candidate)) continue;
      const windows = isWindowsStylePath(other);
      if (normalizePathKey(other) === normalizePathKey(candidate))
        return other.replace(windows ? /[\\/]+$/ : /\/+$/, '');
      return resolveWorkspacePath(other, candidate);
    }
  }
  return resolveWorkspacePath(root, candidate);
}
