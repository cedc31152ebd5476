import { FakeShell } from '../../../../test/fakeShell';
import { gitShell, tempFolder, tempRepo, type TempRepo } from '../../../../test/gitShell';
import {
  activeComputerSwitch,
  LOCAL_COMPUTER,
  remoteComputer,
  type ActiveComputer,
} from '../../../core/computer/activeComputer';
import type { RemoteLink } from '../../../core/host/callNative';
import {
  BUSY_ERROR,
  gitState,
  lineCount,
  pushArgs,
  refreshGitStatus,
  resetUncommittedDiffs,
  runGitOperation,
  subscribeGitRoot,
  sumNumstat,
  uncommittedDiff,
  upstreamLabel,
} from './gitState';
import { parseGitStatus } from '../../../core/git/gitStatus';

// Real git runs in these tests; a busy machine makes them slower than the default limit.
vi.setConfig({ testTimeout: 20_000 });

// The git state runs over a real repository: `git_exec` in the fake shell is the real git.

let repo: TempRepo | undefined;
// The git state is shared by the page; each test works on roots of its own, so none sees another's.
afterEach(() => {
  resetUncommittedDiffs();
  repo?.remove();
  repo = undefined;
});

const here: ActiveComputer = LOCAL_COMPUTER;
const relay: RemoteLink = {
  ready: () => true,
  wait: async () => undefined,
  supports: () => true,
  pushBudget: () => ({ rate: 1, burst: 1, maxFrameBytes: 1 }),
};
const desk = remoteComputer({ id: 'desk', name: 'Desk' }, relay);

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('refreshing a root', () => {
  test('a repository with edits: ready, head branch, entries and the tracked line counts', async () => {
    gitShell();
    repo = tempRepo();
    repo.write('README.md', 'hello\nworld\nagain\n');
    repo.write('new.txt', 'fresh\n');
    repo.git('branch', 'feature');
    await refreshGitStatus(here, repo.root);
    await vi.waitFor(() => expect(gitState(repo!.root).diffstat).toEqual({ adds: 2, dels: 0 }));
    const state = gitState(repo.root);
    expect(state.phase).toBe('ready');
    expect(state.status?.head.branch).toBe('main');
    expect(state.status?.entries.map((e) => [e.path, e.kind])).toEqual([
      ['new.txt', 'untracked'],
      ['README.md', 'modified'],
    ]);
    expect(state.branches.map((b) => [b.name, b.current]).sort()).toEqual([
      ['feature', false],
      ['main', true],
    ]);
    expect(state.updatedAt).toBeGreaterThan(0);
  });

  test('only untracked files leave no diff statistics and run no numstat', async () => {
    const shell = gitShell();
    repo = tempRepo();
    repo.write('only-new.txt', 'x\n');
    await refreshGitStatus(here, repo.root);
    await settle();
    expect(gitState(repo.root).diffstat).toBeUndefined();
    expect(shell.callsOf('git_exec').map((c) => (c.args.args as string[])[0])).toEqual(['status', 'for-each-ref']);
  });

  test.each([
    ['a folder that is not a repository', 'not_repo', undefined],
    ['git missing on this machine', 'no_git', undefined],
    ['any other git failure', 'error', 'bad object HEAD'],
    ['a rejected call', 'error', 'INTERNAL: broken pipe'],
  ])('%s', async (name, phase, error) => {
    const folder = tempFolder();
    try {
      if (name.startsWith('a folder')) gitShell();
      else if (name.startsWith('git missing'))
        new FakeShell().on('git_exec', () => {
          throw 'UNAVAILABLE: git is not installed or not on PATH';
        });
      else if (name.startsWith('any other'))
        new FakeShell().on('git_exec', () => ({ stdout: '', stderr: 'fatal: bad object HEAD\n', exitCode: 128 }));
      else
        new FakeShell().on('git_exec', () => {
          throw 'INTERNAL: broken pipe';
        });
      await refreshGitStatus(here, folder.root);
      const state = gitState(folder.root);
      expect(state.phase).toBe(phase);
      expect(state.error).toBe(error);
      expect(state.status).toBeUndefined();
    } finally {
      folder.remove();
    }
  });

  test('a second refresh while one runs shares it', async () => {
    let release: () => void = () => undefined;
    const shell = new FakeShell().on(
      'git_exec',
      () => new Promise((resolve) => (release = () => resolve({ stdout: '## main\0', stderr: '', exitCode: 0 }))),
    );
    const first = refreshGitStatus(here, '/r');
    const second = refreshGitStatus(here, '/r');
    expect(second).toBe(first);
    await vi.waitFor(() => expect(shell.callsOf('git_exec')).toHaveLength(1));
    release();
    await vi.waitFor(() => expect(shell.callsOf('git_exec')).toHaveLength(2));
    release();
    await first;
    expect(gitState('/r').phase).toBe('ready');
  });

  test('on a controlled computer git is unavailable and nothing runs', async () => {
    const shell = gitShell();
    await refreshGitStatus(desk, '/somewhere');
    expect(gitState('/somewhere').phase).toBe('unavailable');
    await expect(runGitOperation(desk, '/somewhere', 'fetch', ['fetch'])).rejects.toThrow('NOT_SUPPORTED');
    expect(shell.callsOf('git_exec')).toEqual([]);
  });

  test('a subscribed root follows the active computer: unavailable there, loaded again back here', async () => {
    const shell = gitShell();
    repo = tempRepo();
    const computer = activeComputerSwitch();
    const stop = subscribeGitRoot(computer, repo.root);
    await vi.waitFor(() => expect(gitState(repo!.root).phase).toBe('ready'));
    const before = shell.callsOf('git_exec').length;
    computer.use(desk);
    await vi.waitFor(() => expect(gitState(repo!.root).phase).toBe('unavailable'));
    expect(shell.callsOf('git_exec')).toHaveLength(before);
    computer.use(LOCAL_COMPUTER);
    await vi.waitFor(() => expect(gitState(repo!.root).phase).toBe('ready'));
    stop();
    // Once no view subscribes, a move refreshes nothing.
    computer.use(desk);
    await settle();
    expect(gitState(repo.root).phase).toBe('ready');
  });
});

