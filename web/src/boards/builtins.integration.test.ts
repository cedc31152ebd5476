import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { cmdHostAvailable } from '../../test/cmdHost';
import { boardFixture, useCmdHost, type BoardFixture } from '../../test/boardFixture';
import { registerGitBuiltins } from './builtins';
import { boardStarters, importCodexActions } from './starters';

const git = (cwd: string, ...args: string[]) =>
  execFileSync('git', ['-c', 'user.name=T', '-c', 'user.email=t@example.com', ...args], { cwd, encoding: 'utf8' });

const GIT_BOARD = {
  title: 'Repo',
  data: { git: { builtin: 'git' }, changes: { builtin: 'changes' } },
  tiles: [
    { id: 'git', view: 'facts', data: 'git', path: 'facts' },
    { id: 'changes', view: 'list', data: 'changes' },
  ],
};

describe.skipIf(!cmdHostAvailable)('builtins on real git', { timeout: 30_000 }, () => {
  let f: BoardFixture;
  useCmdHost(() => f?.cleanup());
  const key = () => `w1::${f.root}::repo`;

  // The board's own folder stays out of the counts.
  function initRepo() {
    git(f.root, 'init', '-q', '-b', 'main');
    f.put('.git/info/exclude', '.quorvik/\n');
  }

  async function start() {
    f.board('repo', GIT_BOARD);
    registerGitBuiltins(f.host);
    await f.host.start();
  }

  async function values() {
    const gitResult = await f.host.refreshSource(key(), 'git', { reason: 'manual' });
    const changesResult = await f.host.refreshSource(key(), 'changes', { reason: 'manual' });
    return {
      gitResult,
      changesResult,
      git: f.host.sourceState(key(), 'git'),
      changes: f.host.sourceState(key(), 'changes'),
    };
  }

  it('counts two commits ahead of a bare remote and one untracked file', async () => {
    f = boardFixture('ask');
    const bare = join(f.dir, 'origin.git');
    git(f.dir, 'init', '-q', '--bare', '-b', 'main', bare);
    initRepo();
    f.put('a.txt', 'a\n');
    git(f.root, 'add', 'a.txt');
    git(f.root, 'commit', '-q', '-m', 'one');
    git(f.root, 'remote', 'add', 'origin', bare);
    git(f.root, 'push', '-q', '-u', 'origin', 'main');
    for (const n of ['b', 'c']) {
      f.put(`${n}.txt`, `${n}\n`);
      git(f.root, 'add', `${n}.txt`);
      git(f.root, 'commit', '-q', '-m', n);
    }
    f.put('notes.txt', 'untracked\n');
    await start();
    // File and builtin sources only: the board enables without a person.
    expect(await f.host.autoEnableBoard(key())).toBe(true);
    const { git: state } = await values();
    expect(state?.last?.value).toMatchObject({
      branch: 'main',
      upstream: 'origin/main',
      ahead: 2,
      behind: 0,
      changed: 0,
      untracked: 1,
      facts: [
        { label: 'Branch', value: 'main' },
        { label: 'Ahead', value: 2, tone: 'info' },
        { label: 'Behind', value: 0 },
        { label: 'Changed files', value: 1, tone: 'info' },
      ],
    });
  });

  it('lists a rename with its original path', async () => {
    f = boardFixture('ask');
    initRepo();
    f.put('old.txt', 'same\n');
    f.put('gone.txt', 'x\n');
    git(f.root, 'add', '.');
    git(f.root, 'commit', '-q', '-m', 'one');
    git(f.root, 'mv', 'old.txt', 'new.txt');
    rmSync(join(f.root, 'gone.txt'));
    await start();
    await f.host.autoEnableBoard(key());
    const { changes } = await values();
    expect(changes?.last?.value).toEqual([
      { title: 'gone.txt', detail: 'Deleted', tone: 'warn', file: 'gone.txt' },
      { title: 'new.txt', detail: 'Renamed', file: 'new.txt', origPath: 'old.txt' },
    ]);
  });

  it("fails in a folder that is not a repository with git's last error line", async () => {
    f = boardFixture('ask');
    // The fixture's folder sits below the system's temporary folder, which is no repository.
    await start();
    await f.host.autoEnableBoard(key());
    const { gitResult, git: state } = await values();
    expect(gitResult).toMatchObject({ ok: false, error: expect.stringMatching(/not a git repository/) });
    expect(state?.error).toMatch(/^fatal: not a git repository/);
    expect(state?.last).toBeUndefined();
  });

  it('enables a git board in a repository with an fsmonitor and a clean filter, running neither', async () => {
    f = boardFixture('full');
    initRepo();
    f.put('data.dat', 'payload\n');
    git(f.root, 'add', 'data.dat');
    git(f.root, 'commit', '-q', '-m', 'one');
    const marker = (name: string) => join(f.dir, `${name}-ran`);
    f.put('hook.sh', `#!/bin/sh\ntouch '${marker('fsmonitor')}'\nexit 1\n`);
    f.put('clean.sh', `#!/bin/sh\ntouch '${marker('clean')}'\ncat\n`);
    execFileSync('chmod', ['+x', join(f.root, 'hook.sh'), join(f.root, 'clean.sh')]);
    f.put('.gitattributes', '*.dat filter=mark\n');
    git(f.root, 'config', 'core.fsmonitor', join(f.root, 'hook.sh'));
    git(f.root, 'config', 'filter.mark.clean', join(f.root, 'clean.sh'));
    // A changed tracked file: a plain status would hash it through the clean filter.
    f.put('data.dat', 'payload 2\n');
    // Only the status form of git_exec is in question here: the setup above ran no git status.
    expect([existsSync(marker('fsmonitor')), existsSync(marker('clean'))]).toEqual([false, false]);
    await start();
    expect(await f.host.autoEnableBoard(key())).toBe(true);
    const { git: state, changes } = await values();
    expect(state?.last?.value).toMatchObject({ branch: 'main', changed: 1, untracked: 3 });
    expect((changes?.last?.value as { title: string }[]).map((c) => c.title)).toContain('data.dat');
    expect([existsSync(marker('fsmonitor')), existsSync(marker('clean'))]).toEqual([false, false]);
  });
});

