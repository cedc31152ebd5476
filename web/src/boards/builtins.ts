/**
 * The builtin data sources "git" and "changes": the status of the board's repository through
 * `git_exec`, whose status form runs none of the repository's configured programs.
 */
import { GIT_STATUS_ARGS, parseGitStatus, type GitEntryKind, type GitStatus } from '../core/git/gitStatus';
import { t } from '../core/i18n/i18n';
import type { BoardHost, LoadedBoard } from './host';

interface GitAnswer {
  stdout: string;
  stderr: string;
  exitCode: number;
}

async function boardGitStatus(host: BoardHost, board: LoadedBoard): Promise<GitStatus> {
  const answer = await host.deps.native<GitAnswer>('git_exec', {
    root: board.root,
    args: [...GIT_STATUS_ARGS],
    timeoutMs: 10_000,
  });
  if (answer.exitCode !== 0) {
    const line = answer.stderr
      .split('\n')
      .map((l) => l.trim())
      .filter(Boolean)
      .pop();
    throw new Error(line ?? 'not a git repository');
  }
  return parseGitStatus(answer.stdout);
}

export async function gitSourceValue(host: BoardHost, board: LoadedBoard): Promise<Record<string, unknown>> {
  const { head, entries } = await boardGitStatus(host, board);
  const branch = head.detached ? 'HEAD' : head.branch;
  const untracked = entries.filter((e) => e.kind === 'untracked').length;
  return {
    branch,
    upstream: head.upstream,
    ahead: head.ahead,
    behind: head.behind,
    changed: entries.length - untracked,
    untracked,
    facts: [
      { label: t('boards:builtin.git.branch'), value: branch || 'HEAD' },
      { label: t('boards:builtin.git.ahead'), value: head.ahead, ...(head.ahead ? { tone: 'info' } : {}) },
      { label: t('boards:builtin.git.behind'), value: head.behind, ...(head.behind ? { tone: 'warn' } : {}) },
      { label: t('boards:builtin.git.changed'), value: entries.length, ...(entries.length ? { tone: 'info' } : {}) },
    ],
  };
}

const CHANGE_TONE: Partial<Record<GitEntryKind, string>> = { conflict: 'bad', deleted: 'warn' };

export async function changesSourceValue(host: BoardHost, board: LoadedBoard): Promise<Record<string, unknown>[]> {
  const { entries } = await boardGitStatus(host, board);
  return entries.slice(0, 200).map((entry) => ({
    title: entry.path,
    detail: t(`boards:builtin.changes.${entry.kind}`),
    ...(CHANGE_TONE[entry.kind] ? { tone: CHANGE_TONE[entry.kind] } : {}),
    file: entry.path,
    ...(entry.origPath ? { origPath: entry.origPath } : {}),
  }));
}

/** Registers "git" and "changes" with the host. */
export function registerGitBuiltins(host: BoardHost): void {
  host.registerBuiltin('git', (board) => gitSourceValue(host, board));
  host.registerBuiltin('changes', (board) => changesSourceValue(host, board));
}

export interface SessionRowLike {
  id: string;
  title: string;
  status: string;
  lastRunStatus: string;
  workspaceId?: string;
  updatedAt: number;
}

const SESSIONS_MAX = 12;

/** The newest active conversations of a workspace, with their run state. */
export function sessionsSourceValue(
  rows: SessionRowLike[],
  workspaceId: string,
  isRunning: (sessionId: string) => boolean,
): Record<string, unknown>[] {
  return rows
    .filter((row) => row.status === 'active' && row.workspaceId === workspaceId)
    .sort((a, b) => b.updatedAt - a.updatedAt)
    .slice(0, SESSIONS_MAX)
    .map((row) => {
      const state = isRunning(row.id)
        ? 'running'
        : row.lastRunStatus === 'failed'
          ? 'bad'
          : row.lastRunStatus === 'interrupted'
            ? 'warn'
            : 'ok';
      return {
        id: row.id,
        title: row.title,
        name: row.title,
        state,
        status: row.lastRunStatus,
        at: row.updatedAt,
        updatedAt: row.updatedAt,
      };
    });
}

/** Registers "sessions" over the app's conversation list. */
export function registerSessionsBuiltin(
  host: BoardHost,
  list: () => Promise<SessionRowLike[]>,
  isRunning: (sessionId: string) => boolean,
): void {
  host.registerBuiltin('sessions', async (board) => sessionsSourceValue(await list(), board.workspaceId, isRunning));
}
