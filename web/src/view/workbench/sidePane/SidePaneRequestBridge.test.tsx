import { act, cleanup, render } from '@testing-library/react';
import { uiStore } from '../../../core/settings/uiStore';
import { filesStore } from '../../files/filesStore';
import { SidePaneRequestBridge } from './SidePaneRequestBridge';
import { registerSidePaneBody } from './paneBodies';
import { paneRequests, requestBoardOpen, requestVisualOpen } from './paneRequests';
import { requestTerminalOpen, terminalTabs } from '../terminal/terminalTabs';
import { activeTabId, closeSidePane, displayedTabs, layoutPrefs, openPaneTab, sidePaneTabs } from './sidePaneState';
import { resetSidePane } from './testing/resetSidePane';

beforeEach(() => {
  resetSidePane();
  render(<SidePaneRequestBridge />);
});
afterEach(() => cleanup());

describe('side pane requests', () => {
  it('a file opened anywhere shows it in the files tab; closing the pane does not bring it back', () => {
    act(() => openPaneTab('changes'));
    act(() => filesStore.getState().openFile({ workspacePath: '/w', path: 'a.ts' }));
    expect(layoutPrefs()).toMatchObject({ sidePaneOpen: true, sidePaneTab: 'files' });
    expect(activeTabId()).toBe('file:/w::a.ts');
    expect(displayedTabs()).toEqual(['changes', 'file:/w::a.ts']);
    act(() => closeSidePane());
    expect(filesStore.getState().viewerOpen).toBe(false);
    act(() => filesStore.getState().setActive('/w::a.ts'));
    expect(layoutPrefs().sidePaneOpen).toBe(false);
  });

  it('the tree popover request opens the files tab instead', () => {
    act(() => filesStore.getState().setTreePopoverOpen(true));
    expect(filesStore.getState().treePopoverOpen).toBe(false);
    expect(layoutPrefs()).toMatchObject({ sidePaneOpen: true, sidePaneTab: 'files' });
  });

  it.each([
    ['toggleTerminalPanel', 'terminal'],
    ['toggleWorkspacePanel', 'workspace'],
    ['toggleBoardPanel', 'board'],
  ] as const)('a rising %s opens the %s tab', (toggle, tab) => {
    act(() => uiStore.getState()[toggle]());
    expect(layoutPrefs()).toMatchObject({ sidePaneOpen: true, sidePaneTab: tab });
    expect(sidePaneTabs.getState().order).toEqual([tab]);
  });
});

describe('terminal, visual and boards requests', () => {
  let unregister: (() => void)[] = [];
  beforeEach(() => {
    cleanup();
    terminalTabs.setState(terminalTabs.getInitialState(), true);
    paneRequests.setState(paneRequests.getInitialState(), true);
  });
  afterEach(() => {
    for (const u of unregister) u();
    unregister = [];
  });
  const register = (kind: 'terminal' | 'visual' | 'board') => unregister.push(registerSidePaneBody(kind, () => null));

  it('a terminal request for this conversation selects its run and opens the tab; one for another waits', () => {
    register('terminal');
    render(<SidePaneRequestBridge sessionId="s1" workspaceId="w1" />);
    act(() => requestTerminalOpen('run-9', 's2'));
    expect(layoutPrefs().sidePaneOpen).toBe(false);
    expect(terminalTabs.getState().pending).not.toBeNull();
    act(() => requestTerminalOpen('run-1', 's1'));
    expect(layoutPrefs()).toMatchObject({ sidePaneOpen: true, sidePaneTab: 'terminal' });
    expect(terminalTabs.getState().pending).toBeNull();
    expect(terminalTabs.getState().active.s1).toBe('run-1');
  });

  it('leaves a request for a kind without a body, and takes it once the body arrives', () => {
    render(<SidePaneRequestBridge sessionId="s1" workspaceId="w1" />);
    act(() => requestVisualOpen());
    expect(layoutPrefs().sidePaneOpen).toBe(false);
    expect(paneRequests.getState().visual).not.toBeNull();
    act(() => {
      register('visual');
    });
    expect(layoutPrefs()).toMatchObject({ sidePaneOpen: true, sidePaneTab: 'visual' });
    expect(paneRequests.getState().visual).toBeNull();
  });

  it('a boards request naming this workspace or none opens the board tab', () => {
    register('board');
    render(<SidePaneRequestBridge sessionId="s1" workspaceId="w1" />);
    act(() => requestBoardOpen('w2'));
    expect(layoutPrefs().sidePaneOpen).toBe(false);
    act(() => requestBoardOpen('w1', 'w1::/r::b'));
    expect(layoutPrefs()).toMatchObject({ sidePaneOpen: true, sidePaneTab: 'board' });
    expect(paneRequests.getState().board).toBeNull();
  });

  it('a route naming a terminal run selects it, opens the tab and is cleared', () => {
    register('terminal');
    const taken = vi.fn();
    const { rerender } = render(
      <SidePaneRequestBridge sessionId="s1" terminalRoute={{ runId: 'run-3' }} onTerminalRouteTaken={taken} />,
    );
    expect(taken).toHaveBeenCalledTimes(1);
    expect(layoutPrefs()).toMatchObject({ sidePaneOpen: true, sidePaneTab: 'terminal' });
    expect(terminalTabs.getState().active.s1).toBe('run-3');
    expect(terminalTabs.getState().pinned.has('run-3')).toBe(true);
    rerender(<SidePaneRequestBridge sessionId="s1" terminalRoute={null} onTerminalRouteTaken={taken} />);
    expect(taken).toHaveBeenCalledTimes(1);
  });
});
