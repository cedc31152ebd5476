import { FakeShell } from '../../../test/fakeShell';
import { _resetEditorAppsForTest, editorApps, openWithEditor } from './editorApps';

// The host is the fake application shell: the page's transport answered in memory.

afterEach(() => _resetEditorAppsForTest());

describe('editor applications', () => {
  test('keeps the well-formed entries and opens a path with the named application', async () => {
    const shell = new FakeShell()
      .on('editor_apps', () => [
        { id: 'vscode', name: 'Visual Studio Code', with: 'code' },
        { id: 'xcode', name: 'Xcode' },
        'junk',
      ])
      .on('open_path_with', () => null);
    const apps = await editorApps();
    expect(apps).toEqual([{ id: 'vscode', name: 'Visual Studio Code', with: 'code' }]);
    await openWithEditor('/home/u/a.ts', apps[0]!);
    expect(shell.callsOf('open_path_with').map((c) => c.args)).toEqual([{ path: '/home/u/a.ts', with: 'code' }]);
  });

  test('a failing or unknown command gives no editors instead of an error', async () => {
    new FakeShell().on('editor_apps', () => {
      throw 'NOT_SUPPORTED: not built on this platform';
    });
    expect(await editorApps()).toEqual([]);
    new FakeShell();
    expect(await editorApps()).toEqual([]);
  });
});
