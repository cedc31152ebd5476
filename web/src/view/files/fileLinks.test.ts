import { LOCAL_COMPUTER } from '../../core/computer/activeComputer';
import { gitErrorText, gitExec } from './git';
import {
  FILE_LINK_PREFIX,
  markFileLinks,
  normalizeLinkHref,
  parseFileLink,
  pathInsideRoot,
  tildeHomePath,
} from './fileLinks';
import { fileMentionToken, classifyFileTarget } from './FileLinkCard';
import { filesStore, openFileKey } from './filesStore';

describe('file links', () => {
  test.each([
    ['src/app.ts#L10-L20', { path: 'src/app.ts', line: 10 }],
    ['src/app.ts:42:7', { path: 'src/app.ts', line: 42 }],
    ['C:/work/app.ts', { path: 'C:/work/app.ts' }],
    ['./README.md', { path: 'README.md' }],
    ['src/', null],
    ['https://example.org/a.ts', null],
    [`${FILE_LINK_PREFIX}${encodeURIComponent('src/a b.ts')}`, { path: 'src/a b.ts' }],
    ['Makefile', null],
    ['file:///home/u/x.txt', { path: '/home/u/x.txt' }],
    ['example.com/page', null],
  ])('parseFileLink(%s)', (href, expected) => {
    expect(parseFileLink(href)).toEqual(expected);
  });

  test('marking leaves code alone and gives bare domains a scheme', () => {
    const text = 'see [a](src/a.ts) and [b](example.com/x) and `[c](src/c.ts)`\n```\n[d](src/d.ts)\n```';
    expect(markFileLinks(text)).toBe(
      `see [a](${FILE_LINK_PREFIX}src%2Fa.ts) and [b](https://example.com/x) and \`[c](src/c.ts)\`\n\`\`\`\n[d](src/d.ts)\n\`\`\``,
    );
  });

  test('hrefs and paths', () => {
    expect(normalizeLinkHref('mailto:a@b.c')).toBe('mailto:a@b.c');
    expect(normalizeLinkHref('example.com/')).toBe('https://example.com/');
    expect(pathInsideRoot('/w/root', '/w/root/src/a.ts')).toBe('src/a.ts');
    expect(pathInsideRoot('/w/root', '/w/other/a.ts')).toBeNull();
    expect(pathInsideRoot('/w/root', '/w/root')).toBeNull();
    expect(tildeHomePath('/home/ann/p/x.ts')).toBe('~/p/x.ts');
    expect(classifyFileTarget('/w', 'dist/app.zip')).toEqual({ kind: 'system', absPath: '/w/dist/app.zip' });
    expect(classifyFileTarget('/w', '/elsewhere/a.ts')).toEqual({
      kind: 'viewer',
      path: '/elsewhere/a.ts',
      inWorkspace: false,
    });
    expect(fileMentionToken('src/a.ts', { from: 3, to: 3 })).toBe('@src/a.ts:L3');
    expect(fileMentionToken('my dir/a.ts', { from: 3, to: 9 })).toBe('@"my dir/a.ts":L3-L9');
    expect(fileMentionToken('a"b')).toBeNull();
  });
});

describe('filesStore', () => {
  const key = (path: string) => openFileKey({ workspacePath: '/w', path });
  beforeEach(() => filesStore.getState().closeAllFiles());

  test('reopening an open file with a line switches it to the source view', () => {
    const s = filesStore.getState();
    s.openFile({ workspacePath: '/w', path: 'a.md', view: 'preview' });
    s.openFile({ workspacePath: '/w', path: 'a.md', line: 4 });
    expect(filesStore.getState().open).toEqual([{ workspacePath: '/w', path: 'a.md', line: 4, view: 'source' }]);
    expect(filesStore.getState()).toMatchObject({ activeKey: key('a.md'), viewerOpen: true, selected: 'a.md' });
  });

  test('closing the active middle tab activates the one that moved into its place; the last hides the viewer', () => {
    const s = filesStore.getState();
    for (const p of ['a', 'b', 'c']) s.openFile({ workspacePath: '/w', path: p });
    s.setActive(key('b'));
    s.closeFile(key('b'));
    expect(filesStore.getState().activeKey).toBe(key('c'));
    s.closeFile(key('a'));
    s.closeFile(key('c'));
    expect(filesStore.getState()).toMatchObject({ activeKey: '', viewerOpen: false, open: [] });
  });

  test('revealing a path expands its ancestors once', () => {
    const s = filesStore.getState();
    s.revealPath('/r', 'x/y/z.ts');
    s.revealPath('/r', 'x/y/z.ts');
    expect(filesStore.getState().expanded['/r']).toEqual(['x', 'x/y']);
  });
});

describe('gitErrorText', () => {
  test.each([
    [
      { stdout: '', stderr: 'fatal: not a git repository (or any parent)\n', exitCode: 128 },
      'not a git repository (or any parent)',
    ],
    [{ stdout: '', stderr: '', exitCode: 128 }, 'git exited with code 128'],
    [{ stdout: '', stderr: 'error: a\nerror: b\nhint: c\nhint: d\nfatal: e\n', exitCode: 1 }, 'c · d · e'],
  ])('%j', (result, expected) => {
    expect(gitErrorText(result)).toBe(expected);
  });
  test('git refuses to run without the desktop app', async () => {
    await expect(gitExec(LOCAL_COMPUTER, '/w', ['status'])).rejects.toThrow(
      'NOT_SUPPORTED: git operations require the desktop app running locally',
    );
  });
});

describe('roots of a multi-root workspace', () => {
  test('hints come from the newest tool calls, deepest root first', async () => {
    const { guessRootHints, orderRootsByHints, pinDeepestRoot, joinRootPath } = await import('./roots');
    const roots = ['/w/a', '/w/b', '/w/b/inner'];
    const calls = [{ args: { path: '/w/a/x.ts' } }, { args: { command: 'cd /w/b/inner/src && make' } }];
    expect(guessRootHints(calls, roots)).toEqual(['/w/b/inner', '/w/a']);
    expect(guessRootHints(calls, ['/w/a'])).toEqual([]);
    expect(orderRootsByHints(roots, ['/w/b'])).toEqual(['/w/b', '/w/a', '/w/b/inner']);
    // An absolute link inside root B is pinned to B without probing.
    expect(pinDeepestRoot({ workspacePath: '/w/a', path: '/w/b/inner/k.ts', roots })).toMatchObject({
      workspacePath: '/w/b/inner',
      path: 'k.ts',
    });
    expect(joinRootPath('C:\\w', './src//a.ts')).toBe('C:\\w\\src\\a.ts');
  });
});
