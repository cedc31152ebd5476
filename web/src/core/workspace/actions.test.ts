import { addRootPickerRequest, pickerStartFolder, remoteRootPicker, WorkspacePicker } from './actions';
import type { Workspace } from './workspaces';
import { activeComputerSwitch, remoteComputer } from '../computer/activeComputer';
import type { RemoteLink } from '../host/callNative';

/** A relay link nothing is sent over. */
const IDLE_LINK: RemoteLink = {
  ready: () => true,
  wait: async () => undefined,
  supports: () => false,
  pushBudget: () => ({ rate: 1, burst: 1, maxFrameBytes: 1 }),
};

describe('where a picker for another folder of a workspace starts', () => {
  test.each([
    ['beside the primary folder', ['/home/ann/front', '/srv/back'], '/home/ann'],
    ['a top-level folder starts at "/"', ['/srv'], '/'],
    ['"/" itself stays there', ['/'], '/'],
    ['a trailing slash is not a folder', ['/home/ann/front/'], '/home/ann'],
    ['a Windows folder beside itself', ['C:\\work\\app'], 'C:/work'],
    ['a drive root stays there', ['D:\\'], 'D:/'],
    ['no folder: the computer default', [], undefined],
  ])('%s', (_name, roots, start) => {
    expect(pickerStartFolder(roots)).toBe(start);
    expect(addRootPickerRequest('Alpha', roots).initialPath).toBe(start);
  });

  test('replacing the folder of a workspace on another computer asks its picker to start beside it', async () => {
    const replaced: [string, string][] = [];
    const picker = new WorkspacePicker(
      {
        loadWorkspacesDoc: async () => ({ workspaces: [], currentId: '' }),
        createWorkspace: async () => null,
        setCurrentWorkspace: async () => undefined,
        replaceFirstRoot: async (id, path) => {
          replaced.push([id, path]);
          return null;
        },
      },
      activeComputerSwitch(remoteComputer({ id: 'desk', name: 'Desk' }, IDLE_LINK)),
    );
    const workspace: Workspace = { id: 'w1', name: 'Solo', roots: [{ path: '/home/ann/old' }] };
    const picking = picker.pickAndReplaceWorkspaceRoot(workspace);
    expect(remoteRootPicker.snapshot()).toMatchObject({ initialPath: '/home/ann' });
    remoteRootPicker.settle('/home/ann/new');
    await picking;
    expect(replaced).toEqual([['w1', '/home/ann/new']]);
  });
});
