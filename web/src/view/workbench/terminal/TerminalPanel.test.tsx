import type { ReactElement } from 'react';
import { act, cleanup, fireEvent, render as renderBare, screen, within } from '@testing-library/react';
import { WEB_CAPABILITIES } from '../../../core/host/capabilities';
import { capabilitiesStore } from '../../../core/host/nativeHost';
import { uiStore } from '../../../core/settings/uiStore';
import { currentToasts } from '../../../core/toast';
import { dismissAllToasts } from '../../../core/testing/toasts';
import { FakeShell } from '../../../../test/fakeShell';
import { requestTerminalOpen, terminalTabs } from './terminalTabs';
import { TerminalPanel, TerminalPanelBody } from './TerminalPanel';
import { servicesWrapper } from '../workspace/testing/panelFixtures';

// Each panel is rendered inside the view's services, on this computer.
const render = (ui: ReactElement) => renderBare(ui, { wrapper: servicesWrapper() });

// The panel over the fake application shell: pipe tasks (log views) listed by shell_task_list.

const task = (runId: string, over: Record<string, unknown> = {}) => ({
  runId,
  sessionId: 's1',
  kind: 'background',
  pty: false,
  startedAt: 100,
  finished: false,
  total: 0,
  command: `cmd ${runId}`,
  ...over,
});

function desktop(tasks: unknown[], output: Record<string, unknown> = {}): FakeShell {
  capabilitiesStore.setState({
    capabilities: { ...WEB_CAPABILITIES, os: 'linux', family: 'desktop', canRunShell: true },
  });
  return new FakeShell()
    .on('shell_task_list', () => tasks)
    .on('shell_task_output', (args) => output[args.runId as string] ?? { total: 0, lines: [], finished: false })
    .on('shell_task_kill', () => true);
}

const tabs = () =>
  screen.queryAllByTestId('terminal-tab').map((tab) => [tab.dataset.runId, tab.getAttribute('aria-selected')]);

beforeEach(() => {
  terminalTabs.setState(terminalTabs.getInitialState(), true);
  uiStore.getState().toggleTerminalPanel(false);
});
afterEach(() => {
  cleanup();
  dismissAllToasts();
  capabilitiesStore.setState({ capabilities: { ...WEB_CAPABILITIES } });
});

describe('terminal panel', () => {
  test('lists the session tasks newest first, shows the current log, and closing the only tab leaves the task running', async () => {
    const shell = desktop(
      [task('old', { startedAt: 1 }), task('new', { startedAt: 2 }), task('x', { sessionId: 's2' })],
      {
        new: {
          total: 2,
          finished: false,
          lines: [
            { index: 0, stream: 'stdout', text: 'building' },
            { index: 1, stream: 'stderr', text: 'warning: slow' },
          ],
        },
      },
    );
    render(<TerminalPanelBody sessionId="s1" />);
    await screen.findAllByTestId('terminal-tab');
    expect(tabs()).toEqual([
      ['new', 'true'],
      ['old', 'false'],
    ]);
    expect(terminalTabs.getState().active).toEqual({ s1: 'new' });
    const log = await screen.findByText(/building/);
    expect(log.textContent).toBe('building\n[stderr] warning: slow');

    fireEvent.click(screen.getByRole('button', { name: 'Close "cmd new"' }));
    fireEvent.click(screen.getByRole('button', { name: 'Close "cmd old"' }));
    expect(await screen.findByTestId('terminal-empty')).toBeTruthy();
    expect(shell.callsOf('shell_task_kill')).toEqual([]);
  });

  test('a pending request for the conversation opens the panel on that run, once', async () => {
    desktop([task('a', { startedAt: 5 }), task('b', { startedAt: 1 })]);
    render(<TerminalPanel sessionId="s1" />);
    expect(screen.queryByTestId('terminal-panel-pane')).toBeNull();
    act(() => requestTerminalOpen('b'));
    const pane = await screen.findByTestId('terminal-panel-pane');
    await within(pane).findAllByTestId('terminal-tab');
    expect(tabs()).toEqual([
      ['a', 'false'],
      ['b', 'true'],
    ]);
    expect(terminalTabs.getState().pending).toBeNull();
    expect(uiStore.getState().terminalPanelOpen).toBe(true);
    // the docked pane carries its resize handle within the stored width's bounds
    const handle = screen.getByRole('separator', { name: 'Resize the terminal panel' });
    expect(handle.getAttribute('aria-valuemin')).toBe('320');
  });

  test('a request for another conversation stays pending', () => {
    desktop([]);
    render(<TerminalPanel sessionId="s1" />);
    act(() => requestTerminalOpen('r', 's2'));
    expect(screen.queryByTestId('terminal-panel-pane')).toBeNull();
    expect(terminalTabs.getState().pending?.sessionId).toBe('s2');
  });

  test('a finished pipe task shows its exit code and that it printed nothing; a failed new shell toasts', async () => {
    const shell = desktop([task('done', { finished: true, exitCode: 2, total: 0 })], {
      done: { total: 0, lines: [], finished: true },
    });
    shell.on('pty_open_user_shell', () => {
      throw new Error('no pty here');
    });
    uiStore.getState().toggleTerminalPanel(true);
    render(<TerminalPanel sessionId="s1" workspacePath="/w" />);
    expect(await screen.findByText('Exited · exit 2')).toBeTruthy();
    expect(await screen.findByText('No output yet')).toBeTruthy();
    fireEvent.click(screen.getByTestId('terminal-new'));
    await vi.waitFor(() => expect(currentToasts().map((t) => t.title)).toEqual(['Could not open a terminal']));
    expect(shell.callsOf('pty_open_user_shell')[0]!.args).toMatchObject({ sessionId: 's1', cwd: '/w' });
    expect(shell.callsOf('pty_open_user_shell')[0]!.args.runId).toMatch(/^term-s1-[0-9a-z]+-[0-9a-z]{4}$/);
  });

  test('without a shell the panel says so and lists nothing', () => {
    const shell = new FakeShell().on('shell_task_list', () => [task('a')]);
    render(<TerminalPanelBody sessionId="s1" />);
    expect(screen.getByTestId('terminal-unavailable')).toBeTruthy();
    expect(shell.callsOf('shell_task_list')).toEqual([]);
  });
});
