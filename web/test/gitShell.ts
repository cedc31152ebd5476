/**
 * Real git repositories for the workbench's git views: a temporary repository, and a fake shell
 * whose `git_exec` runs the real git there and whose `workspace_read_text` reads the real files.
 */
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, isAbsolute, join } from 'node:path';
import { FakeShell } from './fakeShell';

export interface TempRepo {
  root: string;
  git(...args: string[]): string;
  /** Runs git with extra environment variables (e.g. a committer date). */
  gitEnv(env: Record<string, string>, ...args: string[]): string;
  write(path: string, text: string): void;
  remove(): void;
}

const GIT_ENV = {
  ...process.env,
  GIT_AUTHOR_NAME: 'Test',
  GIT_AUTHOR_EMAIL: 'test@example.invalid',
  GIT_COMMITTER_NAME: 'Test',
  GIT_COMMITTER_EMAIL: 'test@example.invalid',
  GIT_CONFIG_NOSYSTEM: '1',
  GIT_CONFIG_GLOBAL: '/dev/null',
};

function runGit(
  cwd: string,
  args: string[],
  env: Record<string, string> = {},
): { stdout: string; stderr: string; exitCode: number } {
  const result = spawnSync('git', args, { cwd, env: { ...GIT_ENV, ...env }, encoding: 'utf8', maxBuffer: 64 << 20 });
  return { stdout: result.stdout, stderr: result.stderr, exitCode: result.status ?? 128 };
}

/** A repository on branch "main"; `commit` true makes a first commit of a README. */
export function tempRepo(options: { commit?: boolean } = {}): TempRepo {
  const root = mkdtempSync(join(tmpdir(), 'qv-git-'));
  const repo: TempRepo = {
    root,
    git: (...args) => repo.gitEnv({}, ...args),
    gitEnv: (env, ...args) => {
      const result = runGit(root, args, env);
      if (result.exitCode !== 0) throw new Error(`git ${args.join(' ')}: ${result.stderr}`);
      return result.stdout;
    },
    write: (path, text) => {
      mkdirSync(dirname(join(root, path)), { recursive: true });
      writeFileSync(join(root, path), text);
    },
    remove: () => rmSync(root, { recursive: true, force: true }),
  };
  repo.git('init', '-q', '-b', 'main');
  if (options.commit !== false) {
    repo.write('README.md', 'hello\n');
    repo.git('add', '-A');
    repo.git('commit', '-q', '-m', 'Initial commit');
  }
  return repo;
}

/** A plain temporary folder (not a repository). */
export function tempFolder(): { root: string; remove(): void } {
  const root = mkdtempSync(join(tmpdir(), 'qv-nogit-'));
  return { root, remove: () => rmSync(root, { recursive: true, force: true }) };
}

/** A fake shell answering `git_exec` with real git and `workspace_read_text` from disk. */
export function gitShell(shell = new FakeShell()): FakeShell {
  return shell
    .on('git_exec', (args) => runGit(String(args.root), (args.args as string[]).map(String)))
    .on('workspace_read_text', (args) => {
      const path = String(args.path);
      if (!isAbsolute(path)) throw new Error(`relative path ${path}`);
      const text = readFileSync(path, 'utf8');
      const max = Number(args.maxBytes ?? Infinity);
      return { text: text.length > max ? text.slice(0, max) : text };
    });
}
