import { describe, expect, test } from 'vitest';
import { matchWorkspace, normalizeRoots, type WorkspaceView } from './workspaceMatch';

const workspaces: WorkspaceView[] = [
  { id: 'home-proj', roots: ['/home/u/proj'] },
  { id: 'pair', roots: ['/home/u/proj', '/home/u/lib'] },
  { id: 'work', roots: ['/home/u/work'] },
  { id: 'work-deep', roots: ['/home/u/work/client'] },
];

describe('workspace choice for an imported session', () => {
  test('roots are normalised, deduplicated and nested ones dropped', () => {
    expect(normalizeRoots([' /a/b/ ', '/a/b', '/A/b', 'C:\\x\\', 'c:/x', ''])).toEqual(['/a/b', '/A/b', 'C:/x']);
  });

  test.each([
    ['exact', ['/home/u/proj'], ['/home/u/proj'], true, { kind: 'exact', workspaceId: 'home-proj' }],
    ['superset', ['/home/u/lib'], ['/home/u/lib'], true, { kind: 'superset', workspaceId: 'pair' }],
    [
      'nested roots count once',
      ['/home/u/proj', '/home/u/proj/src'],
      ['/home/u/proj'],
      true,
      { kind: 'exact', workspaceId: 'home-proj' },
    ],
    [
      'only the existing roots are matched',
      ['/home/u/proj', '/gone'],
      ['/home/u/proj'],
      true,
      { kind: 'exact', workspaceId: 'home-proj' },
    ],
    [
      'create for existing roots',
      ['/home/u/new', '/gone'],
      ['/home/u/new'],
      true,
      { kind: 'create', roots: ['/home/u/new'] },
    ],
    [
      'ancestor when creating is off',
      ['/home/u/work/client/app'],
      ['/home/u/work/client/app'],
      false,
      { kind: 'ancestor', workspaceId: 'work-deep' },
    ],
    ['none when nothing exists here', ['/srv/remote'], [], true, { kind: 'none' }],
    ['none when off and nothing contains it', ['/opt/tools/x'], ['/opt/tools/x'], false, { kind: 'none' }],
    [
      'case matters on POSIX paths',
      ['/home/u/Proj'],
      ['/home/u/Proj'],
      true,
      { kind: 'create', roots: ['/home/u/Proj'] },
    ],
    ['no roots', [], [], true, { kind: 'none' }],
  ])('%s', (_name, roots, existing, create, verdict) => {
    expect(matchWorkspace(roots, workspaces, new Set(existing), create)).toEqual(verdict);
  });

  test('the fewest roots win, then a workspace led by the first root', () => {
    const views: WorkspaceView[] = [
      { id: 'big', roots: ['/x/a', '/x/b', '/x/c'] },
      { id: 'b-first', roots: ['/x/b', '/x/a'] },
      { id: 'a-first', roots: ['/x/a', '/x/b'] },
    ];
    expect(matchWorkspace(['/x/a'], views, new Set(['/x/a']), true)).toEqual({
      kind: 'superset',
      workspaceId: 'a-first',
    });
  });

  test('the home folder, "/" and system trees never become a new workspace', () => {
    for (const root of ['/home/u', '/', '/tmp', '/etc/nginx']) {
      expect(matchWorkspace([root], [], new Set([root]), true)).toEqual({ kind: 'none' });
    }
    // A workspace that already covers such a folder still takes the session.
    expect(matchWorkspace(['/etc/nginx'], [{ id: 'etc', roots: ['/etc'] }], new Set(['/etc/nginx']), true)).toEqual({
      kind: 'ancestor',
      workspaceId: 'etc',
    });
    expect(matchWorkspace(['/home/u', '/home/u/site'], [], new Set(['/home/u', '/home/u/site']), true)).toEqual({
      kind: 'none',
    });
  });
});
