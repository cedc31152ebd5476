/** grep, glob and list_dir; a multi-directory workspace is searched per directory. */
import { normalizePathSlashes, relativeToRoot } from '../../core/workspace/paths';
import { dirBaseName } from '../../core/workspace/workspaces';
import type { ToolResult } from '../turn';
import {
  checkReadScope,
  refuseDotDot,
  resolveToolPath,
  workspaceGlob,
  workspaceGrep,
  workspaceListDir,
  type GrepAnswer,
} from './bridge';
import { requireSessionWorkspace, type AgentWorkspace, type ToolContext } from './context';
import { assertMediaPathsInside, resolveRootForPath } from './workspaceHelpers';

export function normalizeSearchPath(value: unknown): string | undefined {
  const text = typeof value === 'string' ? value.trim() : '';
  return text === '' || text === '.' || text === './' || text === '.\\' ? undefined : text;
}

interface ScopeEntry {
  path: string;
  name?: string;
  rel?: string;
}

export function searchRootsFor(workspace: AgentWorkspace, path: string | undefined): ScopeEntry[] | null {
  if (workspace.roots.length < 2) return null;
  if (!path) return workspace.roots.map((r) => ({ ...r }));
  const root = workspace.roots.find((r) => r.path === resolveRootForPath(workspace, path, ''));
  if (!root) return [{ path }];
  const rel = relativeToRoot(root.path, path) ?? '';
  return [{ ...root, ...(rel ? { rel } : {}) }];
}

export function rootBlock(entry: ScopeEntry, body: string): string {
  const name = entry.name?.trim() || dirBaseName(entry.path);
  return `<root name="${name}" path="${entry.path}">\n${body.trim()}\n</root>`;
}

export interface GrepMatch {
  file: string;
  line: number;
  text: string;
  root?: string;
}

export function parseGrepOutput(output: string, root?: string, limit = 500): GrepMatch[] {
  const matches: GrepMatch[] = [];
  let file = '';
  for (const rawLine of output.split('\n')) {
    const line = rawLine.replace(/\r$/, '');
    if (!line.trim()) continue;
    const m = /^(\d+)([:-])(.*)$/.exec(line);
    if (!m) {
      file = line;
      continue;
    }
    if (m[2] !== ':' || !file) continue;
    matches.push({ file, line: Number(m[1]), text: m[3]!, ...(root ? { root } : {}) });
    if (matches.length >= limit) break;
  }
  return matches;
}

function positive(value: unknown): number | undefined {
  const n = Number(value);
  return value !== undefined && value !== null && Number.isFinite(n) && n > 0 ? Math.floor(n) : undefined;
}

function grepOptions(args: Record<string, unknown>, path: string | undefined, mode: string): Record<string, unknown> {
  const options: Record<string, unknown> = { outputMode: mode };
  if (path) options.path = path;
  if (typeof args.glob === 'string' && args.glob) options.glob = args.glob;
  if (typeof args.file_type === 'string' && args.file_type) options.fileType = args.file_type;
  if (args.case_insensitive === true) options.caseInsensitive = true;
  if (args.multiline === true) options.multiline = true;
  const before = positive(args.before_context);
  const after = positive(args.after_context);
  const head = positive(args.head_limit);
  if (before !== undefined) options.beforeContext = before;
  if (after !== undefined) options.afterContext = after;
  if (head !== undefined) options.headLimit = head;
  return options;
}

async function checkSearchPath(
  context: ToolContext,
  workspace: AgentWorkspace,
  path: string | undefined,
): Promise<void> {
  if (!path) return;
  refuseDotDot(path);
  await checkReadScope(context, workspace, resolveToolPath(workspace.roots[0]!.path, path));
}

