/** The agent tools' road to the native workspace commands. Paths are checked here before any call. */
import { callNative } from '../../core/host/callNative';
import { hasDotDotSegment, isAbsolutePath, isSameOrInside, normalizePathSlashes } from '../../core/workspace/paths';
import type { AgentWorkspace, ToolContext } from './context';

export class PathRefusal extends Error {}

/** Refused before anything is resolved: a path that climbs with ".." is never normalised instead. */
export function refuseDotDot(path: string): void {
  if (hasDotDotSegment(path)) throw new PathRefusal(`INVALID_ARGUMENT: path must not contain '..': ${path}`);
}

export function joinPath(root: string, rel: string): string {
  const base = normalizePathSlashes(root);
  const tail = rel.replace(/^\.\/+/, '').replace(/^\/+/, '');
  if (tail === '' || tail === '.') return base;
  return base.endsWith('/') ? `${base}${tail}` : `${base}/${tail}`;
}

/** Resolves a path the model gave against the workspace root; relative paths never leave it. */
export function resolveToolPath(root: string, path: string): string {
  const text = path.trim();
  if (!text)
    throw new PathRefusal('INVALID_ARGUMENT: missing path: expected a file path (the parameter name is "path")');
  refuseDotDot(text);
  if (text.startsWith('~')) {
    throw new PathRefusal(
      'INVALID_ARGUMENT: invalid path: only relative paths inside the workspace are allowed (no ".." or "~")',
    );
  }
  return isAbsolutePath(text) ? normalizePathSlashes(text) : joinPath(root, text);
}

/** Folders every system has and a read may reach under the wider read scope. */
export const SYSTEM_READ_FOLDERS = ['/usr', '/etc', '/opt', '/lib', '/lib64', '/bin', '/sbin'];

/** Checks a resolved read path against the workspace's read scope. */
export async function checkReadScope(context: ToolContext, workspace: AgentWorkspace, absolute: string): Promise<void> {
  const scope = workspace.security.readScope;
  if (scope === 'all') return;
  const allowed = [
    ...workspace.roots.map((root) => root.path),
    ...SYSTEM_READ_FOLDERS,
    ...(await context.services.appReadFolders()),
  ];
  if (allowed.some((folder) => isSameOrInside(folder, absolute))) return;
  if (context.services.attachedPaths(context.sessionId).some((path) => isSameOrInside(path, absolute))) return;
  throw new PathRefusal(
    `OUTSIDE_WORKSPACE: ${absolute} is outside what this workspace may read (its directories, system folders, the app's own folders and files attached in this conversation). ` +
      'Ask the user to attach the file, or to widen the read scope in the workspace settings.',
  );
}

export interface WriteOptions {
  allowOutside: boolean;
  roots: string[];
}

export function writeOptionsOf(workspace: AgentWorkspace): WriteOptions {
  return { allowOutside: workspace.security.sandboxMode === 'full', roots: workspace.roots.map((root) => root.path) };
}

export interface ReadLinesAnswer {
  content: string;
  bytes: number;
  startLine: number;
  endLine: number;
  totalLines: number;
  hasMore: boolean;
}

export function workspaceReadLines(path: string, offset?: number, limit?: number): Promise<ReadLinesAnswer> {
  const args: Record<string, unknown> = { path };
  if (offset !== undefined) args.offset = offset;
  if (limit !== undefined) args.limit = limit;
  return callNative<ReadLinesAnswer>('workspace_read_lines', args);
}

export function workspaceReadText(path: string, maxBytes = 200000): Promise<string> {
  return callNative<string>('workspace_read_text', { path, maxBytes });
}

export async function workspaceFileSize(path: string): Promise<number> {
  try {
    const size = await callNative<number>('workspace_file_size', { path });
    return typeof size === 'number' ? size : 0;
  } catch {
    return 0;
  }
}

export async function mediaKindOf(path: string): Promise<'image' | 'pdf' | undefined> {
  try {
    const kind = await callNative<string | null>('workspace_media_kind', { path });
    return kind === 'image' || kind === 'pdf' ? kind : undefined;
  } catch {
    return undefined;
  }
}

export interface MediaAnswer {
  kind: 'image' | 'pdf';
  base64?: string;
  mime?: string;
  width?: number;
  height?: number;
  bytes?: number;
  text?: string;
  truncated?: boolean;
  textEmpty?: boolean;
}

export function workspaceReadMedia(path: string): Promise<MediaAnswer> {
  return callNative<MediaAnswer>('workspace_read_media', { path });
}

export async function workspaceWriteText(
  path: string,
  text: string,
  options: WriteOptions,
): Promise<{ path: string; bytes: number }> {
  const bytes = new TextEncoder().encode(text);
  const written = await callNative<number>('workspace_write_bytes', {
    path,
    contents: Array.from(bytes),
    workspaceRoots: options.roots,
    allowOutside: options.allowOutside,
  });
  return { path, bytes: typeof written === 'number' ? written : bytes.length };
}

export interface TextEditOutcome {
  status: 'ok' | 'created' | 'no_op' | 'would_overwrite' | 'ambiguous' | 'not_found';
  occurrences?: number;
  replaced?: number;
  line?: number;
  before?: string;
  after?: string;
  truncated?: boolean;
  preview?: string;
  bytes?: number;
  eolAligned?: boolean;
  diagnosis?: string;
}

export function workspaceEditText(
  path: string,
  edit: { oldString: string; newString: string; replaceAll: boolean; dryRun: boolean },
  options: WriteOptions,
): Promise<TextEditOutcome> {
  return callNative<TextEditOutcome>('workspace_edit_text', {
    path,
    ...edit,
    keepChars: 4000,
    previewChars: 4000,
    workspaceRoots: options.roots,
    allowOutside: options.allowOutside,
  });
}

export function workspaceListDir(path: string, maxEntries = 200): Promise<{ name: string; isDir: boolean }[]> {
  return callNative('workspace_list_dir', { path, maxEntries });
}

export interface GrepAnswer {
  output: string;
  matchCount: number;
  fileCount: number;
  truncated: boolean;
}

export function workspaceGrep(
  root: string,
  pattern: string,
  options: Record<string, unknown>,
  signal?: AbortSignal,
): Promise<GrepAnswer> {
  return callNative<GrepAnswer>('workspace_grep', { root, pattern, ...options }, signal ? { signal } : {});
}

export function workspaceGlob(
  root: string,
  pattern: string,
  path: string | undefined,
  signal?: AbortSignal,
): Promise<{ files: string[]; truncated: boolean }> {
  const args: Record<string, unknown> = { root, pattern };
  if (path) args.path = path;
  return callNative('workspace_glob', args, signal ? { signal } : {});
}

/** A repository's cached copy, as `repo_download` answers it. */
export interface RepoCopy {
  repo: string;
  gitRef: string;
  path: string;
  reused: boolean;
  topLevel: string[];
  readmeName: string | null;
  readmeHead: string | null;
}

export function repoDownload(repo: string, gitRef?: string): Promise<RepoCopy> {
  return callNative<RepoCopy>('repo_download', { repo, ...(gitRef ? { gitRef } : {}) });
}
