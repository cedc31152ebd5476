import type { ReactElement } from 'react';
import { cleanup, fireEvent, render as renderBare, screen, waitFor, within } from '@testing-library/react';
import { RemoteInspection } from '../../../agent/inspect/inspector';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { registerControllerSources } from '../../../boot/controllerWiring';
import { bytesToBase64 } from '../../../core/device/imageBytes';
import { WEB_CAPABILITIES } from '../../../core/host/capabilities';
import { capabilitiesStore } from '../../../core/host/nativeHost';
import { activeComputerSwitch, followControlledComputer } from '../../../core/computer/activeComputer';
import { controlledComputerSource, RemoteSources, type RemoteModeController } from '../../../remote/controller';
import {
  startController,
  stopControllers,
  startExecutor,
  type ExecutorSide,
} from '../../../remote/controller/testing/controllerFixture';
import { markSealing } from '../../../remote/relay/limits';
import { startRelay } from '../../../remote/relay/testing/relayFixture';
import { FakeShell } from '../../../../test/fakeShell';
import { terminalTabs } from './terminalTabs';
import { servicesWrapper, viewServicesOver } from '../workspace/testing/panelFixtures';
import { TerminalControls, TerminalPanelBody } from './TerminalPanel';
import { switchableApprovals } from '../../../boot/shellServices';
import { emptyApprovals } from '../../../shell/testing/shellServices';
import { testSkills } from '../../../../test/skillsDisk';
import { emptyBoardsRuntime } from '../../../../test/memoryBoards';

// The terminal of a computer this device controls, over the fake relay: the task list, the
// pseudo-console bytes and the device's absence all come from that computer, not from this one.

let fake: Awaited<ReturnType<typeof startRelay>>;
let desk: ExecutorSide | undefined;
let local: FakeShell;
let stopFollowing: (() => void) | undefined;

/** Renders inside the view's services, whose active computer follows remote mode as the app's root does. */
function render(ui: ReactElement, remoteMode: RemoteModeController) {
  const computer = activeComputerSwitch();
  stopFollowing = followControlledComputer(computer, controlledComputerSource(remoteMode));
  return renderBare(ui, { wrapper: servicesWrapper(viewServicesOver(undefined, { computer, remoteMode })) });
}

beforeEach(async () => {
  fake = await startRelay();
  fake.relay.state.nodes = ['origin'];
  terminalTabs.setState(terminalTabs.getInitialState(), true);
  // A phone: no shell of its own, so anything it shows comes from the controlled computer.
  capabilitiesStore.setState({
    capabilities: { ...WEB_CAPABILITIES, os: 'android', family: 'mobile', canRunShell: false },
  });
  local = new FakeShell().on('plugin:clipboard|write_text', () => undefined);
  // The terminal widget asks the page for its pixel ratio; jsdom has no media queries.
  vi.stubGlobal('matchMedia', (media: string) => ({
    matches: false,
    media,
    addEventListener: () => undefined,
    removeEventListener: () => undefined,
    addListener: () => undefined,
    removeListener: () => undefined,
  }));
});

afterEach(async () => {
  cleanup();
  stopFollowing?.();
  stopFollowing = undefined;
  vi.unstubAllGlobals();
  await stopControllers();
  desk?.stop();
  desk = undefined;
  markSealing('controller', false);
  capabilitiesStore.setState({ capabilities: { ...WEB_CAPABILITIES } });
  await fake.close();
});

const b64 = (text: string) => bytesToBase64(new TextEncoder().encode(text));

/** The controlled computer's shell tasks and one growing pseudo-console, with every call it got. */
function buildBox() {
  const calls: { command: string; args: Record<string, unknown> }[] = [];
  const screenText = { text: 'build-box$ ' };
  const tasks = [
    {
      runId: 'term-s1-shell',
      sessionId: 's1',
      kind: 'terminal',
      pty: true,
      startedAt: 200,
      finished: false,
      total: 3,
      title: 'My shell',
      cwd: '/srv/build',
    },
    {
      runId: 'bg-tests',
      sessionId: 's1',
      kind: 'background',
      pty: false,
      startedAt: 100,
      finished: true,
      exitCode: 2,
      total: 0,
      command: 'make check',
    },
    { runId: 'other-session', sessionId: 's9', kind: 'background', pty: false, startedAt: 300, total: 0 },
  ];
  const native = async (command: string, args: Record<string, unknown>) => {
    calls.push({ command, args });
    const bytes = new TextEncoder().encode(screenText.text);
    switch (command) {
      case 'shell_task_list':
        return tasks;
      case 'shell_task_output':
        return { total: 0, lines: [], finished: true, exitCode: 2 };
      case 'pty_attach':
        return { snapshot: b64(screenText.text), seq: bytes.length, status: 'running' };
      case 'pty_read': {
        const since = Number(args.since);
        return { data: bytesToBase64(bytes.subarray(since)), seq: bytes.length, status: 'running' };
      }
      case 'pty_resize':
      case 'pty_write':
        return true;
      default:
        throw new Error(`unexpected native call ${command}`);
    }
  };
  return { calls, screenText, native, of: (command: string) => calls.filter((c) => c.command === command) };
}

