import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { GIT_BRANCH_FORMAT, GIT_STATUS_ARGS, isValidBranchName, parseGitBranches, parseGitStatus } from './gitStatus';

describe('parseGitStatus', () => {
  it.each([
    ['', { branch: '' }],
    ['## main', { branch: 'main' }],
    ['## main...origin/main [ahead 2, behind 3]', { branch: 'main', upstream: 'origin/main', ahead: 2, behind: 3 }],
    ['## feature/x...origin/feature/x [gone]', { branch: 'feature/x', upstream: 'origin/feature/x', gone: true }],
    ['## HEAD (no branch)', { branch: '', detached: true }],
    ['## No commits yet on trunk', { branch: 'trunk', noCommits: true }],
    ['## Initial commit on master', { branch: 'master', noCommits: true }],
  ])('reads the head %j', (record, expected) => {
    const { head } = parseGitStatus(record ? `${record}\0` : '');
    expect(head).toMatchObject({
      upstream: '',
      ahead: 0,
      behind: 0,
      gone: false,
      noCommits: false,
      detached: false,
      ...expected,
    });
  });

  it('classifies entries, consumes rename origins and sorts by path', () => {
    const records = [
      '## main',
      '?? z.txt',
      'UU both.c',
      'R  new.ts',
      'old.ts',
      ' D gone.md',
      'D  staged-del.md',
      'A  added.ts',
      'AM added-mod.ts',
      'T  link',
      ' M mod.ts',
      'MM mixed.ts',
      'x',
    ];
    const { entries } = parseGitStatus(records.join('\0') + '\0');
    expect(entries.map((e) => [e.path, e.kind, e.origPath ?? ''])).toEqual([
      ['added-mod.ts', 'added', ''],
      ['added.ts', 'added', ''],
      ['both.c', 'conflict', ''],
      ['gone.md', 'deleted', ''],
      ['link', 'typechange', ''],
      ['mixed.ts', 'modified', ''],
      ['mod.ts', 'modified', ''],
      ['new.ts', 'renamed', 'old.ts'],
      ['staged-del.md', 'deleted', ''],
      ['z.txt', 'untracked', ''],
    ]);
    expect(entries.find((e) => e.path === 'mixed.ts')).toMatchObject({ index: 'M', worktree: 'M' });
  });

  it('reads what a real git prints for a rename, a path with spaces and an ahead branch', () => {
    const dir = mkdtempSync(join(tmpdir(), 'qv-gitstatus-'));
    const git = (...args: string[]) =>
      execFileSync('git', ['-C', dir, '-c', 'user.name=T', '-c', 'user.email=t@example.invalid', ...args], {
        encoding: 'utf8',
      });
    try {
      execFileSync('git', ['init', '-q', '--bare', join(dir, 'remote.git')]);
      git('init', '-q', '-b', 'main', join(dir, 'work'));
      const work = join(dir, 'work');
      const wgit = (...args: string[]) =>
        execFileSync('git', ['-C', work, '-c', 'user.name=T', '-c', 'user.email=t@example.invalid', ...args], {
          encoding: 'utf8',
        });
      writeFileSync(join(work, 'a.txt'), 'a\n');
      wgit('add', '.');
      wgit('commit', '-qm', 'one');
      wgit('remote', 'add', 'origin', join(dir, 'remote.git'));
      wgit('push', '-q', '-u', 'origin', 'main');
      for (const n of ['two', 'three']) {
        writeFileSync(join(work, `${n}.txt`), n);
        wgit('add', '.');
        wgit('commit', '-qm', n);
      }
      wgit('mv', 'a.txt', 'b c.txt');
      writeFileSync(join(work, 'new file.md'), 'x');
      const status = parseGitStatus(wgit(...GIT_STATUS_ARGS));
      expect(status.head).toMatchObject({ branch: 'main', upstream: 'origin/main', ahead: 2, behind: 0 });
      expect(status.entries).toEqual([
        { path: 'b c.txt', origPath: 'a.txt', index: 'R', worktree: ' ', kind: 'renamed' },
        { path: 'new file.md', index: '?', worktree: '?', kind: 'untracked' },
      ]);
      const branches = parseGitBranches(wgit('for-each-ref', `--format=${GIT_BRANCH_FORMAT}`, 'refs/heads'));
      expect(branches).toHaveLength(1);
      expect(branches[0]).toMatchObject({ name: 'main', current: true, upstream: 'origin/main' });
      expect(branches[0]!.committedAt).toBeGreaterThan(1_600_000_000);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});

describe('parseGitBranches', () => {
  it('skips empty lines and reads the current mark, upstream and date', () => {
    expect(parseGitBranches('main\0*\0origin/main\x001700000000\n\nfeature\0 \0\0\n')).toEqual([
      { name: 'main', current: true, upstream: 'origin/main', committedAt: 1700000000 },
      { name: 'feature', current: false, upstream: '', committedAt: 0 },
    ]);
  });
});

describe('isValidBranchName', () => {
  it.each([
    ['feature/login', true],
    ['fix-42', true],
    ['v1.2', true],
    ['', false],
    ['   ', false],
    ['x'.repeat(200), true],
    ['x'.repeat(201), false],
    ['-x', false],
    ['/x', false],
    ['x/', false],
    ['x.', false],
    ['x.lock', false],
    ['@', false],
    ['a..b', false],
    ['a@{b', false],
    ['a//b', false],
    ['a b', false],
    ['a\tb', false],
    ['a\u0001b', false],
    ...['~', '^', ':', '?', '*', '[', '\\'].map((c) => [`a${c}b`, false] as [string, boolean]),
  ])('%j → %s', (name, ok) => {
    expect(isValidBranchName(name)).toBe(ok);
  });
});
