import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { WEB_CAPABILITIES } from '../../../core/host/capabilities';
import { capabilitiesStore } from '../../../core/host/nativeHost';
import { startFormFactorTracking } from '../../../core/device/formFactor';
import { FakeShell } from '../../../../test/fakeShell';
import { viewServicesOver } from '../workspace/testing/panelFixtures';
import { renderInRouter } from '../workspace/testing/renderInRouter';
import { terminalTabs } from './terminalTabs';
import { PhoneInputBar, TerminalPanel, TerminalPanelButton } from './TerminalPanel';

// The terminal on a phone: a full-screen page opened through the route's search.

const task = (runId: string, startedAt: number) => ({
  runId,
  sessionId: 's1',
  kind: 'background',
  pty: false,
  startedAt,
  finished: false,
  total: 0,
  command: `cmd ${runId}`,
});

let stopTracking: () => void = () => undefined;

beforeEach(() => {
  terminalTabs.setState(terminalTabs.getInitialState(), true);
  capabilitiesStore.setState({
    capabilities: { ...WEB_CAPABILITIES, os: 'android', family: 'mobile', canRunShell: true },
  });
  Object.assign(window, { innerWidth: 390, innerHeight: 800 });
  stopTracking = startFormFactorTracking();
  new FakeShell()
    .on('shell_task_list', () => [task('old', 1), task('new', 2)])
    .on('shell_task_output', () => ({ total: 0, lines: [], finished: false }));
});
afterEach(() => {
  cleanup();
  stopTracking();
  capabilitiesStore.setState({ capabilities: { ...WEB_CAPABILITIES } });
  Object.assign(window, { innerWidth: 1024, innerHeight: 768 });
});

const page = () => screen.queryByRole('dialog', { name: 'Terminal' });

describe('terminal on a phone', () => {
  test('the header button opens the page in a new history entry, and back returns to the session', async () => {
    const router = await renderInRouter(
      () => (
        <>
          <TerminalPanelButton sessionId="s1" />
          <TerminalPanel sessionId="s1" />
        </>
      ),
      '/',
      viewServicesOver(),
    );
    const before = router.history.length;
    expect(page()).toBeNull();
    await userEvent.click(await screen.findByTestId('terminal-panel-button'));
    expect(page()?.dataset.testid).toBe('terminal-phone-page');
    expect(router.state.location.search).toMatchObject({ panel: 'terminal' });
    expect(router.history.length).toBe(before + 1);
    await screen.findAllByTestId('terminal-tab');
    await userEvent.click(screen.getByRole('button', { name: 'Back to the session' }));
    await vi.waitFor(() => expect(page()).toBeNull());
    expect(router.state.location.search).not.toHaveProperty('panel');
  });

  test('a route naming a run shows it pinned; closing a page it did not open drops the search in place', async () => {
    const router = await renderInRouter(() => <TerminalPanel sessionId="s1" />, '/', viewServicesOver());
    await act(async () => {
      await router.navigate({ to: '/', search: { panel: 'terminal', terminal: 'old', q: 'keep' } as never });
    });
    const length = router.history.length;
    expect(page()).not.toBeNull();
    expect(terminalTabs.getState().active.s1).toBe('old');
    expect(terminalTabs.getState().pinned.has('old')).toBe(true);
    const tabs = await screen.findAllByTestId('terminal-tab');
    expect(tabs.map((t) => [t.dataset.runId, t.getAttribute('aria-selected')])).toEqual([
      ['new', 'false'],
      ['old', 'true'],
    ]);
    await userEvent.click(screen.getByRole('button', { name: 'Back to the session' }));
    await vi.waitFor(() => expect(page()).toBeNull());
    expect(router.state.location.search).toEqual({ q: 'keep' });
    expect(router.history.length).toBe(length);
  });
});

describe('phone input bar', () => {
  test('quick keys and the line field send their bytes; a finished task closes them', async () => {
    const sent: string[] = [];
    const { rerender } = render(<PhoneInputBar finished={false} send={(text) => sent.push(text)} />);
    for (const key of ['Ctrl+C', 'Tab', '↑', '↓', 'Esc']) fireEvent.click(screen.getByRole('button', { name: key }));
    const field = screen.getByRole('textbox', { name: 'Type and press Enter to send to the terminal' });
    await userEvent.type(field, 'ls -la{Enter}');
    expect(sent).toEqual(['\x03', '\t', '\x1b[A', '\x1b[B', '\x1b', 'ls -la\r']);
    expect((field as HTMLInputElement).value).toBe('');
    rerender(<PhoneInputBar finished send={(text) => sent.push(text)} />);
    const closed = screen.getByRole('textbox', { name: 'The command has finished; input is closed' });
    expect((closed as HTMLInputElement).disabled).toBe(true);
    expect(screen.getAllByRole('button').every((b) => (b as HTMLButtonElement).disabled)).toBe(true);
  });
});
