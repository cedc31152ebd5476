/** File paths in the conversation: recognising, marking and parsing file links, and path helpers. */
import { collapseDotDot } from '../../core/workspace/paths';

export const FILE_LINK_PREFIX = '#file:';

/** A file link as the conversation shows it: a path, the workspace it is read against, and where else to look. */
export interface FileLinkTarget {
  workspacePath: string;
  path: string;
  line?: number;
  roots?: string[];
  hints?: string[];
}

const EXTERNAL = /^(?:https?:|mailto:|tel:|data:|javascript:|ipc:|asset:|blob:)/i;
const BARE_DOMAIN = /^(?:[a-z0-9-]+\.)+[a-z]{2,}(?::\d+)?\//i;
const EXTENSION = /\.[a-z][a-z0-9]{0,7}$/i;
const EXTENSION_WITH_LINE = /\.[a-z][a-z0-9]{0,7}(?:[#:]L?\d+(?:-L?\d+)?)?$/i;

export function hasExternalScheme(target: string): boolean {
  return EXTERNAL.test(target);
}

export function isBareDomain(target: string): boolean {
  return BARE_DOMAIN.test(target);
}

export function normalizeLinkHref(href: string): string {
  const trimmed = href.trim();
  if (hasExternalScheme(trimmed)) return trimmed;
  if (isBareDomain(trimmed)) return `https://${trimmed}`;
  return trimmed;
}

export function looksLikeFilePath(target: string): boolean {
  if (!target || hasExternalScheme(target) || target.startsWith('#') || target.endsWith('/') || isBareDomain(target))
    return false;
  if (EXTENSION_WITH_LINE.test(target)) return true;
  return target.includes('/');
}

function markPlain(text: string): string {
  return text.replace(/\]\(([^)\s]+)\)/g, (whole, target: string) => {
    if (looksLikeFilePath(target)) return `](${FILE_LINK_PREFIX}${encodeURIComponent(target)})`;
    if (isBareDomain(target)) return `](https://${target})`;
    return whole;
  });
}

export function markFileLinks(text: string): string {
  if (!text.includes('](')) return text;
  let out = '';
  let last = 0;
  const markRest = (rest: string) => {
    let piece = '';
    let at = 0;
    for (const m of rest.matchAll(/`[^`\n]*`/g)) {
      piece += markPlain(rest.slice(at, m.index)) + m[0];
      at = m.index! + m[0].length;
    }
    return piece + markPlain(rest.slice(at));
  };
  for (const m of text.matchAll(/```[\s\S]*?(?:```|$)/g)) {
    out += markRest(text.slice(last, m.index)) + m[0];
    last = m.index! + m[0].length;
  }
  return out + markRest(text.slice(last));
}

export function parseFileLink(href: string | undefined | null): { path: string; line?: number } | null {
  if (!href) return null;
  let value = href.trim();
  if (value.startsWith(FILE_LINK_PREFIX)) {
    try {
      value = decodeURIComponent(value.slice(FILE_LINK_PREFIX.length));
    } catch {
      return null;
    }
  }
  if (!value || hasExternalScheme(value) || value.startsWith('#') || isBareDomain(value)) return null;
  if (/^file:\/\//i.test(value)) {
    try {
      value = decodeURIComponent(new URL(value).pathname);
    } catch {
      return null;
    }
  }
  let line: number | undefined;
  const hashLine = /#L?(\d+)(?:-L?\d+)?$/i.exec(value);
  if (hashLine) {
    line = Number(hashLine[1]);
    value = value.slice(0, hashLine.index);
  } else {
    const colonLine = /:(\d+)(?::\d+)?$/.exec(value);
    if (colonLine && !/^[A-Za-z]:$/.test(value.slice(0, colonLine.index))) {
      line = Number(colonLine[1]);
      value = value.slice(0, colonLine.index);
    }
  }
  value = value.replace(/^\.\//, '').trim();
  if (!value || value.endsWith('/') || (!EXTENSION.test(value) && !value.includes('/'))) return null;
  return line !== undefined && line > 0 ? { path: value, line } : { path: value };
}

export function isAbsoluteFilePath(path: string): boolean {
  const p = path.replace(/\\/g, '/');
  return p.startsWith('/') || /^[A-Za-z]:\//.test(p);
}

export function joinWorkspacePath(workspace: string, path: string): string {
  if (isAbsoluteFilePath(path)) return path.replace(/\\/g, '/');
  return `${workspace.replace(/[/\\]+$/, '')}/${path}`;
}

export function tildeHomePath(path: string): string {
  const p = path.replace(/\\/g, '/');
  return p.replace(/^(?:\/(?:Users|home)\/[^/]+|[A-Za-z]:\/Users\/[^/]+)(?=\/|$)/, '~');
}

export function workspaceRelativePath(workspace: string, path: string): string {
  const collapsed = collapseDotDot(workspace, path);
  return (collapsed ?? path).replace(/\\/g, '/');
}

export function pathInsideRoot(root: string, path: string): string | null {
  const p = workspaceRelativePath(root, path);
  if (!isAbsoluteFilePath(p)) return p;
  const r = root.replace(/\\/g, '/').replace(/\/+$/, '');
  if (!r || p.toLowerCase() === r.toLowerCase()) return null;
  if (p.toLowerCase().startsWith(`${r.toLowerCase()}/`)) return p.slice(r.length + 1);
  return null;
}

export function baseName(path: string): string {
  const parts = path.split('/').filter(Boolean);
  return parts[parts.length - 1] ?? path;
}

/** The absolute path a link points at, inside its workspace when relative. */
export function absoluteLinkPath(workspacePath: string, path: string): string {
  const inside = pathInsideRoot(workspacePath, path);
  return joinWorkspacePath(workspacePath, inside ?? workspaceRelativePath(workspacePath, path));
}
