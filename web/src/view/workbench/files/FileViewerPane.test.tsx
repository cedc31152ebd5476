import type { ReactElement } from 'react';
import { act, cleanup, fireEvent, render as renderBare, screen } from '@testing-library/react';
import { i18n } from '../../../core/i18n/i18n';
import { uiStore } from '../../../core/settings/uiStore';
import { filesStore } from '../../files/filesStore';
import { preloadMarkdown } from '../../markdown/Markdown';
import { FileViewerPane } from './FileViewerPane';
import { servicesWrapper } from '../workspace/testing/panelFixtures';

// Each screen is rendered inside the view's services, on this computer.
const render = (ui: ReactElement) => renderBare(ui, { wrapper: servicesWrapper() });

// The active computer's files, as the viewer reads them.
vi.mock('../../../core/bridge/bridge', async (original) => {
  const real = await original<typeof import('../../../core/bridge/bridge')>();
  const bridge = { ...real.localBridge, workspaceReadText: async () => 'first line\nsecond line\n' };
  return { ...real, bridgeOf: () => bridge };
});

beforeAll(async () => {
  await i18n.changeLanguage('en-US');
  await preloadMarkdown();
  // jsdom has no pointer events; a mouse event with a pointer id stands in for them.
  if (typeof window.PointerEvent === 'undefined') {
    class FakePointerEvent extends MouseEvent {
      pointerId: number;
      constructor(type: string, init: PointerEventInit = {}) {
        super(type, init);
        this.pointerId = init.pointerId ?? 0;
      }
    }
    vi.stubGlobal('PointerEvent', FakePointerEvent);
  }
}, 60_000);
beforeEach(() => {
  filesStore.setState({ open: [], activeKey: '', viewerOpen: false });
  uiStore.setState({
    fileViewerWidth: undefined,
    workspacePanelOpen: false,
    terminalPanelOpen: false,
    visualPanelOpen: false,
    boardPanelOpen: false,
    terminalPanelWidth: 520,
  });
});
afterEach(cleanup);

/** The chat row: 1,200 px wide, with the chat column and the docked pane. */
function Row() {
  return (
    <div
      ref={(el) => {
        if (el) el.getBoundingClientRect = () => ({ width: 1200 }) as DOMRect;
      }}
    >
      <main>chat</main>
      <FileViewerPane />
    </div>
  );
}

const pane = () => screen.queryByTestId('file-viewer-pane');
const handle = () => screen.getByRole('separator', { name: 'Resize file viewer' });
const paneWidth = () => pane()!.style.width;

describe('docked file viewer pane', () => {
  test('an opened file shows in the pane; drag and arrow keys resize it and store the width; Escape closes', async () => {
    render(<Row />);
    expect(pane()).toBeNull();

    act(() => filesStore.getState().openFile({ workspacePath: '/ws', path: 'src/notes.txt' }));
    expect(screen.getByRole('tab', { name: 'notes.txt' }).getAttribute('aria-selected')).toBe('true');
    expect(await screen.findByText(/second line/)).toBeTruthy();
    // Unset: 46 % of the 1,200-px row; the row leaves 1,200 − 360 − 4 = 836 at most.
    expect(paneWidth()).toBe('552px');
    expect(handle().getAttribute('aria-valuemax')).toBe('836');

    // Left widens a pane on the right of its handle, by 16 px, and stores at once.
    fireEvent.keyDown(handle(), { key: 'ArrowLeft' });
    expect(paneWidth()).toBe('568px');
    expect(uiStore.getState().fileViewerWidth).toBe(568);

    // A drag resizes live and stores only when it ends; past the room it stops at 836.
    fireEvent.pointerDown(handle(), { button: 0, clientX: 700, pointerId: 1 });
    fireEvent.pointerMove(handle(), { clientX: 500, pointerId: 1 });
    expect(paneWidth()).toBe('768px');
    expect(uiStore.getState().fileViewerWidth).toBe(568);
    fireEvent.pointerMove(handle(), { clientX: 0, pointerId: 1 });
    fireEvent.pointerUp(handle(), { pointerId: 1 });
    expect(paneWidth()).toBe('836px');
    expect(uiStore.getState().fileViewerWidth).toBe(836);

    // An open terminal panel takes its own width plus its separator from the row.
    act(() => uiStore.getState().toggleTerminalPanel(true));
    expect(paneWidth()).toBe('320px');
    act(() => uiStore.getState().toggleTerminalPanel(false));
    expect(paneWidth()).toBe('836px');

    // A menu that is open takes Escape for itself.
    const menu = document.createElement('div');
    menu.setAttribute('role', 'menu');
    document.body.append(menu);
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(pane()).not.toBeNull();
    menu.remove();

    fireEvent.keyDown(window, { key: 'Escape' });
    expect(pane()).toBeNull();
    // Closing hides the pane; the open files stay for the next time.
    expect(filesStore.getState().open).toHaveLength(1);

    act(() => filesStore.getState().openFile({ workspacePath: '/ws', path: 'README.md' }));
    expect(paneWidth()).toBe('836px');
    expect(screen.getAllByRole('tab').map((tab) => tab.textContent)).toEqual(['notes.txt', 'README.md']);
    expect(await screen.findByText(/second line/)).toBeTruthy();
  });

  test('the "Hide viewer" button closes the pane, and an Escape someone handled does not', async () => {
    render(<Row />);
    act(() => filesStore.getState().openFile({ workspacePath: '/ws', path: 'a.txt', line: 2 }));
    expect(await screen.findByText(/second line/)).toBeTruthy();
    const handled = new KeyboardEvent('keydown', { key: 'Escape', cancelable: true, bubbles: true });
    handled.preventDefault();
    act(() => void window.dispatchEvent(handled));
    expect(pane()).not.toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Hide viewer' }));
    expect(pane()).toBeNull();
    expect(filesStore.getState().viewerOpen).toBe(false);
  });
});
