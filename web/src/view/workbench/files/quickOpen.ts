/** Finding a workspace file by name for the quick-open dialog. */
import type { ComputerBridge } from '../../../core/bridge/bridge';

export const QUICK_OPEN_LIMIT = 50;

export interface IndexedFile {
  root: string;
  path: string;
}

/**
 * The files of every root, relative paths, indexed on the computer `bridge` reaches (the active
 * one, as a rule); a root that cannot be listed fails the whole call.
 */
export async function loadFileIndex(
  bridge: Pick<ComputerBridge, 'workspaceFileIndex'>,
  roots: readonly string[],
): Promise<{ files: IndexedFile[]; truncated: boolean }> {
  const answers = await Promise.all(
    roots.map(async (root) => {
      const answer = (await bridge.workspaceFileIndex(root)) as { files?: unknown; truncated?: unknown } | null;
      const files = Array.isArray(answer?.files) ? answer.files.filter((f): f is string => typeof f === 'string') : [];
      return { files: files.map((path) => ({ root, path })), truncated: answer?.truncated === true };
    }),
  );
  return { files: answers.flatMap((a) => a.files), truncated: answers.some((a) => a.truncated) };
}

/**
 * Scores `path` for `query` (case-insensitive): the query's characters must appear in order; a
 * match inside the base name, at its start, and in one run scores higher. Undefined for no match.
 */
export function matchScore(path: string, query: string): number | undefined {
  const q = query.trim().toLowerCase();
  if (!q) return 0;
  const p = path.toLowerCase();
  const base = p.slice(p.lastIndexOf('/') + 1);
  if (base.startsWith(q)) return 1000 - base.length;
  if (base.includes(q)) return 800 - base.length;
  if (p.includes(q)) return 600 - p.length / 10;
  let at = 0;
  let gaps = 0;
  for (const c of q) {
    const next = p.indexOf(c, at);
    if (next < 0) return undefined;
    gaps += next - at;
    at = next + 1;
  }
  return 400 - gaps - p.length / 100;
}

export function quickOpenMatches(
  files: readonly IndexedFile[],
  query: string,
  limit = QUICK_OPEN_LIMIT,
): IndexedFile[] {
  const scored: { file: IndexedFile; score: number }[] = [];
  for (const file of files) {
    const score = matchScore(file.path, query);
    if (score !== undefined) scored.push({ file, score });
  }
  scored.sort(
    (a, b) => b.score - a.score || a.file.path.length - b.file.path.length || a.file.path.localeCompare(b.file.path),
  );
  return scored.slice(0, limit).map((s) => s.file);
}
