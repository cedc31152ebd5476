/**
 * The shared git status of each workspace root: polled while a view subscribes, refreshed on window
 * focus, and the operations the user starts from the workbench (one at a time per root). Git runs
 * on the active computer where it can; the polled roots refresh when the user moves to another one.
 */
import { useEffect, useSyncExternalStore } from 'react';
import {
  GIT_BRANCH_FORMAT,
  parseGitBranches,
  parseGitStatus,
  type GitBranch,
  type GitStatus,
  type GitStatusEntry,
} from '../../../core/git/gitStatus';
import { localBridge } from '../../../core/bridge/bridge';
import { looksBinary } from '../../../preview/fileKinds';
import type { ChangeState } from '../../changes/changeDiff';
import { lineDiff } from '../../diff/lineDiff';
import type { ActiveComputer, ActiveComputerPort } from '../../../core/computer/activeComputer';
import { GitCommandError, gitErrorText, gitExec, gitRunsOn, STATUS_ARGS, type GitExecResult } from '../../files/git';
import { useServices } from '../../services/ServicesProvider';

export type GitPhase = 'idle' | 'loading' | 'ready' | 'not_repo' | 'no_git' | 'error' | 'unavailable';
export type GitOperation = 'commit' | 'branch' | 'checkout' | 'push' | 'pull' | 'fetch';

export interface GitStatusState {
  root: string;
  phase: GitPhase;
  status?: GitStatus;
  branches: GitBranch[];
  diffstat?: { adds: number; dels: number };
  error?: string;
  busy?: GitOperation;
  updatedAt: number;
}

export const GIT_POLL_MS = 15_000;
export const GIT_MIN_AGE_MS = 8_000;
export const GIT_NETWORK_TIMEOUT_MS = 120_000;
export const GIT_NUMSTAT_TIMEOUT_MS = 5_000;
export const UNCOMMITTED_TEXT_MAX = 256_000;
const DIFF_CACHE_MAX = 512;

export const BUSY_ERROR = 'BUSY: another git operation is still running';

export const BRANCH_ARGS: readonly string[] = [
  'for-each-ref',
  `--format=${GIT_BRANCH_FORMAT}`,
  '--sort=-committerdate',
  'refs/heads',
];
export const NUMSTAT_ARGS: readonly string[] = ['diff', '--numstat', 'HEAD'];

const EMPTY: GitStatusState = Object.freeze({ root: '', phase: 'idle', branches: [], updatedAt: 0 }) as GitStatusState;

const states = new Map<string, GitStatusState>();
const listeners = new Set<() => void>();
// Per polled root: how many views subscribe, and the computer they read it on.
const subscribers = new Map<string, { count: number; port: ActiveComputerPort }>();
const inFlight = new Map<string, Promise<void>>();
let pollTimer: ReturnType<typeof setInterval> | undefined;
let onFocus: (() => void) | undefined;

export function gitState(root: string): GitStatusState {
  if (!root) return EMPTY;
  return states.get(root) ?? { ...EMPTY, root };
}

function update(root: string, patch: Partial<GitStatusState>, drop: (keyof GitStatusState)[] = []): void {
  const next: GitStatusState = { ...gitState(root), ...patch };
  for (const key of drop) delete next[key];
  states.set(root, next);
  for (const listener of [...listeners]) listener();
}

/** Sums the first two columns of `git diff --numstat`; binary files ("-") add nothing. */
export function sumNumstat(output: string): { adds: number; dels: number } {
  let adds = 0;
  let dels = 0;
  for (const line of output.split('\n')) {
    const columns = line.split('\t');
    if (columns.length < 2) continue;
    const a = Number(columns[0]);
    const d = Number(columns[1]);
    if (columns[0] !== '' && Number.isFinite(a)) adds += a;
    if (columns[1] !== '' && Number.isFinite(d)) dels += d;
  }
  return { adds, dels };
}

async function refreshDiffstat(computer: ActiveComputer, root: string, status: GitStatus): Promise<void> {
  if (!status.entries.some((e) => e.kind !== 'untracked')) {
    update(root, {}, ['diffstat']);
    return;
  }
  try {
    const result = await gitExec(computer, root, [...NUMSTAT_ARGS], GIT_NUMSTAT_TIMEOUT_MS);
    if (result.exitCode !== 0) update(root, {}, ['diffstat']);
    else update(root, { diffstat: sumNumstat(result.stdout) });
  } catch {
    update(root, {}, ['diffstat']);
  }
}

