import { act, cleanup, render, screen } from '@testing-library/react';
import { i18n } from '../../core/i18n/i18n';
import { uiStore } from '../../core/settings/uiStore';
import { filesStore } from '../../view/files/filesStore';
import { closeSidePane, openPaneTab } from '../../view/workbench/sidePane/sidePaneState';
import { resetSidePane } from '../../view/workbench/sidePane/testing/resetSidePane';
import { SessionPanelLayout, shellPanelLayout, usePanelLayout, type ShellPanelInput } from './panelLayout';

const base: ShellPanelInput = {
  desktop: true,
  contextPanel: true,
  chatLayout: true,
  viewportWidth: 1400,
  panelWidth: 400,
  mainMinWidth: 420,
  choice: 'double',
  workspaceColumnWidth: 140,
  workspacePanelVisible: false,
  viewerVisible: false,
};

describe('the shell lays out the session panel', () => {
  // 56 rail + panel + 4 + page minimum must fit; the panel must hold 220 px of list beside 112 px.
  it.each([
    ['all fits', {}, 'double', true, 176, 140, undefined],
    ['the user chose one column', { choice: 'single' }, 'single', true, 176, 140, undefined],
    [
      'exactly the room, the column capped by it',
      { viewportWidth: 880, workspaceColumnWidth: 200 },
      'double',
      true,
      156,
      156,
      undefined,
    ],
    ['one pixel short', { viewportWidth: 879 }, 'single', false, 155, 140, { key: 'tooNarrow' }],
    [
      'an open viewer takes the room',
      { viewportWidth: 1100, mainMinWidth: 684, viewerVisible: true },
      'single',
      false,
      112,
      112,
      { key: 'collapse', occupants: ['fileViewer'] },
    ],
    [
      'both occupants named',
      { viewportWidth: 1100, mainMinWidth: 1008, viewerVisible: true, workspacePanelVisible: true },
      'single',
      false,
      112,
      112,
      { key: 'collapse', occupants: ['workspacePanel', 'fileViewer'] },
    ],
    ['a panel too narrow for two lists', { panelWidth: 300 }, 'single', false, 112, 112, { key: 'tooNarrow' }],
    ['the edit layout', { chatLayout: false }, 'single', false, 176, 140, { key: 'tooNarrow' }],
    ['a sidebar sliding over the page', { contextPanel: false }, 'single', false, 176, 140, { key: 'tooNarrow' }],
    ['not the desktop', { desktop: false }, 'single', false, 176, 140, { key: 'tooNarrow' }],
  ] as const)('%s', (_name, patch, mode, canDouble, max, width, hint) => {
    const layout = shellPanelLayout({ ...base, ...patch });
    expect(layout).toMatchObject({ mode, canDouble, workspaceMaxWidth: max, workspaceWidth: width });
    expect(layout.hint).toEqual(hint);
  });

  it('offers the switch only beside a docked panel on the desktop', () => {
    expect(shellPanelLayout(base).switchable).toBe(true);
    expect(shellPanelLayout({ ...base, contextPanel: false }).switchable).toBe(false);
    expect(shellPanelLayout({ ...base, desktop: false }).switchable).toBe(false);
  });
});

function Probe() {
  const layout = usePanelLayout();
  return (
    <output data-testid="probe" data-mode={layout.mode}>
      {layout.doubleHint ?? ''}
    </output>
  );
}

describe('SessionPanelLayout', () => {
  beforeEach(async () => {
    resetSidePane();
    await i18n.changeLanguage('en-US');
    uiStore.setState({ panelLayout: 'double', workspaceColumnWidth: 140 });
    render(
      <SessionPanelLayout viewportWidth={1100} panelWidth={400} contextPanel>
        <Probe />
      </SessionPanelLayout>,
    );
  });
  afterEach(() => {
    cleanup();
    resetSidePane();
  });

  const probe = () => screen.getByTestId('probe');

  it('an open side pane turns two columns into one, and closing it brings them back', () => {
    expect(probe().dataset.mode).toBe('double');
    act(() => openPaneTab('terminal'));
    expect(probe().dataset.mode).toBe('single');
    expect(probe().textContent).toBe('The window is too narrow for the two-column view; widen it to enable');
    act(() => closeSidePane());
    expect(probe().dataset.mode).toBe('double');
    expect(probe().textContent).toBe('');
  });

  it('names the file viewer as what to collapse', () => {
    act(() => filesStore.getState().openFile({ workspacePath: '/w', path: 'a.ts' }));
    act(() => openPaneTab('files'));
    expect(probe().dataset.mode).toBe('single');
    expect(probe().textContent).toBe(
      "The window can't fit the two-column view; collapse the file viewer, or widen the window to enable",
    );
  });

  it('follows the stored choice', () => {
    act(() => uiStore.setState({ panelLayout: 'single' }));
    expect(probe().dataset.mode).toBe('single');
    expect(probe().textContent).toBe('');
  });
});