describe('operations', () => {
  test('a second operation on the same root is refused with BUSY; another root is independent', async () => {
    const pending: Array<() => void> = [];
    new FakeShell().on('git_exec', (args) => {
      const argv = args.args as string[];
      if (argv[0] === 'fetch')
        return new Promise((resolve) => pending.push(() => resolve({ stdout: '', stderr: '', exitCode: 0 })));
      return { stdout: '## main\0', stderr: '', exitCode: 0 };
    });
    const fetch = runGitOperation(here, '/a', 'fetch', ['fetch', '--prune'], { network: true });
    expect(gitState('/a').busy).toBe('fetch');
    await expect(runGitOperation(here, '/a', 'commit', ['commit', '-m', 'x'])).rejects.toThrow(BUSY_ERROR);
    const other = runGitOperation(here, '/b', 'fetch', ['fetch', '--prune'], { network: true });
    await vi.waitFor(() => expect(pending).toHaveLength(2));
    pending.forEach((release) => release());
    await Promise.all([fetch, other]);
    expect(gitState('/a').busy).toBeUndefined();
  });

  test('network operations carry the long time limit; a failure throws git’s text and clears busy', async () => {
    const shell = new FakeShell().on('git_exec', (args) =>
      (args.args as string[])[0] === 'pull'
        ? { stdout: '', stderr: 'fatal: Not possible to fast-forward, aborting.\n', exitCode: 128 }
        : { stdout: '## main\0', stderr: '', exitCode: 0 },
    );
    await expect(runGitOperation(here, '/p', 'pull', ['pull', '--ff-only'], { network: true })).rejects.toThrow(
      'Not possible to fast-forward, aborting.',
    );
    expect(gitState('/p').busy).toBeUndefined();
    expect(shell.callsOf('git_exec')[0]!.args).toEqual({ root: '/p', args: ['pull', '--ff-only'], timeoutMs: 120_000 });
    // Every operation ends with a refresh of the root.
    await vi.waitFor(() => expect(gitState('/p').phase).toBe('ready'));
  });
});