async function controlBuildBox(box: ReturnType<typeof buildBox>) {
  const sources = new RemoteSources();
  registerControllerSources(sources, {
    approvals: switchableApprovals(emptyApprovals()),
    inspection: new RemoteInspection(),
    skills: testSkills(),
    boards: emptyBoardsRuntime(),
    workspaces: { setRemoteWorkspaces: () => undefined },
    gateways: { enter: async () => undefined, leave: async () => undefined },
  });
  desk = await startExecutor(fake.service, { name: 'Build box', native: box.native });
  const controller = await startController(fake.service, { sources });
  const side = desk;
  const off = side.control.subscribe(() => side.control.state().pending && void side.control.allowPending());
  await controller.remote.enter('desk-1');
  off();
  return controller.remote;
}

function Panel() {
  return (
    <>
      <TerminalControls sessionId="s1" />
      <TerminalPanelBody sessionId="s1" />
    </>
  );
}

describe('the terminal of a controlled computer', () => {
  it("lists that computer's tasks under an 'on <device>' chip and polls its pseudo-console", async () => {
    const box = buildBox();
    const remoteMode = await controlBuildBox(box);
    render(<Panel />, remoteMode);

    expect(screen.getByTestId('terminal-device').textContent).toBe('on Build box');
    await waitFor(() =>
      expect(screen.getAllByTestId('terminal-tab').map((tab) => tab.dataset.runId)).toEqual([
        'term-s1-shell',
        'bg-tests',
      ]),
    );
    // This phone has no shell, yet the controlled computer can start one.
    expect(screen.getByTestId('terminal-new')).toBeTruthy();
    expect(within(screen.getByTestId('terminal-status')).getByTestId('terminal-state').textContent).toMatch(/^Running/);
    expect(local.callsOf('shell_task_list')).toEqual([]);

    // No output event reaches a controller, so new bytes arrive by polling from the last one seen.
    await waitFor(() =>
      expect(box.of('pty_attach')).toEqual([{ command: 'pty_attach', args: { runId: 'term-s1-shell' } }]),
    );
    const seen = new TextEncoder().encode(box.screenText.text).length;
    // A pseudo-console event of this device under the same run id is not the controlled one's output.
    local.emit('pty-data', { runId: 'term-s1-shell', seq: seen + 6, data: b64('LOCAL!') });
    box.screenText.text += 'make\r\nok 42 tests\r\n';
    await waitFor(
      () => expect(box.of('pty_read').map((c) => c.args)).toContainEqual({ runId: 'term-s1-shell', since: seen }),
      { timeout: 3000 },
    );
    // What the widget holds, read through "Copy all" onto this device's clipboard.
    const copied = () => local.callsOf('plugin:clipboard|write_text').at(-1)?.args.text;
    await waitFor(() => {
      fireEvent.click(screen.getByTestId('terminal-copy'));
      expect(copied()).toBe('build-box$ make\nok 42 tests');
    });
    expect(local.calls.filter((c) => c.command.startsWith('pty_'))).toEqual([]);
  });

  it('shows the offline notice while the computer is away, not an empty list', async () => {
    const box = buildBox();
    const remoteMode = await controlBuildBox(box);
    render(<Panel />, remoteMode);
    await screen.findAllByTestId('terminal-tab');

    desk!.stop();
    const notice = await screen.findByTestId('terminal-offline', {}, { timeout: 10_000 });
    expect(remoteMode.snapshot().peerOnline).toBe(false);
    expect(notice.textContent).toContain('Build box is offline');
    expect(notice.textContent).toContain('Terminals live on the executor; this view reconnects when it is back.');
    expect(screen.queryAllByTestId('terminal-tab')).toEqual([]);
    expect(screen.queryByTestId('terminal-empty')).toBeNull();
    expect(screen.getByTestId('terminal-device').textContent).toBe('on Build box');
  });
});
