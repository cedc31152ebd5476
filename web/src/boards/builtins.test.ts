import type { BoardHost, LoadedBoard } from './host';
import { changesSourceValue, gitSourceValue, sessionsSourceValue, type SessionRowLike } from './builtins';

// Recorded `git status --porcelain=v1 -z -b` answers, shaped into the sources' values.
function hostAnswering(answer: { stdout: string; stderr?: string; exitCode?: number }) {
  const calls: unknown[] = [];
  const host = {
    deps: {
      native: async (command: string, args: unknown) => {
        calls.push([command, args]);
        return { stderr: '', exitCode: 0, ...answer };
      },
    },
  } as unknown as BoardHost;
  return { host, calls };
}
const board = { root: '/w/repo' } as LoadedBoard;

describe('git builtin values from recorded status output', () => {
  it('detached head with a conflict, a deletion and a type change', async () => {
    const { host, calls } = hostAnswering({
      stdout: '## HEAD (no branch)\0UU both.txt\0 D gone.txt\0T  link\0?? new.txt\0',
    });
    expect(await gitSourceValue(host, board)).toMatchObject({ branch: 'HEAD', changed: 3, untracked: 1 });
    expect(calls[0]).toEqual([
      'git_exec',
      { root: '/w/repo', args: ['status', '--porcelain=v1', '-z', '-b'], timeoutMs: 10_000 },
    ]);
    expect(await changesSourceValue(host, board)).toEqual([
      { title: 'both.txt', detail: 'Conflict', tone: 'bad', file: 'both.txt' },
      { title: 'gone.txt', detail: 'Deleted', tone: 'warn', file: 'gone.txt' },
      { title: 'link', detail: 'Type changed', file: 'link' },
      { title: 'new.txt', detail: 'Untracked', file: 'new.txt' },
    ]);
  });

  it('fails with the last line of stderr, or "not a git repository"', async () => {
    await expect(
      gitSourceValue(
        hostAnswering({ stdout: '', stderr: 'warning: x\nfatal: bad object HEAD\n', exitCode: 128 }).host,
        board,
      ),
    ).rejects.toThrow('fatal: bad object HEAD');
    await expect(gitSourceValue(hostAnswering({ stdout: '', exitCode: 128 }).host, board)).rejects.toThrow(
      'not a git repository',
    );
  });
});

describe('sessions builtin', () => {
  const row = (id: string, updatedAt: number, extra: Partial<SessionRowLike> = {}): SessionRowLike => ({
    id,
    title: `T ${id}`,
    status: 'active',
    lastRunStatus: 'done',
    workspaceId: 'w1',
    updatedAt,
    ...extra,
  });

  it('keeps the twelve newest active conversations of the workspace with their run state', () => {
    const rows = [
      row('old', 1),
      row('failed', 50, { lastRunStatus: 'failed' }),
      row('cut', 40, { lastRunStatus: 'interrupted' }),
      row('live', 30),
      row('archived', 99, { status: 'archived' }),
      row('elsewhere', 98, { workspaceId: 'w2' }),
      ...Array.from({ length: 10 }, (_, i) => row(`n${i}`, 10 + i)),
    ];
    const value = sessionsSourceValue(rows, 'w1', (id) => id === 'live');
    expect(value.map((v) => v.id)).toEqual([
      'failed',
      'cut',
      'live',
      ...Array.from({ length: 9 }, (_, i) => `n${9 - i}`),
    ]);
    expect(value.slice(0, 3).map((v) => [v.state, v.status])).toEqual([
      ['bad', 'failed'],
      ['warn', 'interrupted'],
      ['running', 'done'],
    ]);
    expect(value[0]).toEqual({
      id: 'failed',
      title: 'T failed',
      name: 'T failed',
      state: 'bad',
      status: 'failed',
      at: 50,
      updatedAt: 50,
    });
  });
});
