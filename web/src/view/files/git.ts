/** The git wrapper of the workbench views. */
import type { ActiveComputer } from '../../core/computer/activeComputer';
import { callLocalNative } from '../../core/host/callNative';
import { hasNativeHost } from '../../core/host/nativeHost';
import { GIT_STATUS_ARGS } from '../../core/git/gitStatus';

/** The status arguments: porcelain v1 with every untracked file listed. */
export const STATUS_ARGS: readonly string[] = [...GIT_STATUS_ARGS, '--untracked-files=all'];

export interface GitExecResult {
  stdout: string;
  stderr: string;
  exitCode: number;
  durationMs?: number;
  truncated?: boolean;
}

/** Git runs through this page's native host: in the desktop app, on a computer whose folders it reaches. */
export function gitRunsOn(computer: ActiveComputer): boolean {
  return hasNativeHost() && computer.workbench.runsGit;
}

/** Runs git in `root` of `computer`; refused where git cannot reach that computer's folders. */
export async function gitExec(
  computer: ActiveComputer,
  root: string,
  args: string[],
  timeoutMs?: number,
): Promise<GitExecResult> {
  if (!gitRunsOn(computer)) throw new Error('NOT_SUPPORTED: git operations require the desktop app running locally');
  return (await callLocalNative('git_exec', {
    root,
    args,
    ...(timeoutMs !== undefined ? { timeoutMs } : {}),
  })) as GitExecResult;
}

/** The last three meaningful lines of git's output, without their "error:" style prefixes. */
export function gitErrorText(result: GitExecResult): string {
  const lines = `${result.stderr}\n${result.stdout}`
    .split('\n')
    .map((line) => line.replace(/^\s*(?:error|fatal|hint):\s*/i, '').trim())
    .filter(Boolean);
  return lines.length ? lines.slice(-3).join(' · ') : `git exited with code ${result.exitCode}`;
}

/**
 * All of git's words on a failure, line breaks kept, for the places where its advice matters
 * (a commit without an identity names the commands to run only in its first lines).
 */
export function gitWholeText(result: GitExecResult): string {
  const text = `${result.stderr}\n${result.stdout}`
    .split('\n')
    .map((line) => line.replace(/^\s*(?:error|fatal|hint):\s*/i, '').trimEnd())
    .join('\n')
    .replace(/\n{3,}/g, '\n\n')
    .trim();
  return text || `git exited with code ${result.exitCode}`;
}

/** A failed git command: its message is `gitErrorText`, `result` is what git answered. */
export class GitCommandError extends Error {
  constructor(readonly result: GitExecResult) {
    super(gitErrorText(result));
    this.name = 'GitCommandError';
  }
}