export async function grepTool(args: Record<string, unknown>, context: ToolContext): Promise<ToolResult> {
  const pattern = typeof args.pattern === 'string' ? args.pattern : '';
  if (!pattern) return { ok: false, content: 'pattern is empty', error: 'empty_pattern' };
  const path = normalizeSearchPath(args.path);
  const { root, workspace } = await assertMediaPathsInside(context, path);
  await checkSearchPath(context, workspace, path);
  const mode = ['content', 'files_with_matches', 'count'].includes(String(args.output_mode))
    ? String(args.output_mode)
    : 'content';
  const scope = searchRootsFor(workspace, path);
  let output: string;
  let matchCount = 0;
  let fileCount = 0;
  let truncated = false;
  let matches: GrepMatch[];
  if (scope) {
    const answers = await Promise.all(
      scope.map((entry) =>
        workspaceGrep(entry.path, pattern, grepOptions(args, entry.rel, mode), context.signal).catch(
          () => null as GrepAnswer | null,
        ),
      ),
    );
    matches = [];
    output = scope
      .map((entry, i) => {
        const answer = answers[i];
        if (!answer) return rootBlock(entry, '(this directory could not be searched)');
        matchCount += answer.matchCount;
        fileCount += answer.fileCount;
        truncated ||= answer.truncated;
        matches.push(...parseGrepOutput(answer.output, entry.path, 500 - matches.length));
        return rootBlock(entry, answer.output.trim() || '(no matches)');
      })
      .join('\n\n');
  } else {
    const answer = await workspaceGrep(root, pattern, grepOptions(args, path, mode), context.signal);
    ({ matchCount, fileCount, truncated } = answer);
    output = answer.output || '(no matches)';
    matches = parseGrepOutput(answer.output);
  }
  const prefix = truncated ? 'at least ' : '';
  let content = `${prefix}${matchCount} matches across ${prefix}${fileCount} files\n\n${output}`;
  if (truncated) content += '\n\n[results truncated; narrow path/glob or add head_limit]';
  return {
    ok: true,
    content,
    meta: { pattern, matchCount, fileCount, truncated, preview: output.slice(0, 4000), matches },
  };
}

export async function globTool(args: Record<string, unknown>, context: ToolContext): Promise<ToolResult> {
  const pattern = typeof args.pattern === 'string' ? args.pattern : '';
  if (!pattern) return { ok: false, content: 'pattern is empty', error: 'empty_pattern' };
  const path = normalizeSearchPath(args.path);
  const { root, workspace } = await assertMediaPathsInside(context, path);
  await checkSearchPath(context, workspace, path);
  const scope = searchRootsFor(workspace, path);
  let output: string;
  let total = 0;
  let truncated = false;
  const files: string[] = [];
  if (scope) {
    const answers = await Promise.all(
      scope.map((entry) => workspaceGlob(entry.path, pattern, entry.rel, context.signal).catch(() => null)),
    );
    output = scope
      .map((entry, i) => {
        const answer = answers[i];
        if (!answer) return rootBlock(entry, '(this directory could not be searched)');
        total += answer.files.length;
        truncated ||= answer.truncated;
        const base = normalizePathSlashes(entry.path).replace(/\/+$/, '');
        files.push(...answer.files.map((f) => `${base}/${f}`));
        return rootBlock(entry, answer.files.join('\n') || '(no matching files)');
      })
      .join('\n\n');
  } else {
    const answer = await workspaceGlob(root, pattern, path, context.signal);
    total = answer.files.length;
    truncated = answer.truncated;
    files.push(...answer.files);
    output = answer.files.join('\n') || '(no matching files)';
  }
  const content = `${total} files (reverse modification-time order)${truncated ? ', truncated to the first 100' : ''}\n\n${output}`;
  return {
    ok: true,
    content,
    meta: { pattern, total, fileCount: total, truncated, entries: files.slice(0, 200), files: files.slice(0, 200) },
  };
}

export async function listDirTool(args: Record<string, unknown>, context: ToolContext): Promise<ToolResult> {
  const path = args.path === undefined || args.path === null ? '.' : String(args.path);
  const workspace = await requireSessionWorkspace(context);
  if (workspace.roots.length > 1 && normalizeSearchPath(path) === undefined) {
    const dirs = workspace.roots.map((r) => r.path);
    return {
      ok: true,
      content: JSON.stringify({ path: '.', workspace_directories: dirs }),
      meta: {
        path: '.',
        entries: dirs.map((name) => ({ name, is_dir: true })),
        total: dirs.length,
        dirCount: dirs.length,
      },
    };
  }
  const { root } = await assertMediaPathsInside(context, path);
  const target =
    normalizeSearchPath(path) === undefined
      ? normalizePathSlashes(root)
      : resolveToolPath(resolveRootForPath(workspace, path, root), path);
  await checkReadScope(context, workspace, target);
  const native = await workspaceListDir(target);
  const entries = native.map((e) => ({ name: e.name, is_dir: e.isDir }));
  return {
    ok: true,
    content: JSON.stringify({ path, entries }),
    meta: {
      path: path || '.',
      entries: entries.slice(0, 200),
      total: entries.length,
      dirCount: entries.filter((e) => e.is_dir).length,
    },
  };
}
