/** Small workspace helpers shared by the file, search and shell tools. */
import { isAbsolutePath, isSameOrInside, normalizePathKey } from '../../core/workspace/paths';
import { relativePathRejection } from '../../core/workspace/workspaces';
import type { ToolArtifact } from '../turn';
import { requireSessionWorkspace, type AgentWorkspace, type ToolContext } from './context';

function asCoreWorkspace(workspace: AgentWorkspace) {
  return { id: workspace.id, roots: workspace.roots, ...(workspace.name ? { name: workspace.name } : {}) };
}

/** In a multi-directory workspace every reference must be absolute; answers the first root. */
export async function assertMediaPathsInside(
  context: ToolContext,
  ...references: (string | undefined)[]
): Promise<{ root: string; workspace: AgentWorkspace }> {
  const workspace = await requireSessionWorkspace(context);
  if (workspace.roots.length > 1) {
    const relative = references.filter(
      (ref): ref is string => !!ref && ref.trim() !== '' && !isAbsolutePath(ref.trim()),
    );
    if (relative.length) throw new Error(relativePathRejection(asCoreWorkspace(workspace), relative));
  }
  return { root: workspace.roots[0]!.path, workspace };
}

/** The deepest workspace directory holding an absolute path; the fallback otherwise. */
export function resolveRootForPath(workspace: AgentWorkspace, path: string, fallback: string): string {
  if (workspace.roots.length < 2 || !isAbsolutePath(path)) return fallback;
  let best: string | undefined;
  for (const root of workspace.roots) {
    if (!isSameOrInside(root.path, path)) continue;
    if (!best || normalizePathKey(root.path).length > normalizePathKey(best).length) best = root.path;
  }
  return best ?? fallback;
}

export function relPathIn(workspace: AgentWorkspace, absolute: string, given: string): string {
  return workspace.roots.length > 1 ? absolute : given;
}

export function artifactKindOf(path: string): ToolArtifact['kind'] {
  const ext = /\.([^./]+)$/.exec(path.toLowerCase())?.[1] ?? '';
  if (ext === 'pdf') return 'pdf';
  if (ext === 'md' || ext === 'markdown') return 'markdown';
  if (ext === 'html' || ext === 'htm') return 'html';
  if (ext === 'txt' || ext === 'csv' || ext === 'json') return 'text';
  if (['png', 'jpg', 'jpeg', 'webp', 'gif'].includes(ext)) return 'image';
  return 'other';
}

export function lastSegment(path: string): string {
  const parts = path.split('/').filter(Boolean);
  return parts[parts.length - 1] ?? path;
}
