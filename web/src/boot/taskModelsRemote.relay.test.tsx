import { act, cleanup, render, screen, waitFor, within } from '@testing-library/react';
import { RemoteInspection } from '../agent/inspect/inspector';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeAll, beforeEach, expect, it } from 'vitest';
import { createUiStore } from '../core/settings/uiStore';
import { defaultUiSettings } from '../core/settings/uiSettings';
import { currentToasts } from '../core/toast';
import { dismissAllToasts } from '../core/testing/toasts';
import { RemoteSources } from '../remote/controller';
import { remoteSettingsView } from '../remote/controller/remoteSettingsView';
import { startController, withRemoteRelay, type ExecutorSide } from '../remote/controller/testing/controllerFixture';
import { registerSettingsHostMethods, settingsDocument } from '../remote/executor/settingsHostMethods';
import { type ModelServices } from '../shell/services';
import { TaskModelsDialog } from '../shell/taskModels/TaskModelsDialog';
import { useUiStore } from '../view/hooks/useUiStore';
import { registerControllerSources } from './controllerWiring';
import { switchableApprovals } from './shellServices';
import { emptyApprovals, shellTestRoot } from '../shell/testing/shellServices';
import { testSkills } from '../../test/skillsDisk';
import { emptyBoardsRuntime } from '../../test/memoryBoards';

const shellRoot = shellTestRoot();

const remote = withRemoteRelay();

beforeAll(() => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
});
beforeEach(() => {
  useUiStore.setState({ ...defaultUiSettings() });
  shellRoot.install({
    models: {
      list: () => [
        { model: 'chat-x', groupCode: 'g1', groupName: 'Group one' },
        { model: 'chat-y', groupCode: 'g1', groupName: 'Group one' },
        { model: 'gpt-image-2', groupCode: 'default', groupName: 'Main' },
        { model: 'imagen-4', groupCode: 'g1', groupName: 'Group one' },
      ],
      current: () => ({ model: 'chat-x', groupCode: 'g1' }),
      select: () => undefined,
      subscribe: () => () => undefined,
    } satisfies ModelServices,
  });
});
afterEach(() => {
  cleanup();
  shellRoot.reset();
  dismissAllToasts();
});

/** The controlled computer's own settings store behind its real settings operations. */
function serveSettings(desk: ExecutorSide, refuse: Set<string>) {
  const settings = createUiStore(null);
  const received = { ops: [] as string[], docs: 0, docsAtLastOp: 0 };
  settings.getState().setTaskModel('gui', { kind: 'fixed', model: 'chat-y', groupCode: 'g1' });
  const ui = () => settings.getState();
  const guarded =
    <A extends unknown[]>(name: string, fn: (...args: A) => void) =>
    (...args: A) => {
      received.ops.push(name);
      received.docsAtLastOp = received.docs;
      if (refuse.has(name)) throw new Error(`${name} refused: disk full`);
      fn(...args);
    };
  registerSettingsHostMethods(desk.hostMethods, {
    document: () => {
      received.docs += 1;
      return settingsDocument({
        settings: ui() as never,
        selection: null,
        effectiveVisualLevel: 'simple',
        remoteInitiatedOnExecutor: false,
        device: { custom: '', effective: 'Desk' },
        proxy: null,
      });
    },
    ops: {
      setTaskModel: guarded('setTaskModel', (task: string, route: never) => ui().setTaskModel(task, route)),
      markTaskModelsSeen: guarded('markTaskModelsSeen', () => ui().markTaskModelsSeen()),
      setImageModel: guarded('setImageModel', (model: string | undefined, group?: string) =>
        ui().setImageModel(model, group),
      ),
      setVideoModel: guarded('setVideoModel', (model: string | undefined, group?: string) =>
        ui().setVideoModel(model, group),
      ),
      setWebSearchEngine: guarded('setWebSearchEngine', (value: string) => ui().setWebSearchEngine(value)),
    },
    notify: () => undefined,
  });
  return { settings, received };
}

