import { cleanup, render, screen, waitFor, within } from '@testing-library/react';
import { RemoteInspection } from '../agent/inspect/inspector';
import userEvent from '@testing-library/user-event';
import { afterEach, expect, it } from 'vitest';
import { remoteRootPicker, WorkspacePicker } from '../core/workspace/actions';
import type { Workspace } from '../core/workspace/workspaces';
import { activeComputerSwitch, followControlledComputer } from '../core/computer/activeComputer';
import { controlledComputerSource, RemoteSources, type RemoteModeController } from '../remote/controller';
import { startController, withRemoteRelay } from '../remote/controller/testing/controllerFixture';
import { WorkspaceChip } from '../shell/sessions/WorkspaceChip';
import { getCapabilities } from '../core/host/nativeHost';
import { RemoteFolderPickerHost } from '../view/workbench/workspace/RemoteFolderPickerHost';
import { renderInRouter } from '../view/workbench/workspace/testing/renderInRouter';
import { viewServicesOver } from '../view/workbench/workspace/testing/panelFixtures';
import { ServicesProvider } from '../view/services/ServicesProvider';
import { registerControllerSources } from './controllerWiring';
import { switchableApprovals } from './shellServices';
import { emptyApprovals } from '../shell/testing/shellServices';
import { testSkills } from '../../test/skillsDisk';
import { emptyBoardsRuntime } from '../../test/memoryBoards';

const following: (() => void)[] = [];
const remote = withRemoteRelay(() => {
  remoteRootPicker.settle(null);
});
afterEach(() => {
  cleanup();
  for (const stop of following.splice(0)) stop();
});

/** An active computer that follows remote mode as the app's root does. */
function followingComputer(remoteMode: RemoteModeController) {
  const computer = activeComputerSwitch();
  following.push(followControlledComputer(computer, controlledComputerSource(remoteMode)));
  return computer;
}

/** The view's services over such a computer. */
function services(remoteMode: RemoteModeController, workspacePicker?: WorkspacePicker) {
  const computer = followingComputer(remoteMode);
  return viewServicesOver(undefined, { computer, remoteMode, ...(workspacePicker ? { workspacePicker } : {}) });
}

/** The executor's folders, answered the way its `fs_browse_dirs` does; the empty path is home. */
const FOLDERS: Record<string, string[]> = {
  '/home/ann': ['code'],
  '/home/ann/code': ['app'],
  '/home/ann/code/app': [],
};

function browseOnDesk(args: Record<string, unknown>) {
  const at = String(args.path || '/home/ann');
  const names = FOLDERS[at];
  if (!names) throw new Error(`No such directory: ${at}`);
  return {
    path: at,
    parent: at.slice(0, at.lastIndexOf('/')) || '/',
    entries: names.map((name) => ({ name, path: `${at}/${name}`, hidden: false, readable: true })),
    truncated: false,
    home: '/home/ann',
    volumes: ['/'],
  };
}

async function controlDesk() {
  const nativeCalls: { command: string; args: Record<string, unknown> }[] = [];
  const desk = await remote.executor({
    native: async (command, args) => {
      nativeCalls.push({ command, args });
      if (command !== 'fs_browse_dirs') throw new Error(`unexpected ${command}`);
      return browseOnDesk(args);
    },
  });
  const sources = new RemoteSources();
  registerControllerSources(sources, {
    approvals: switchableApprovals(emptyApprovals()),
    inspection: new RemoteInspection(),
    skills: testSkills(),
    boards: emptyBoardsRuntime(),
    workspaces: { setRemoteWorkspaces: () => undefined },
    gateways: { enter: async () => undefined, leave: async () => undefined },
  });
  const controller = await startController(remote.fake.service, { sources });
  const created: string[][] = [];
  const picker = new WorkspacePicker(
    {
      loadWorkspacesDoc: async () => ({ workspaces: [], currentId: '' }),
      createWorkspace: async (roots) => {
        created.push([roots].flat());
        return { id: 'w-new', roots: [roots].flat().map((path) => ({ path })) } as Workspace;
      },
      setCurrentWorkspace: async () => undefined,
      replaceFirstRoot: async () => null,
    },
    followingComputer(controller.remote),
  );
  const off = desk.control.subscribe(() => desk.control.state().pending && void desk.control.allowPending());
  await controller.remote.enter('desk-1');
  off();
  return { nativeCalls, created, picker, remoteMode: controller.remote };
}

it("a new workspace made while remote is picked among the controlled computer's folders", async () => {
  const { nativeCalls, created, picker, remoteMode } = await controlDesk();
  render(
    <ServicesProvider services={services(remoteMode)}>
      <RemoteFolderPickerHost />
    </ServicesProvider>,
  );
  const made = picker.pickAndCreateWorkspace('');
  const dialog = await screen.findByRole('dialog', { name: 'New workspace' });
  const entry = async (name: string) =>
    within(await screen.findByTestId('remote-folder-entries')).findByRole('button', { name });

  // It opens at the home folder there, which cannot be chosen from here.
  await entry('code');
  const confirm = () => within(dialog).getByRole('button', { name: /^Create a workspace with this directory/ });
  expect((confirm() as HTMLButtonElement).disabled).toBe(true);

  await userEvent.click(await entry('code'));
  await userEvent.click(await entry('app'));
  await within(dialog).findByText('No subdirectories here');
  await userEvent.click(confirm());

  expect((await made)?.id).toBe('w-new');
  expect(created).toEqual([['/home/ann/code/app']]);
  expect(nativeCalls.map((c) => c.args)).toEqual([
    { path: '', showHidden: false, maxEntries: 500 },
    { path: '/home/ann/code', showHidden: false, maxEntries: 500 },
    { path: '/home/ann/code/app', showHidden: false, maxEntries: 500 },
  ]);
  expect(screen.queryByRole('dialog')).toBeNull();
});

it('leaving remote mode while picking ends the pick with nothing chosen', async () => {
  const { created, picker, remoteMode } = await controlDesk();
  render(
    <ServicesProvider services={services(remoteMode)}>
      <RemoteFolderPickerHost />
    </ServicesProvider>,
  );
  const made = picker.pickAndCreateWorkspace('');
  await within(await screen.findByTestId('remote-folder-entries')).findByRole('button', { name: 'code' });
  await remoteMode.leave();
  expect(await made).toBeNull();
  expect(created).toEqual([]);
  expect(screen.queryByRole('dialog')).toBeNull();
  expect(remoteRootPicker.snapshot()).toBeNull();
});

it("the workspace chip offers a new workspace while remote, though this device can't pick folders itself", async () => {
  expect(getCapabilities().canPickWorkspaceDir).toBe(false);
  const { created, picker, remoteMode } = await controlDesk();
  await renderInRouter(
    () => (
      <>
        <WorkspaceChip workspace={null} workspaces={[]} currentId="" bound={false} onSwitch={() => undefined} />
        <RemoteFolderPickerHost />
      </>
    ),
    '/',
    services(remoteMode, picker),
  );
  await userEvent.click(screen.getByTestId('workspace-chip-button'));
  await userEvent.click(await screen.findByRole('menuitem', { name: 'New workspace…' }));
  const dialog = await screen.findByRole('dialog', { name: 'New workspace' });
  await userEvent.click(
    await within(await screen.findByTestId('remote-folder-entries')).findByRole('button', { name: 'code' }),
  );
  await within(await screen.findByTestId('remote-folder-entries')).findByRole('button', { name: 'app' });
  await userEvent.click(within(dialog).getByRole('button', { name: /^Create a workspace with this directory/ }));
  await waitFor(() => expect(created).toEqual([['/home/ann/code']]));
});
