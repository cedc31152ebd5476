import { t } from '../i18n/i18n';
import { isAbsolutePath, isSameOrInside, normalizePathKey, relativeToRoot, unsafeWorkspaceRootCode } from './paths';
import { isWindowsStylePath } from './pathStyle';

export interface WorkspaceRoot {
  path: string;
  name?: string;
}

export interface Workspace {
  id: string;
  name?: string;
  roots: WorkspaceRoot[];
  archived?: boolean;
  security?: unknown;
}

export function firstRoot(workspace: Workspace): WorkspaceRoot {
  const root = workspace.roots[0];
  if (!root) throw new Error(t('workspaces:paths.noRoots'));
  return root;
}

export const firstRootPath = (workspace: Workspace) => firstRoot(workspace).path;
export const rootPaths = (workspace: Workspace) => workspace.roots.map((r) => r.path);
export const isMultiRoot = (workspace: Workspace) => workspace.roots.length > 1;

export function dirBaseName(path: string): string {
  if (path === 'web://download') return t('workspaces:types.webDownloadRoot');
  if (path.startsWith('web-fs:')) return path.slice('web-fs:'.length) || t('workspaces:types.webDirectoryRoot');
  const trimmed = path.replace(isWindowsStylePath(path) ? /[\\/]+$/ : /\/+$/, '');
  const parts = trimmed.split(isWindowsStylePath(path) ? /[\\/]/ : '/');
  return parts[parts.length - 1] || path;
}

export function rootName(root: WorkspaceRoot): string {
  return root.name?.trim() || dirBaseName(root.path);
}

export function defaultWorkspaceName(roots: WorkspaceRoot[]): string {
  if (roots.length === 0) return '';
  const names = roots.map(rootName);
  if (names.length === 1) return names[0]!;
  const head = names.slice(0, 3).join(' + ');
  return names.length > 3 ? `${head} + ${names.length - 3}` : head;
}

export function rootOf(workspace: Workspace, path: string): WorkspaceRoot | undefined {
  let best: WorkspaceRoot | undefined;
  for (const root of workspace.roots) {
    if (!isSameOrInside(root.path, path)) continue;
    if (!best || normalizePathKey(root.path).length > normalizePathKey(best.path).length) best = root;
  }
  return best;
}

export function busiestRootPath(workspace: Workspace, paths: string[]): string {
  const counts = workspace.roots.map(() => 0);
  for (const path of paths) {
    const root = rootOf(workspace, path);
    const index = root ? workspace.roots.indexOf(root) : 0;
    counts[index] = (counts[index] ?? 0) + 1;
  }
  let best = 0;
  counts.forEach((count, index) => {
    if (count > counts[best]!) best = index;
  });
  return firstRoot(workspace) && workspace.roots[best]!.path;
}

export function displayPath(workspace: Workspace, path: string): string {
  if (!isAbsolutePath(path)) return path;
  const root = rootOf(workspace, path);
  if (!root) return path;
  const rel = relativeToRoot(root.path, path) ?? '';
  if (!isMultiRoot(workspace)) return rel === '' ? '.' : rel;
  return rel === '' ? rootName(root) : `${rootName(root)}/${rel}`;
}

export function rootListing(workspace: Workspace): string {
  return workspace.roots
    .map((root) => {
      const named = root.name?.trim();
      return named && named !== dirBaseName(root.path) ? `  ${root.path}  (${named})` : `  ${root.path}`;
    })
    .join('\n');
}

export function relativePathRejection(workspace: Workspace, paths: string[]): string {
  return (
    `This workspace has ${workspace.roots.length} directories, so a relative path has no single base — ` +
    `${paths.map((p) => `"${p}"`).join(', ')} could be under any of them. Use an absolute path (one of these directories or a file inside):\n` +
    rootListing(workspace)
  );
}

export function cwdRequiredRejection(workspace: Workspace, what: string, cwd?: string): string {
  const head =
    cwd !== undefined && cwd !== ''
      ? `\`cwd\` must be an absolute path in this workspace, got "${cwd}".`
      : `This workspace has ${workspace.roots.length} directories, so ${what} needs an explicit absolute \`cwd\`.`;
  return `${head} Pick the directory the command belongs to (or a subdirectory of it):\n${rootListing(workspace)}`;
}

export function multiRootCwdProblem(workspace: Workspace, what: string, cwd?: string): string | undefined {
  const trimmed = (cwd ?? '').trim();
  if (!isMultiRoot(workspace) || (trimmed && isAbsolutePath(trimmed))) return undefined;
  return cwdRequiredRejection(workspace, what, trimmed || undefined);
}

export function leadingCdDir(command: string): string | undefined {
  const match = /^\s*cd\s+(?:\/d\s+)?(?:"([^"]*)"|'([^']*)'|([^\s;&]+))\s*(?:&&|;|\n)/i.exec(command);
  if (!match) return undefined;
  const dir = match[1] ?? match[2] ?? match[3] ?? '';
  return isAbsolutePath(dir) ? dir : undefined;
}

export function unsafeWorkspaceRoot(path: string): string | undefined {
  const problem = unsafeWorkspaceRootCode(path);
  return problem ? t(`workspaces:paths.unsafe.${problem.code}`, { path: problem.path }) : undefined;
}
