import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { installTitleBar as install } from '../../core/settings/titleBar';
import { FakeShell } from '../../../test/fakeShell';
import { TitleBar } from './TitleBar';

// Each case installs the title bar as a page does and takes it down again afterwards.
const installed: (() => void)[] = [];
function installTitleBar(): () => void {
  const stop = install();
  installed.push(stop);
  return stop;
}
afterEach(() => {
  cleanup();
  for (const stop of installed.splice(0)) stop();
});

function linuxShell() {
  vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue('Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15');
  const shell = new FakeShell();
  for (const op of ['start_dragging', 'minimize', 'toggle_maximize', 'close'])
    shell.on(`plugin:window|${op}`, () => null);
  shell.on('plugin:window|is_fullscreen', () => false).on('plugin:window|is_maximized', () => false);
  return shell;
}

describe('title bar', () => {
  test('is drawn only in the custom mode, and its buttons drive the window', async () => {
    const shell = linuxShell();
    render(<TitleBar />);
    expect(screen.queryByTestId('titlebar')).toBeNull();
    let stop: () => void = () => undefined;
    act(() => {
      stop = installTitleBar();
    });
    expect(document.documentElement.getAttribute('data-titlebar')).toBe('custom');
    fireEvent.mouseDown(screen.getByTestId('titlebar-drag'), { button: 0, detail: 1 });
    fireEvent.click(screen.getByTestId('titlebar-minimize'));
    fireEvent.click(screen.getByTestId('titlebar-maximize'));
    fireEvent.click(screen.getByTestId('titlebar-close'));
    await vi.waitFor(() =>
      expect(shell.calls.map((c) => c.command).filter((c) => !c.includes('is_'))).toEqual([
        'plugin:window|start_dragging',
        'plugin:window|minimize',
        'plugin:window|toggle_maximize',
        'plugin:window|close',
      ]),
    );
    expect(shell.callsOf('plugin:window|close')[0]!.args).toEqual({ label: 'main' });
    act(() => stop());
    expect(screen.queryByTestId('titlebar')).toBeNull();
  });

  test('a press on a button or a second click does not start a drag; a double click maximises', async () => {
    const shell = linuxShell();
    act(() => void installTitleBar());
    render(
      <TitleBar>
        <button type="button" data-testid="inside">
          x
        </button>
      </TitleBar>,
    );
    fireEvent.mouseDown(screen.getByTestId('inside'), { button: 0, detail: 1 });
    fireEvent.mouseDown(screen.getByTestId('titlebar-drag'), { button: 0, detail: 2 });
    fireEvent.mouseDown(screen.getByTestId('titlebar-drag'), { button: 2, detail: 1 });
    fireEvent.doubleClick(screen.getByTestId('titlebar-drag'));
    await vi.waitFor(() => expect(shell.callsOf('plugin:window|toggle_maximize')).toHaveLength(1));
    expect(shell.callsOf('plugin:window|start_dragging')).toHaveLength(0);
  });
});
