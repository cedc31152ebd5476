import type { ReactElement } from 'react';
import { act, cleanup, fireEvent, render as renderBare, screen, within } from '@testing-library/react';
import { WEB_CAPABILITIES } from '../../core/host/capabilities';
import { capabilitiesStore } from '../../core/host/nativeHost';
import { dismissAllToasts } from '../../core/testing/toasts';
import { FakeShell } from '../../../test/fakeShell';
import { FileLinkCard } from './FileLinkCard';
import { OpenWithMenu } from './OpenWithMenu';
import { servicesWrapper, viewServicesOver } from '../workbench/workspace/testing/panelFixtures';
import { activeComputerSwitch, remoteComputer } from '../../core/computer/activeComputer';
import type { RemoteLink } from '../../core/host/callNative';

// Each screen is rendered inside the view's services, on this computer.
const render = (ui: ReactElement) => renderBare(ui, { wrapper: servicesWrapper() });

// The open-with menu and the right-click file menu over the fake application shell: the editor
// list is whatever `editor_apps` answers, and opening goes out as `open_path_with`.

const EDITORS = [
  { id: 'vscode', name: 'Visual Studio Code', with: 'code' },
  { id: 'zed', name: 'Zed', with: 'zed' },
];

function desktop(shell: FakeShell): FakeShell {
  capabilitiesStore.setState({
    capabilities: { ...WEB_CAPABILITIES, os: 'linux', family: 'desktop', canRevealInFileManager: true },
  });
  return shell
    .on('open_path_with', () => null)
    .on('plugin:opener|open_path', () => null)
    .on('plugin:opener|reveal_item_in_dir', () => null)
    .on('plugin:clipboard|write_text', () => null);
}

const items = (menu: HTMLElement) =>
  within(menu)
    .getAllByRole('menuitem')
    .map((item) => item.textContent);

afterEach(() => {
  cleanup();
  dismissAllToasts();
  vi.useRealTimers();
});