async function runRefresh(computer: ActiveComputer, root: string): Promise<void> {
  if (!gitRunsOn(computer)) {
    update(root, { phase: 'unavailable', updatedAt: Date.now() });
    return;
  }
  const phase = gitState(root).phase;
  if (phase === 'idle' || phase === 'unavailable') update(root, { phase: 'loading' });
  try {
    const result = await gitExec(computer, root, [...STATUS_ARGS]);
    if (result.exitCode !== 0) {
      if (/not a git repository/i.test(result.stderr))
        update(root, { phase: 'not_repo', branches: [], updatedAt: Date.now() }, ['status', 'error', 'diffstat']);
      else
        update(root, { phase: 'error', branches: [], error: gitErrorText(result), updatedAt: Date.now() }, [
          'status',
          'diffstat',
        ]);
      return;
    }
    const listing = await gitExec(computer, root, [...BRANCH_ARGS]);
    const status = parseGitStatus(result.stdout);
    update(
      root,
      {
        phase: 'ready',
        status,
        branches: listing.exitCode === 0 ? parseGitBranches(listing.stdout) : [],
        updatedAt: Date.now(),
      },
      ['error'],
    );
    void refreshDiffstat(computer, root, status);
  } catch (error) {
    const message = error instanceof Error ? error.message : String(error);
    if (message.startsWith('UNAVAILABLE:'))
      update(root, { phase: 'no_git', branches: [], updatedAt: Date.now() }, ['status', 'diffstat', 'error']);
    else update(root, { phase: 'error', error: message, updatedAt: Date.now() });
  }
}

/** Refreshes one root of `computer`; a call while one runs for that root answers the running one. */
export function refreshGitStatus(computer: ActiveComputer, root: string): Promise<void> {
  const running = inFlight.get(root);
  if (running) return running;
  const promise = runRefresh(computer, root).finally(() => inFlight.delete(root));
  inFlight.set(root, promise);
  return promise;
}

function stale(root: string, now = Date.now()): boolean {
  const state = gitState(root);
  return state.phase === 'idle' || now - state.updatedAt > GIT_MIN_AGE_MS;
}

/** Refreshes a root whose state is older than the minimum age (or never loaded). */
export function refreshIfStale(computer: ActiveComputer, root: string): void {
  if (root && stale(root) && !gitState(root).busy) void refreshGitStatus(computer, root);
}

function refreshPolled(which: (root: string) => boolean): void {
  for (const [root, { port }] of subscribers) if (which(root)) void refreshGitStatus(port.current(), root);
}

function pollTick(): void {
  if (typeof document !== 'undefined' && document.hidden) return;
  refreshPolled((root) => !gitState(root).busy);
}

/** Keeps `root` fresh on the computer `port` names while subscribed: polled, on focus, on a move. */
export function subscribeGitRoot(port: ActiveComputerPort, root: string): () => void {
  const first = subscribers.size === 0;
  subscribers.set(root, { count: (subscribers.get(root)?.count ?? 0) + 1, port });
  if (first) {
    pollTimer = setInterval(pollTick, GIT_POLL_MS);
    onFocus = () => refreshPolled(stale);
    window.addEventListener('focus', onFocus);
  }
  if (stale(root)) void refreshGitStatus(port.current(), root);
  // Another computer answers at once: its git, or that git cannot reach it.
  const stopFollowing = port.subscribe(() => void refreshGitStatus(port.current(), root));
  let done = false;
  return () => {
    if (done) return;
    done = true;
    stopFollowing();
    const count = (subscribers.get(root)?.count ?? 1) - 1;
    if (count > 0) subscribers.set(root, { count, port });
    else subscribers.delete(root);
    if (subscribers.size === 0) stopPolling();
  };
}

function stopPolling(): void {
  if (pollTimer !== undefined) clearInterval(pollTimer);
  if (onFocus) window.removeEventListener('focus', onFocus);
  pollTimer = undefined;
  onFocus = undefined;
}

