import { FakeShell } from '../../../test/fakeShell';
import { LOCAL_COMPUTER, remoteComputer } from '../../core/computer/activeComputer';
import type { RemoteLink } from '../../core/host/callNative';
import { editorApps, openWithEditor } from './editorApps';

// The host is the fake application shell: the page's transport answered in memory.

describe('editor applications', () => {
  test('keeps the well-formed entries and opens a path with the named application', async () => {
    const shell = new FakeShell()
      .on('editor_apps', () => [
        { id: 'vscode', name: 'Visual Studio Code', with: 'code' },
        { id: 'xcode', name: 'Xcode' },
        'junk',
      ])
      .on('open_path_with', () => null);
    const apps = await editorApps(LOCAL_COMPUTER.files);
    expect(apps).toEqual([{ id: 'vscode', name: 'Visual Studio Code', with: 'code' }]);
    await openWithEditor(LOCAL_COMPUTER.files, '/home/u/a.ts', apps[0]!);
    expect(shell.callsOf('open_path_with').map((c) => c.args)).toEqual([{ path: '/home/u/a.ts', with: 'code' }]);
  });

  test('a failing or unknown command gives no editors instead of an error', async () => {
    new FakeShell().on('editor_apps', () => {
      throw 'NOT_SUPPORTED: not built on this platform';
    });
    expect(await editorApps(LOCAL_COMPUTER.files)).toEqual([]);
    new FakeShell();
    expect(await editorApps(LOCAL_COMPUTER.files)).toEqual([]);
  });

  test("while another computer is controlled, this computer's editors are neither listed nor asked to open", async () => {
    const link: RemoteLink = {
      ready: () => true,
      wait: async () => undefined,
      supports: () => true,
      pushBudget: () => ({ rate: 1, burst: 1, maxFrameBytes: 1 }),
    };
    const { files } = remoteComputer({ id: 'box', name: 'Box' }, link);
    const shell = new FakeShell()
      .on('editor_apps', () => [{ id: 'vscode', name: 'Visual Studio Code', with: 'code' }])
      .on('open_path_with', () => null);
    expect(await editorApps(files)).toEqual([]);
    await expect(
      openWithEditor(files, '/home/u/a.ts', { id: 'vscode', name: 'Visual Studio Code', with: 'code' }),
    ).rejects.toThrow('NOT_SUPPORTED');
    expect(shell.callsOf('editor_apps')).toEqual([]);
    expect(shell.callsOf('open_path_with')).toEqual([]);
  });
});