describe('open-with menu', () => {
  test('lists the editors the native side answers and opens the path with the chosen one', async () => {
    const shell = desktop(new FakeShell().on('editor_apps', () => EDITORS));
    render(<OpenWithMenu absPath="/home/u/proj/src/a.ts" relativePath="src/a.ts" />);
    fireEvent.click(screen.getByTestId('codex-open-with'));
    const menu = screen.getByTestId('codex-open-with-menu');
    await vi.waitFor(() => expect(items(menu)).toContain('Open in Zed'));
    expect(items(menu)).toEqual([
      'Open in Visual Studio Code',
      'Open in Zed',
      'Open with system app',
      'Show in folder',
      'Copy relative path',
      'Copy absolute path',
    ]);
    fireEvent.click(screen.getByTestId('open-with-editor-zed'));
    await vi.waitFor(() =>
      expect(shell.callsOf('open_path_with').map((c) => c.args)).toEqual([
        { path: '/home/u/proj/src/a.ts', with: 'zed' },
      ]),
    );
    expect(screen.queryByTestId('codex-open-with-menu')).toBeNull();

    fireEvent.click(screen.getByTestId('codex-open-with'));
    fireEvent.click(screen.getByTestId('open-with-system'));
    await vi.waitFor(() =>
      expect(shell.callsOf('plugin:opener|open_path').map((c) => c.args)).toEqual([{ path: '/home/u/proj/src/a.ts' }]),
    );
    // The list was loaded once for both openings.
    expect(shell.callsOf('editor_apps')).toHaveLength(1);
  });

  test('shows no editors when the command is not supported, and the other entries still work', async () => {
    const shell = desktop(
      new FakeShell().on('editor_apps', () => {
        throw 'NOT_SUPPORTED: editor applications are not available on this platform';
      }),
    );
    render(<OpenWithMenu absPath="/home/u/proj" isDirectory label="Open folder" />);
    expect(screen.getByTestId('codex-open-with').textContent).toContain('Open folder');
    fireEvent.click(screen.getByTestId('codex-open-with'));
    await vi.waitFor(() => expect(shell.callsOf('editor_apps')).toHaveLength(1));
    const menu = screen.getByTestId('codex-open-with-menu');
    expect(items(menu)).toEqual(['Open with system app', 'Show in folder', 'Copy absolute path']);
    expect(within(menu).getAllByRole('separator')).toHaveLength(1);
  });

  test('a copy entry shows its outcome and closes the menu a moment later', async () => {
    const shell = desktop(new FakeShell().on('editor_apps', () => []));
    render(<OpenWithMenu absPath="/home/u/proj/src/a.ts" relativePath="src/a.ts" />);
    vi.useFakeTimers();
    fireEvent.click(screen.getByTestId('codex-open-with'));
    fireEvent.click(screen.getByTestId('open-with-copy-relative'));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(10);
    });
    expect(screen.getByTestId('open-with-copy-relative').textContent).toBe('Copied');
    expect(shell.callsOf('plugin:clipboard|write_text').map((c) => c.args)).toEqual([{ text: 'src/a.ts' }]);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(700);
    });
    expect(screen.queryByTestId('codex-open-with-menu')).toBeNull();
  });

  test("while another computer is controlled, this computer's editors, viewer and folder are not offered", async () => {
    const link: RemoteLink = {
      ready: () => true,
      wait: async () => undefined,
      supports: () => true,
      pushBudget: () => ({ rate: 1, burst: 1, maxFrameBytes: 1 }),
    };
    const computer = activeComputerSwitch(remoteComputer({ id: 'box', name: 'Box' }, link));
    const shell = desktop(new FakeShell().on('editor_apps', () => EDITORS));
    const wrapper = servicesWrapper(viewServicesOver(undefined, { computer }));
    const view = renderBare(<OpenWithMenu absPath="/home/u/proj/src/a.ts" relativePath="src/a.ts" />, { wrapper });
    fireEvent.click(screen.getByTestId('codex-open-with'));
    expect(items(screen.getByTestId('codex-open-with-menu'))).toEqual([
      'Open on this device',
      'Copy relative path',
      'Copy absolute path',
    ]);
    expect(shell.callsOf('editor_apps')).toEqual([]);
    view.unmount();
    // A folder there has nothing to open here.
    const folder = renderBare(<OpenWithMenu absPath="/home/u/proj" isDirectory label="Open folder" />, { wrapper });
    expect(folder.container.innerHTML).toBe('');
  });

  test('is not shown in the web build', () => {
    const { container } = render(<OpenWithMenu absPath="/home/u/proj/src/a.ts" />);
    expect(container.innerHTML).toBe('');
  });
});

describe('right click on a file link', () => {
  test('opens the file menu at the pointer with the editor rows; Escape closes it', async () => {
    const shell = desktop(new FakeShell().on('editor_apps', () => EDITORS));
    render(
      <FileLinkCard link={{ workspacePath: '/home/u/proj', path: 'src/a.ts', line: 3 }}>
        <a href="#file:src%2Fa.ts">a.ts</a>
      </FileLinkCard>,
    );
    fireEvent.contextMenu(screen.getByText('a.ts'), { clientX: 30, clientY: 40 });
    const card = await screen.findByTestId('file-link-card');
    await within(card).findByTestId('file-link-editor-vscode');
    fireEvent.click(within(card).getByTestId('file-link-editor-vscode'));
    await vi.waitFor(() =>
      expect(shell.callsOf('open_path_with').map((c) => c.args)).toEqual([
        { path: '/home/u/proj/src/a.ts', with: 'code' },
      ]),
    );
    expect(screen.queryByTestId('file-link-card')).toBeNull();

    fireEvent.contextMenu(screen.getByText('a.ts'), { clientX: 30, clientY: 40 });
    await screen.findByTestId('file-link-card');
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(screen.queryByTestId('file-link-card')).toBeNull();
  });
});