async function controlDesk(refuse = new Set<string>()) {
  const desk = await remote.executor();
  const served = serveSettings(desk, refuse);
  const sources = new RemoteSources();
  registerControllerSources(sources, {
    inspection: new RemoteInspection(),
    skills: testSkills(),
    boards: emptyBoardsRuntime(),
    settingsView: remoteSettingsView,
    approvals: switchableApprovals(emptyApprovals()),
    workspaces: { setRemoteWorkspaces: () => undefined },
    gateways: { enter: async () => undefined, leave: async () => undefined },
  });
  const controller = await startController(remote.fake.service, { sources });
  const off = desk.control.subscribe(() => desk.control.state().pending && void desk.control.allowPending());
  await controller.remote.enter('desk-1');
  off();
  return served;
}

it("while remote the dialog shows and changes the controlled computer's task models, not this device's", async () => {
  const { settings: there } = await controlDesk();
  render(<TaskModelsDialog mainModel={{ model: 'chat-x', groupCode: 'g1' }} />, { wrapper: shellRoot.Wrapper });
  // The desk's GUI subagent is fixed and not yet seen there; this device's settings are untouched.
  await screen.findByTestId('task-models-dot');
  await userEvent.click(screen.getByTestId('task-models-button'));
  const dialog = screen.getByTestId('task-models-dialog');
  expect(within(dialog).getByTestId('task-summary-gui').textContent).toContain('chat-y · g1');

  await userEvent.click(within(dialog).getByRole('button', { name: 'Configure Explore subagent' }));
  await userEvent.click(within(dialog).getByRole('radio', { name: 'Choose manually' }));
  await waitFor(() =>
    expect(there.getState().taskModels.explore).toEqual({ kind: 'fixed', model: 'chat-x', groupCode: 'g1' }),
  );
  await waitFor(() => expect(within(dialog).getByTestId('task-summary-explore').textContent).toContain('chat-x · g1'));

  await userEvent.click(within(dialog).getByRole('button', { name: 'Configure Search engine' }));
  await userEvent.click(within(dialog).getByRole('radio', { name: 'Google search' }));
  await waitFor(() => expect(there.getState().webSearchEngine).toBe('google'));

  await userEvent.keyboard('{Escape}');
  await waitFor(() =>
    expect(there.getState().taskModelsSeen).toBe(
      'explore=chat-x@g1|general-purpose=current|gui=chat-y@g1|compaction=current|guardian=current',
    ),
  );
  await waitFor(() => expect(screen.queryByTestId('task-models-dot')).toBeNull());
  expect(useUiStore.getState().taskModels).toEqual({});
  expect(useUiStore.getState().webSearchEngine).toBeUndefined();
  expect(currentToasts()).toEqual([]);
});

it('a change the controlled computer refuses is told and not shown; a refused "seen" mark stays quiet', async () => {
  const { settings: there, received } = await controlDesk(new Set(['setImageModel', 'markTaskModelsSeen']));
  render(<TaskModelsDialog mainModel={{ model: 'chat-x', groupCode: 'g1' }} />, { wrapper: shellRoot.Wrapper });
  await userEvent.click(await screen.findByTestId('task-models-button'));
  const dialog = screen.getByTestId('task-models-dialog');
  await userEvent.click(within(dialog).getByRole('button', { name: 'Configure Default image model' }));
  await userEvent.selectOptions(within(dialog).getByRole('combobox', { name: 'Group' }), 'g1');
  await waitFor(() =>
    expect(currentToasts().map((toast) => toast.title)).toEqual([
      'Could not change it on the remote computer: setImageModel refused: disk full',
    ]),
  );
  expect(there.getState().imageModel).toBeUndefined();
  expect(within(dialog).getByTestId('task-summary-image').textContent).not.toContain('g1');

  await act(async () => {
    await userEvent.keyboard('{Escape}');
  });
  expect(screen.queryByTestId('task-models-dialog')).toBeNull();
  // The refused mark is followed by a fresh read of the document; by then a toast would show.
  await waitFor(() => expect(received.ops.at(-1)).toBe('markTaskModelsSeen'));
  await waitFor(() => expect(received.docs).toBeGreaterThan(received.docsAtLastOp));
  await act(() => new Promise((resolve) => setTimeout(resolve, 20)));
  expect(currentToasts()).toHaveLength(1);
  expect(there.getState().taskModelsSeen).toBeUndefined();
});
