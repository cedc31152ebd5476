import { collapseDotDot, isSameOrInside, normalizePathKey, relativeToRoot, unsafeWorkspaceRootCode } from './paths';
import { resolveReadPath, resolveWorkspacePath, resolveWritePath } from './resolve';

describe('workspace path rules on Linux and Windows', () => {
  test.each([
    ['C:\\Work', 'c:/work/src', true],
    ['C:/work', 'C:/workshop', false],
    ['/home/u/proj', '/home/u/proj/src/a.ts', true],
    ['/home/u/proj', '/home/u/proj', true],
    ['/home/u/proj', '/home/u/proj-evil', false],
    ['/home/u/proj', '/home/u/proj-evil/x', false],
    ['/home/u/proj', '/home/u/Proj/src', false],
    ['/home/u/proj/', '/home/u/proj/a', true],
    ['/', '/etc', true],
    ['/home/u/proj', 'C:/home/u/proj/x', false],
  ])('isSameOrInside(%s, %s) is %s', (parent, child, expected) => {
    expect(isSameOrInside(parent, child)).toBe(expected);
  });

  test.each([
    ['C:\\Users\\me', 'homeDir'],
    ['C:\\Users\\me\\proj', undefined],
    ['D:\\', 'driveRoot'],
    ['C:\\Program Files\\x', 'systemDir'],
    ['/tmp', 'systemDir'],
    ['/srv', 'tooShallow'],
    ['proj', 'notAbsolute'],
    ['/home/u/../x', 'dotDot'],
    ['/home/u', 'homeDir'],
    ['/home/u/', 'homeDir'],
    ['/home/u/proj', undefined],
    ['/tmp/x', undefined],
    ['/var/www', undefined],
    ['/opt/tools', undefined],
    ['/root/proj', undefined],
    ['/etc/nginx', 'systemDir'],
    ['/usr/local/src', 'systemDir'],
    ['/lib64/x', 'systemDir'],
    ['/proc/1', 'systemDir'],
    ['/dev/shm', 'systemDir'],
    ['/etcetera/proj', undefined],
  ])('unsafeWorkspaceRootCode(%s) is %s', (path, code) => {
    expect(unsafeWorkspaceRootCode(path)?.code).toBe(code);
  });

  test.each([
    ['C:\\w', '..\\x', 'C:\\x'],
    ['/w', '../../x', null],
    ['/w', 'x', null],
    ['/home/u/proj', 'src/../README.md', '/home/u/proj/README.md'],
    ['/home/u/proj', '../other/a', '/home/u/other/a'],
    ['/home/u/proj', '/tmp/a/../b', '/tmp/b'],
    // a backslash is a name character on POSIX, so this is no parent step
    ['/home/u/proj', '..\\x', null],
  ])('collapseDotDot(%s, %s) is %s', (base, path, expected) => {
    expect(collapseDotDot(base, path)).toBe(expected);
  });

  test('POSIX keys keep letter case, Windows keys drop it', () => {
    expect(normalizePathKey('/Home/U/')).toBe('/Home/U');
    expect(normalizePathKey('C:\\Work\\')).toBe('c:/work');
    expect(relativeToRoot('/a', '/a')).toBe('');
    expect(relativeToRoot('/a', '/b')).toBeNull();
    expect(relativeToRoot('/home/u/proj', '/home/u/proj/src/x.ts')).toBe('src/x.ts');
  });
});

describe('resolveWorkspacePath', () => {
  test.each([
    ['C:\\work', 'C:/Work/src/a.ts', 'C:\\work\\src\\a.ts'],
    ['/home/u/proj', 'src/a.ts', '/home/u/proj/src/a.ts'],
    ['/home/u/proj/', '/home/u/proj/src/a.ts', '/home/u/proj/src/a.ts'],
    ['/home/u/proj', 'dir\\name.txt', '/home/u/proj/dir\\name.txt'],
    ['web-fs:docs', 'a.md', 'web-fs:docs/a.md'],
  ])('(%s, %s) answers %s', (root, path, expected) => {
    expect(resolveWorkspacePath(root, path)).toBe(expected);
  });

  test.each([
    ['/home/u/proj', '/home/u/proj', 'OUTSIDE_WORKSPACE: cannot write outside the workspace: /home/u/proj (current'],
    ['/home/u/proj', '/home/u/proj-evil/a', 'OUTSIDE_WORKSPACE'],
    ['/home/u/proj', '/home/u/Proj/a', 'OUTSIDE_WORKSPACE'],
    ['/home/u/proj', '/home/u/proj/', 'INVALID_ARGUMENT: invalid path'],
    ['/home/u/proj', '~/notes', 'INVALID_ARGUMENT: invalid path'],
    ['/home/u/proj', 'a/../b', 'INVALID_ARGUMENT: invalid path'],
    ['/home/u/proj', '  ', 'INVALID_ARGUMENT: missing path'],
  ])('(%s, %s) fails with %s', (root, path, message) => {
    expect(() => resolveWorkspacePath(root, path)).toThrow(message);
  });

  test('resolveReadPath collapses ".." even outside the workspace', () => {
    expect(resolveReadPath('/home/u/proj', 'a/../b')).toBe('/home/u/proj/b');
    expect(resolveReadPath('/home/u/proj', '../secret')).toBe('/home/u/secret');
    expect(resolveReadPath('C:\\w', 'C:\\other\\f.txt')).toBe('C:/other/f.txt');
    expect(() => resolveReadPath('/w', '')).toThrow('INVALID_ARGUMENT: missing path: expected a file path');
  });

  test('resolveWritePath stays inside unless outside writes are allowed', () => {
    expect(resolveWritePath('/home/u/proj', '/tmp/out.txt', true)).toBe('/tmp/out.txt');
    expect(() => resolveWritePath('/home/u/proj', '/tmp/out.txt')).toThrow('OUTSIDE_WORKSPACE');
    expect(resolveWritePath('/home/u/proj', '/home/u/lib/x.ts', false, ['/home/u/proj', '/home/u/lib'])).toBe(
      '/home/u/lib/x.ts',
    );
    expect(resolveWritePath('/home/u/proj', '/home/u/lib/', false, ['/home/u/proj', '/home/u/lib'])).toBe(
      '/home/u/lib',
    );
    expect(() =>
      resolveWritePath('/home/u/proj', '/home/u/lib-evil/x', false, ['/home/u/proj', '/home/u/lib']),
    ).toThrow('OUTSIDE_WORKSPACE');
  });
});