function subscribeStates(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** The git state of a root on the active computer, kept fresh while the component is mounted. */
export function useGitStatus(root?: string, enabled = true): GitStatusState {
  const { computer } = useServices();
  const key = enabled && root ? root : '';
  useEffect(() => (key ? subscribeGitRoot(computer, key) : undefined), [computer, key]);
  return useSyncExternalStore(
    subscribeStates,
    () => (key ? (states.get(key) ?? gitStateSnapshot(key)) : EMPTY),
    () => EMPTY,
  );
}

// A stable first state per root, so the snapshot does not change between renders before any update.
const firstStates = new Map<string, GitStatusState>();
function gitStateSnapshot(root: string): GitStatusState {
  let state = firstStates.get(root);
  if (!state) {
    state = { ...EMPTY, root };
    firstStates.set(root, state);
  }
  return state;
}

/** Runs one user-started git command on a root; refuses a second one while one runs. */
export async function runGitOperation(
  computer: ActiveComputer,
  root: string,
  op: GitOperation,
  args: string[],
  options: { network?: boolean } = {},
): Promise<GitExecResult> {
  if (gitState(root).busy) throw new Error(BUSY_ERROR);
  update(root, { busy: op });
  try {
    const result = await gitExec(computer, root, args, options.network ? GIT_NETWORK_TIMEOUT_MS : undefined);
    if (result.exitCode !== 0) throw new GitCommandError(result);
    return result;
  } finally {
    update(root, {}, ['busy']);
    // A refresh that started before the command ended may report the old tree: queue a fresh one.
    const running = inFlight.get(root);
    if (running) void running.then(() => refreshGitStatus(computer, root));
    else void refreshGitStatus(computer, root);
  }
}

/** The text of a file at HEAD, or undefined when git cannot show it. */
export async function readHeadVersion(
  computer: ActiveComputer,
  root: string,
  path: string,
): Promise<string | undefined> {
  const result = await gitExec(computer, root, ['show', `HEAD:${path}`]);
  return result.exitCode === 0 ? result.stdout : undefined;
}

/** Lines of a text: 0 when empty, one less when it ends with a newline. */
export function lineCount(text: string): number {
  if (!text) return 0;
  const pieces = text.split('\n').length;
  return text.endsWith('\n') ? pieces - 1 : pieces;
}

let diffGeneration = 0;
const diffCache = new Map<string, Promise<ChangeState>>();

export function resetUncommittedDiffs(): void {
  diffGeneration += 1;
  diffCache.clear();
}

function textOf(answer: unknown): string | undefined {
  if (typeof answer === 'string') return answer;
  if (answer && typeof answer === 'object' && typeof (answer as { text?: unknown }).text === 'string')
    return (answer as { text: string }).text;
  return undefined;
}

function utf8Length(text: string): number {
  return new TextEncoder().encode(text).length;
}

async function computeUncommittedDiff(
  computer: ActiveComputer,
  root: string,
  entry: GitStatusEntry,
): Promise<ChangeState> {
  try {
    let oldText = '';
    if (!(entry.kind === 'untracked' || (entry.kind === 'added' && !entry.origPath)))
      oldText = (await readHeadVersion(computer, root, entry.origPath ?? entry.path)) ?? '';
    let newText: string | undefined;
    let deleted = entry.kind === 'deleted';
    if (!deleted) {
      try {
        // One byte over the limit: a cut read would otherwise diff as if the tail were deleted. Git
        // runs on this computer only, so the working tree it compared is one of this computer's.
        newText = textOf(await localBridge.workspaceReadText(root, entry.path, UNCOMMITTED_TEXT_MAX + 1));
      } catch {
        newText = undefined;
      }
      if (newText === undefined) deleted = true;
    }
    if (
      oldText.length > UNCOMMITTED_TEXT_MAX ||
      (newText ?? '').length > UNCOMMITTED_TEXT_MAX ||
      utf8Length(newText ?? '') > UNCOMMITTED_TEXT_MAX
    )
      return { phase: 'unavailable', reason: 'too_large' };
    if (looksBinary(oldText) || looksBinary(newText ?? '')) return { phase: 'unavailable', reason: 'binary' };
    if (deleted) return { phase: 'ready', deleted: true, diff: { ...lineDiff(oldText, ''), dels: lineCount(oldText) } };
    return { phase: 'ready', diff: lineDiff(oldText, newText ?? '') };
  } catch {
    return { phase: 'unavailable', reason: 'no_baseline' };
  }
}

/** The diff of one uncommitted entry against HEAD; cached until `resetUncommittedDiffs`. */
export function uncommittedDiff(computer: ActiveComputer, root: string, entry: GitStatusEntry): Promise<ChangeState> {
  const key = [diffGeneration, computer.device?.id ?? '', root, entry.path, entry.index + entry.worktree].join('|');
  const hit = diffCache.get(key);
  if (hit) return hit;
  if (diffCache.size > DIFF_CACHE_MAX) diffCache.clear();
  const promise = computeUncommittedDiff(computer, root, entry);
  diffCache.set(key, promise);
  return promise;
}

/** The upstream text of the card: name, then "gone" or the ahead/behind arrows. */
export function upstreamLabel(status: GitStatus | undefined): string {
  const head = status?.head;
  if (!head?.upstream) return '';
  const parts = [head.upstream];
  if (head.gone) parts.push('gone');
  else {
    if (head.ahead) parts.push(`↑${head.ahead}`);
    if (head.behind) parts.push(`↓${head.behind}`);
  }
  return parts.join(' ');
}

/** The arguments of "Push": plain with a live upstream, else setting origin/<branch> as upstream. */
export function pushArgs(status: GitStatus | undefined): string[] {
  const head = status?.head;
  if (head?.upstream && !head.gone) return ['push'];
  if (head?.branch && !head.detached) return ['push', '-u', 'origin', head.branch];
  return ['push'];
}
