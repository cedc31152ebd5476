/** The files of the changes review: uncommitted entries with their diffs, and the default collapse. */
import { useCallback, useEffect, useMemo, useState } from 'react';
import type { GitEntryKind, GitStatusEntry } from '../../../core/git/gitStatus';
import type { ChangeState } from '../../changes/changeDiff';
import type { FileTouch } from '../../changes/aggregate';
import { useActiveComputer } from '../../services/ServicesProvider';
import {
  refreshGitStatus,
  resetUncommittedDiffs,
  uncommittedDiff,
  useGitStatus,
  type GitStatusState,
} from '../git/gitState';

export type ReviewScope = 'session' | 'uncommitted';
export type ReviewStatus = 'added' | 'deleted' | 'modified' | 'renamed' | 'untracked' | 'conflict' | 'artifact';

export interface ReviewEntry {
  path: string;
  filename: string;
  status: ReviewStatus;
  state: ChangeState;
  change?: { path: string; created: boolean; touches: FileTouch[] };
  undoKey?: string;
  artifact?: { path: string; filename: string; bytes?: number; messageKey?: string };
  messageKey?: string;
}

export const TREE_MIN_WIDTH = 620;
/** The file tree column: its width at first and the range it can be dragged within. */
export const TREE_WIDTH = { initial: 220, min: 180, max: 320 } as const;
export const SPLIT_MIN_WIDTH = 900;
export const DIFF_WORKERS = 4;
export const COLLAPSE_FILE_LINES = 600;
export const COLLAPSE_TOTAL_LINES = 2000;

export function fileNameOf(path: string): string {
  return path.split(/[/\\]/).filter(Boolean).at(-1) ?? path;
}

const KIND_STATUS: Partial<Record<GitEntryKind, ReviewStatus>> = {
  added: 'added',
  deleted: 'deleted',
  renamed: 'renamed',
  untracked: 'untracked',
  conflict: 'conflict',
};

export function statusOfKind(kind: GitEntryKind): ReviewStatus {
  return KIND_STATUS[kind] ?? 'modified';
}

function diffLines(state: ChangeState): number {
  if (state.phase !== 'ready') return 0;
  return state.diff.hunks.reduce((sum, hunk) => sum + hunk.lines.length, 0);
}

/**
 * The paths that start collapsed: a file of more than 600 diff lines, or one that would take the
 * running total above 2000; the others add their lines to the total.
 */
export function defaultCollapsed(entries: readonly Pick<ReviewEntry, 'path' | 'state'>[]): Set<string> {
  const collapsed = new Set<string>();
  let total = 0;
  for (const entry of entries) {
    const lines = diffLines(entry.state);
    if (lines > COLLAPSE_FILE_LINES || total + lines > COLLAPSE_TOTAL_LINES) collapsed.add(entry.path);
    else total += lines;
  }
  return collapsed;
}

/** Whether `path` is `root` or lies below it, compared by whole components. */
export function pathInside(root: string, path: string): boolean {
  const r = root.replace(/\/+$/, '');
  return path === r || path.startsWith(`${r}/`);
}

/** The uncommitted files of a root, their diffs computed by four workers in entry order. */
export function useUncommittedChanges(
  root: string | undefined,
  enabled: boolean,
): { repo: GitStatusState; files: ReviewEntry[]; refresh: () => void } {
  const computer = useActiveComputer();
  const repo = useGitStatus(root, enabled);
  const entries: GitStatusEntry[] = useMemo(
    () => (enabled && repo.phase === 'ready' ? (repo.status?.entries ?? []) : []),
    [enabled, repo.phase, repo.status],
  );
  const signature = entries.map((e) => `${e.path}|${e.index}${e.worktree}`).join('\n');
  const [generation, setGeneration] = useState(0);
  const [states, setStates] = useState<ReadonlyMap<string, ChangeState>>(new Map());
  useEffect(() => {
    setStates(new Map());
    if (!root || !enabled || entries.length === 0) return;
    let live = true;
    const queue = [...entries];
    const worker = async () => {
      for (let entry = queue.shift(); entry && live; entry = queue.shift()) {
        const state = await uncommittedDiff(computer, root, entry);
        if (!live) return;
        const path = entry.path;
        setStates((previous) => new Map(previous).set(path, state));
      }
    };
    for (let i = 0; i < DIFF_WORKERS; i++) void worker();
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the entries are read through their signature
  }, [computer, root, enabled, signature, generation]);
  const files = useMemo(
    () =>
      entries.map((entry): ReviewEntry => ({
        path: entry.path,
        filename: fileNameOf(entry.path),
        status: statusOfKind(entry.kind),
        state: states.get(entry.path) ?? { phase: 'loading' },
      })),
    [entries, states],
  );
  const refresh = useCallback(() => {
    resetUncommittedDiffs();
    setGeneration((g) => g + 1);
    if (root) void refreshGitStatus(computer, root);
  }, [computer, root]);
  return { repo, files, refresh };
}
