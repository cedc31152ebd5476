/** Which workspace an imported session is filed into, from the folders it was recorded in. */
import {
  isAbsolutePath,
  isSameOrInside,
  normalizePathKey,
  normalizePathSlashes,
  unsafeWorkspaceRootCode,
} from '../core/workspace/paths';

export interface WorkspaceView {
  id: string;
  roots: string[];
}

export type WorkspaceVerdict =
  | { kind: 'exact' | 'superset' | 'ancestor'; workspaceId: string }
  | { kind: 'create'; roots: string[] }
  | { kind: 'none' };

/** Trimmed, slashes normalised, duplicates (by comparison key) removed, in order. */
export function normalizeRoots(roots: string[]): string[] {
  const seen = new Set<string>();
  const out: string[] = [];
  for (const root of roots) {
    const path = normalizePathSlashes(root.trim());
    if (!path) continue;
    const key = normalizePathKey(path);
    if (seen.has(key)) continue;
    seen.add(key);
    out.push(path);
  }
  return out;
}

const absolute = (path: string): boolean => isAbsolutePath(path) || path.startsWith('//');

/**
 * `existing` holds the comparison keys of the folders found on this machine. Roots that may not
 * become a writable workspace root (the home folder, "/", system trees) are never created; such a
 * session goes to a workspace that already covers it, or to none.
 */
export function matchWorkspace(
  roots: string[],
  workspaces: WorkspaceView[],
  existing: Set<string>,
  createWorkspaces: boolean,
): WorkspaceVerdict {
  const listed = normalizeRoots(roots);
  const outer = listed.filter((root) => !listed.some((other) => other !== root && isSameOrInside(other, root)));
  if (outer.length === 0) return { kind: 'none' };
  const found = outer.filter((root) => existing.has(normalizePathKey(root)));
  const chosen = found.length > 0 ? found : outer;
  const chosenKeys = chosen.map(normalizePathKey);

  let best: WorkspaceView | undefined;
  for (const workspace of workspaces) {
    const keys = new Set(workspace.roots.map(normalizePathKey));
    if (!chosenKeys.every((key) => keys.has(key))) continue;
    if (!best || workspace.roots.length < best.roots.length) {
      best = workspace;
    } else if (workspace.roots.length === best.roots.length) {
      const leads = (w: WorkspaceView) => w.roots[0] !== undefined && normalizePathKey(w.roots[0]) === chosenKeys[0];
      if (leads(workspace) && !leads(best)) best = workspace;
    }
  }
  if (best) return { kind: best.roots.length === chosen.length ? 'exact' : 'superset', workspaceId: best.id };

  const creatable = found.filter((root) => unsafeWorkspaceRootCode(root) === undefined);
  if (createWorkspaces && creatable.length > 0 && found.every(absolute)) return { kind: 'create', roots: creatable };
  if (found.length === 0) return { kind: 'none' };

  const first = chosen[0]!;
  let deepest: { id: string; length: number } | undefined;
  for (const workspace of workspaces) {
    for (const root of workspace.roots) {
      const length = normalizePathSlashes(root).length;
      if (isSameOrInside(root, first) && (!deepest || length > deepest.length)) deepest = { id: workspace.id, length };
    }
  }
  return deepest ? { kind: 'ancestor', workspaceId: deepest.id } : { kind: 'none' };
}