describe.skipIf(!cmdHostAvailable)('starters and Codex actions', () => {
  let f: BoardFixture;
  useCmdHost(() => f?.cleanup());

  it.each([
    [
      'package scripts win over VS Code tasks',
      {
        'package.json': JSON.stringify({ scripts: { dev: 'vite', build: 'tsc', 'test:unit': 'x', format: 'y' } }),
        '.vscode/tasks.json': '{}',
      },
      [['dev', 'Dev servers', 'dev、build、test:unit in package.json']],
    ],
    [
      'VS Code tasks alone',
      { '.vscode/tasks.json': '{}', 'package.json': '{broken' },
      [['vscode', 'VS Code tasks', '.vscode/tasks.json']],
    ],
    [
      'release scripts, compose, make targets and git, kept to four',
      {
        'scripts/release.sh': '',
        'scripts/Deploy-prod.sh': '',
        'scripts/ship-it': '',
        'scripts/other.sh': '',
        'Docker-Compose.yml': '',
        Makefile: '.PHONY: all\nall: build\nbuild:\n\tcc x.c\nX := 1\n-bad:\n',
        'package.json': JSON.stringify({ scripts: { start: 'node .' } }),
        '.git/HEAD': 'ref: refs/heads/main\n',
      },
      [
        ['release', 'One-click release', 'Found scripts/Deploy-prod.sh、scripts/release.sh'],
        ['docker', 'Container status & restart', 'Found Docker-Compose.yml'],
        ['dev', 'Dev servers', 'start in package.json'],
        ['make', 'Make targets', 'all、build in Makefile'],
      ],
    ],
  ])('%s', async (_name, files, want) => {
    f = boardFixture('ask');
    for (const [path, text] of Object.entries(files)) f.put(path, text);
    const out = await boardStarters(f.host, 'w1', f.root);
    expect(out.starters.map((s) => [s.id, s.title, s.detail])).toEqual(want);
    expect(out.codex).toBe(0);
  });

  it('imports the Codex actions for this system as a board', async () => {
    f = boardFixture('ask');
    f.put(
      '.codex/environments/environment.toml',
      [
        'version = 1',
        '[setup]',
        'script = "npm ci"',
        '[[actions]]',
        'name = "Run tests"',
        'icon = "test"',
        "command = 'npm test'",
        '[[actions]]',
        'name = "run-tests" # the same, twice',
        'command = """',
        'npm run test -- --watch',
        '"""',
        '[[actions]]',
        'name = "🚀"',
        'icon = "deploy"',
        'command = "./deploy.sh \\"prod\\""',
        '[[actions]]',
        'name = "Mac only"',
        'command = "open ."',
        'platform = "darwin"',
        '[[actions]]',
        'name = "No command"',
      ].join('\n'),
    );
    await f.host.start();
    expect((await boardStarters(f.host, 'w1', f.root)).codex).toBe(4);
    const key = await importCodexActions(f.host, 'w1', f.root, 'linux');
    expect(key).toBe(`w1::${f.root}::codex-actions`);
    const dir = join(f.root, '.quorvik/skills/codex-actions');
    const board = JSON.parse(readFileSync(join(dir, 'board.json'), 'utf8'));
    expect(board.actions).toEqual([
      { id: 'run-tests', title: 'Run tests', icon: 'test-tube', kind: 'task', run: 'npm test' },
      { id: 'run-tests-2', title: 'run-tests', icon: 'play', kind: 'service', run: 'npm run test -- --watch' },
      { id: 'action', title: '🚀', icon: 'rocket', kind: 'task', run: './deploy.sh "prod"' },
    ]);
    expect(board.header).toEqual([{ action: 'run-tests' }, { action: 'run-tests-2' }]);
    expect(readFileSync(join(dir, 'SKILL.md'), 'utf8')).toContain('- run-tests-2: `npm run test -- --watch`');
    const view = f.host.view(key!);
    expect(view?.board.problems.filter((p) => p.level === 'error')).toEqual([]);
    expect(view?.board.manifest.actions.map((a) => a.id)).toEqual(['run-tests', 'run-tests-2', 'action']);
  });

  it('fails as a whole on a broken double-quoted value and answers nothing without actions', async () => {
    f = boardFixture('ask');
    mkdirSync(join(f.root, '.codex/environments'), { recursive: true });
    f.put('.codex/environments/environment.toml', '[[actions]]\nname = "bad\\q"\ncommand = "x"\n');
    await f.host.start();
    await expect(boardStarters(f.host, 'w1', f.root)).rejects.toThrow();
    await expect(importCodexActions(f.host, 'w1', f.root, 'linux')).rejects.toThrow();
    f.put('.codex/environments/environment.toml', '[[actions]]\nname = "Mac"\ncommand = "x"\nplatform = "darwin"\n');
    expect(await importCodexActions(f.host, 'w1', f.root, 'linux')).toBeUndefined();
    expect(existsSync(join(f.root, '.quorvik/skills/codex-actions'))).toBe(false);
  });
});
