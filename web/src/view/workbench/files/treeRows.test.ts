import { describe, expect, it } from 'vitest';
import { codeFence } from './FilePreview';
import { firstCrumb } from './FilePane';
import { treeEntries, treeRows, type TreeEntry } from './treeRows';

const dir = (path: string): TreeEntry => ({ path, name: path.split('/').pop()!, isDir: true });
const file = (path: string): TreeEntry => ({ path, name: path.split('/').pop()!, isDir: false });

describe('tree rows', () => {
  const loaded = {
    '': [
      file('b.txt'),
      file('file10.txt'),
      dir('src'),
      file('file2.txt'),
      dir('node_modules'),
      file('.DS_Store'),
      dir('.git'),
      file('A.md'),
    ],
    src: [file('src/z.ts'), dir('src/lib')],
    'src/lib': [file('src/lib/x.ts')],
  };

  it('lists folders first, names in natural order, hidden folders dropped, expanded folders nested', () => {
    const rows = treeRows(loaded, ['src', 'src/lib'], false);
    expect(rows.map((r) => [r.path, r.depth])).toEqual([
      ['src', 0],
      ['src/lib', 1],
      ['src/lib/x.ts', 2],
      ['src/z.ts', 1],
      ['A.md', 0],
      ['b.txt', 0],
      ['file2.txt', 0],
      ['file10.txt', 0],
    ]);
    expect(rows[0]!.expanded).toBe(true);
  });

  it('shows hidden folders on request, and a collapsed folder hides its listing', () => {
    const rows = treeRows(loaded, [], true).map((r) => r.path);
    expect(rows.slice(0, 3)).toEqual(['.git', 'node_modules', 'src']);
    expect(rows).toContain('.DS_Store');
    expect(rows).not.toContain('src/z.ts');
  });

  it('reads a listing answer into workspace-relative entries, skipping malformed ones', () => {
    expect(treeEntries('src', [{ name: 'a', isDir: true }, { name: 'b.ts', isDir: false }, { nope: 1 }, null])).toEqual(
      [dir('src/a'), file('src/b.ts')],
    );
    expect(treeEntries('', [{ name: 'x' }])).toEqual([file('x')]);
    expect(treeEntries('', 'not a list')).toEqual([]);
  });
});

describe('viewer helpers', () => {
  it.each([
    ['plain', '```'],
    ['has ``` inside', '````'],
    ['has ````` inside and `one`', '``````'],
  ])('the fence for %j is %s', (text, fence) => {
    expect(codeFence(text)).toBe(fence);
  });

  it.each([
    ['no workspace', null, '/w', 'a.ts', null],
    ['an absolute path outside', { id: '1', name: 'Proj', roots: [{ path: '/w' }] }, '/w', '/etc/hosts', null],
    ['one root: the workspace name', { id: '1', name: 'Proj', roots: [{ path: '/w' }] }, '/w', 'a.ts', 'Proj'],
    [
      'several roots: the holding root label',
      { id: '1', name: 'Proj', roots: [{ path: '/w' }, { path: '/x/', name: 'Lib' }] },
      '/x',
      'a.ts',
      'Lib',
    ],
    [
      'several roots, unknown root: its base name',
      { id: '1', roots: [{ path: '/w' }, { path: '/x' }] },
      '/y/z',
      'a',
      'z',
    ],
  ])('first crumb with %s', (_, workspace, workspacePath, path, expected) => {
    expect(firstCrumb(workspace, workspacePath, path)).toBe(expected);
  });
});