describe('the uncommitted diff of an entry', () => {
  test.each([
    ['a modified file', (r: TempRepo) => r.write('README.md', 'hello\nmore\n'), 'README.md', { adds: 1, dels: 0 }],
    ['an untracked file', (r: TempRepo) => r.write('n.txt', 'a\nb\n'), 'n.txt', { adds: 2, dels: 0 }],
    [
      'a staged new file diffs against an empty text',
      (r: TempRepo) => {
        r.write('s.txt', 'one\n');
        r.git('add', 's.txt');
      },
      's.txt',
      { adds: 1, dels: 0 },
    ],
    [
      'a rename diffs against the HEAD version of its original path',
      (r: TempRepo) => {
        r.git('mv', 'README.md', 'READ.md');
        r.write('READ.md', 'hello\nplus\n');
      },
      'READ.md',
      { adds: 1, dels: 0 },
    ],
    [
      'a deleted file counts every old line',
      (r: TempRepo) => r.git('rm', '-q', 'README.md'),
      'README.md',
      { adds: 0, dels: 1 },
    ],
  ])('%s', async (_name, change, path, counts) => {
    gitShell();
    repo = tempRepo();
    repo.write('README.md', 'hello\n');
    change(repo);
    const entries = parseGitStatus(repo.git('status', '--porcelain=v1', '-z', '-b', '--untracked-files=all')).entries;
    const entry = entries.find((e) => e.path === path)!;
    const state = await uncommittedDiff(here, repo.root, entry);
    expect(state.phase).toBe('ready');
    if (state.phase !== 'ready') return;
    expect({ adds: state.diff.adds, dels: state.diff.dels }).toEqual(counts);
    expect(state.deleted ?? false).toBe(entry.kind === 'deleted');
  });

  test('a file over 256,000 characters is unavailable, too large; binary is unavailable, binary', async () => {
    gitShell();
    repo = tempRepo();
    repo.write('big.txt', 'x'.repeat(256_001));
    repo.write('bin.dat', 'a\0b');
    const big = await uncommittedDiff(here, repo.root, {
      path: 'big.txt',
      index: '?',
      worktree: '?',
      kind: 'untracked',
    });
    // The HEAD side is checked as well.
    repo.git('add', 'big.txt');
    repo.git('commit', '-q', '-m', 'big');
    repo.write('big.txt', 'small\n');
    const committedBig = await uncommittedDiff(here, repo.root, {
      path: 'big.txt',
      index: ' ',
      worktree: 'M',
      kind: 'modified',
    });
    const binary = await uncommittedDiff(here, repo.root, {
      path: 'bin.dat',
      index: '?',
      worktree: '?',
      kind: 'untracked',
    });
    expect(big).toEqual({ phase: 'unavailable', reason: 'too_large' });
    expect(committedBig).toEqual({ phase: 'unavailable', reason: 'too_large' });
    expect(binary).toEqual({ phase: 'unavailable', reason: 'binary' });
  });

  test('a failure answers no_baseline, and the outcome stays cached', async () => {
    const shell = new FakeShell().on('git_exec', () => {
      throw 'INTERNAL: gone';
    });
    const entry = { path: 'a.txt', index: ' ', worktree: 'M', kind: 'modified' as const };
    expect(await uncommittedDiff(here, '/r', entry)).toEqual({ phase: 'unavailable', reason: 'no_baseline' });
    expect(await uncommittedDiff(here, '/r', entry)).toEqual({ phase: 'unavailable', reason: 'no_baseline' });
    expect(shell.callsOf('git_exec')).toHaveLength(1);
  });
});

describe('small helpers', () => {
  test.each([
    ['', 0],
    ['a', 1],
    ['a\n', 1],
    ['a\nb', 2],
    ['\n', 1],
  ])('lineCount(%j) = %i', (text, count) => expect(lineCount(text)).toBe(count));

  test('numstat sums skip binary markers and short lines', () => {
    expect(sumNumstat('3\t1\ta.ts\n-\t-\timg.png\nnoise\n10\t0\tb.ts\n')).toEqual({ adds: 13, dels: 1 });
  });

  test.each([
    ['## main...origin/main [ahead 2, behind 1]', 'origin/main ↑2 ↓1', ['push']],
    ['## main...origin/main [gone]', 'origin/main gone', ['push', '-u', 'origin', 'main']],
    ['## topic', '', ['push', '-u', 'origin', 'topic']],
    ['## HEAD (no branch)', '', ['push']],
  ])('%s: upstream %j, push %j', (header, label, args) => {
    const status = parseGitStatus(`${header}\0`);
    expect(upstreamLabel(status)).toBe(label);
    expect(pushArgs(status)).toEqual(args);
  });
});
