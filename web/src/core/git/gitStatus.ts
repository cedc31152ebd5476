/**
 * Parsers shared by the workbench's git views and the boards' git sources: `git status
 * --porcelain=v1 -z -b` output, the branch listing of `git for-each-ref` and the branch-name check
 * applied before a name reaches git.
 */

import { collatorCompare } from '../collator';

export interface GitStatusHead {
  branch: string;
  upstream: string;
  ahead: number;
  behind: number;
  gone: boolean;
  noCommits: boolean;
  detached: boolean;
}

export type GitEntryKind = 'untracked' | 'conflict' | 'renamed' | 'deleted' | 'added' | 'typechange' | 'modified';

export interface GitStatusEntry {
  path: string;
  /** The path before a rename or copy. */
  origPath?: string;
  /** X: the index column. */
  index: string;
  /** Y: the work-tree column. */
  worktree: string;
  kind: GitEntryKind;
}

export interface GitStatus {
  head: GitStatusHead;
  entries: GitStatusEntry[];
}

/** The arguments that produce what `parseGitStatus` reads. */
export const GIT_STATUS_ARGS: readonly string[] = ['status', '--porcelain=v1', '-z', '-b'];

function emptyHead(): GitStatusHead {
  return { branch: '', upstream: '', ahead: 0, behind: 0, gone: false, noCommits: false, detached: false };
}

function parseHead(text: string): GitStatusHead {
  const head = emptyHead();
  if (!text) return head;
  if (text.startsWith('HEAD (no branch)')) {
    head.detached = true;
    return head;
  }
  const unborn = /^(?:No commits yet on|Initial commit on) (.+)$/.exec(text);
  if (unborn) {
    head.branch = unborn[1]!.trim();
    head.noCommits = true;
    return head;
  }
  const match = /^(.+?)(?:\.\.\.(\S+))?(?: \[([^\]]*)\])?$/.exec(text);
  if (!match) {
    head.branch = text;
    return head;
  }
  head.branch = match[1]!;
  head.upstream = match[2] ?? '';
  const tracking = match[3] ?? '';
  const ahead = /ahead (\d+)/.exec(tracking);
  const behind = /behind (\d+)/.exec(tracking);
  if (ahead) head.ahead = Number(ahead[1]);
  if (behind) head.behind = Number(behind[1]);
  head.gone = /\bgone\b/.test(tracking);
  return head;
}

const CONFLICTS = new Set(['DD', 'AU', 'UD', 'UA', 'DU', 'AA', 'UU']);

function entryKind(x: string, y: string): GitEntryKind {
  if (x === '?' && y === '?') return 'untracked';
  if (CONFLICTS.has(x + y)) return 'conflict';
  if (x === 'R' || y === 'R' || x === 'C' || y === 'C') return 'renamed';
  if (y === 'D' || (x === 'D' && y === ' ')) return 'deleted';
  if (x === 'A' && (y === ' ' || y === 'M')) return 'added';
  if (x === 'T' || y === 'T') return 'typechange';
  return 'modified';
}

const comparePaths = collatorCompare();

export function parseGitStatus(output: string): GitStatus {
  const records = output.split('\0');
  let head = emptyHead();
  let i = 0;
  if (records[0]?.startsWith('## ')) {
    head = parseHead(records[0].slice(3).trim());
    i = 1;
  }
  const entries: GitStatusEntry[] = [];
  for (; i < records.length; i++) {
    const record = records[i]!;
    if (record.length < 4) continue;
    const x = record[0]!;
    const y = record[1]!;
    const entry: GitStatusEntry = { path: record.slice(3), index: x, worktree: y, kind: entryKind(x, y) };
    if (entry.kind === 'renamed') {
      const orig = records[i + 1];
      if (orig !== undefined) entry.origPath = orig;
      i++;
    }
    entries.push(entry);
  }
  entries.sort((a, b) => comparePaths(a.path, b.path));
  return { head, entries };
}

/** `git for-each-ref --format=…` for the branch list that `parseGitBranches` reads. */
export const GIT_BRANCH_FORMAT = '%(refname:short)%00%(HEAD)%00%(upstream:short)%00%(committerdate:unix)';

export interface GitBranch {
  name: string;
  current: boolean;
  upstream: string;
  /** Committer date of the tip, in seconds since the epoch (0 when unknown). */
  committedAt: number;
}

export function parseGitBranches(output: string): GitBranch[] {
  const branches: GitBranch[] = [];
  for (const line of output.split('\n')) {
    if (!line.trim()) continue;
    const [name = '', headMark = '', upstream = '', date = ''] = line.split('\0');
    const seconds = Number(date.trim());
    branches.push({
      name,
      current: headMark === '*',
      upstream,
      committedAt: Number.isFinite(seconds) ? seconds : 0,
    });
  }
  return branches;
}

// White space, control characters and the characters git reserves in reference names.
const FORBIDDEN_BRANCH_CHARS = /[\s\u0000-\u001f\u007f~^:?*[\\]/;

/** Whether `name` may be given to git as a new branch's name. */
export function isValidBranchName(name: string): boolean {
  const trimmed = name.trim();
  if (!trimmed || name.length > 200) return false;
  if (name.startsWith('-') || name.startsWith('/')) return false;
  if (name.endsWith('/') || name.endsWith('.') || name.endsWith('.lock')) return false;
  if (name === '@') return false;
  if (name.includes('..') || name.includes('@{') || name.includes('//')) return false;
  return !FORBIDDEN_BRANCH_CHARS.test(name);
}
