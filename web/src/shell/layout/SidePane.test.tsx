import type { ReactElement } from 'react';
import { act, cleanup, fireEvent, render as renderBare, screen } from '@testing-library/react';
import { capabilitiesStore } from '../../core/host/nativeHost';
import { WEB_CAPABILITIES } from '../../core/host/capabilities';
import { uiStore } from '../../core/settings/uiStore';
import { registerSidePaneBody } from '../../view/workbench/sidePane/paneBodies';
import {
  closePaneTabs,
  displayedTabs,
  layoutPrefs,
  openPaneTab,
  toggleSidePane,
} from '../../view/workbench/sidePane/sidePaneState';
import { resetSidePane } from '../../view/workbench/sidePane/testing/resetSidePane';
import { paneElementId, paneTabMenuEntries, SidePane } from './SidePane';
import { LOCAL_COMPUTER, remoteComputer } from '../../core/computer/activeComputer';
import type { RemoteLink } from '../../core/host/callNative';
import { servicesWrapper } from '../../view/workbench/workspace/testing/panelFixtures';

// Each pane is rendered inside the view's services, on this computer.
const render = (ui: ReactElement) => renderBare(ui, { wrapper: servicesWrapper() });

const boards = vi.hoisted(() => ({ attention: null as 'bad' | 'warn' | 'pending' | null, asked: [] as unknown[] }));
vi.mock('../../view/workbench/sidePane/boardAttention', async (original) => ({
  ...(await original<typeof import('../../view/workbench/sidePane/boardAttention')>()),
  useBoardAttention: (workspaceId: string | null) => {
    boards.asked.push(workspaceId);
    return boards.attention;
  },
}));

const t = (key: string) => key;
const labels = (entries: ReturnType<typeof paneTabMenuEntries>) =>
  entries.flatMap((e) => (e.kind === undefined || e.kind === 'item' ? [[e.label, !!e.disabled]] : []));

let unregister: (() => void)[] = [];

beforeEach(() => {
  resetSidePane();
  capabilitiesStore.setState({ capabilities: { ...WEB_CAPABILITIES, canRunShell: false } });
  unregister = [
    registerSidePaneBody('changes', () => <p data-testid="stub-changes">review</p>),
    registerSidePaneBody('terminal', () => <p data-testid="stub-terminal">terminal</p>),
  ];
});
afterEach(() => {
  cleanup();
  for (const u of unregister) u();
  boards.attention = null;
  boards.asked = [];
});

describe('side pane', () => {
  // The files body's code is imported on its first show, which is slow in jsdom on a busy machine.
  it(
    'offers only registered kinds, the terminal only with a shell, and opens the chosen one',
    { timeout: 20_000 },
    async () => {
      act(() => uiStore.getState().setLayoutState('codex', { sidePaneOpen: true }));
      render(<SidePane sessionId={null} workspace={null} column={false} />);
      const choices = () =>
        [...screen.getByTestId('codex-pane-chooser').querySelectorAll('button')].map((b) => b.dataset.testid);
      // "workspace", "visual" and "board" have no body here.
      expect(choices()).toEqual(['codex-pane-choose-files', 'codex-pane-choose-changes']);
      act(() => capabilitiesStore.setState({ capabilities: { ...WEB_CAPABILITIES, canRunShell: true } }));
      expect(choices()).toEqual(['codex-pane-choose-files', 'codex-pane-choose-changes', 'codex-pane-choose-terminal']);
      fireEvent.click(screen.getByTestId('codex-pane-choose-files'));
      expect(await screen.findByTestId('viewer-empty', {}, { timeout: 15_000 })).toBeTruthy();
      const pane = screen.getByTestId('codex-side-pane');
      expect([pane.dataset.tab, pane.dataset.active]).toEqual(['files', 'files']);
      const panel = screen.getByRole('tabpanel');
      expect(panel.id).toBe('codex-pane-files-body');
      expect(panel.getAttribute('aria-labelledby')).toBe('codex-pane-files-tab');
    },
  );

  it('closes a tab on a middle click pressed and released on it', () => {
    act(() => {
      openPaneTab('changes');
      openPaneTab('files');
    });
    render(<SidePane sessionId={null} workspace={null} column={false} />);
    const tab = () => screen.getAllByTestId('side-pane-tab').find((el) => el.dataset.tabId === 'changes');
    fireEvent.mouseDown(tab()!, { button: 1 });
    fireEvent.mouseUp(
      screen.getAllByTestId('side-pane-tab').find((el) => el.dataset.tabId === 'files')!,
      { button: 1 },
    );
    expect(tab()).toBeDefined();
    fireEvent.mouseDown(tab()!, { button: 1 });
    fireEvent.mouseUp(tab()!, { button: 1 });
    expect(tab()).toBeUndefined();
    expect(displayedTabs()).toEqual(['files']);
  });

  it('shows the chooser once the last tab is closed and the pane is toggled again', () => {
    act(() => openPaneTab('changes'));
    render(<SidePane sessionId={null} workspace={null} column={false} />);
    expect(screen.getByTestId('stub-changes')).toBeTruthy();
    act(() => closePaneTabs(['changes']));
    expect(layoutPrefs()).toMatchObject({ sidePaneOpen: false, sidePaneTab: null });
    act(() => toggleSidePane());
    expect(screen.getByTestId('codex-pane-chooser')).toBeTruthy();
    expect(screen.getByTestId('codex-side-pane').dataset.tab).toBe('chooser');
  });

  it('is a sheet in column mode, closed by its backdrop', () => {
    act(() => openPaneTab('changes'));
    render(<SidePane sessionId={null} workspace={null} column />);
    expect(screen.getByRole('dialog').dataset.testid).toBe('codex-side-pane');
    fireEvent.click(screen.getAllByRole('button', { name: 'Close side pane' })[0]!);
    expect(layoutPrefs().sidePaneOpen).toBe(false);
    expect(screen.queryByTestId('codex-side-pane')).toBeNull();
  });
});

describe('board attention', () => {
  it("marks the board tab with the workspace's dot only while another tab is active", () => {
    boards.attention = 'warn';
    unregister.push(registerSidePaneBody('board', () => <p data-testid="stub-board">board</p>));
    act(() => {
      openPaneTab('board');
      openPaneTab('changes');
    });
    const workspace = { id: 'ws-1', name: 'W', roots: [{ path: '/w' }] } as never;
    render(<SidePane sessionId={null} workspace={workspace} column={false} />);
    const boardTab = () => screen.getAllByTestId('side-pane-tab').find((el) => el.dataset.tabId === 'board')!;
    expect(boardTab().querySelector('[data-testid="board-attention-dot"]')?.getAttribute('data-attention')).toBe(
      'warn',
    );
    expect(boards.asked).toContain('ws-1');
    act(() => openPaneTab('board'));
    expect(boardTab().querySelector('[data-testid="board-attention-dot"]')).toBeNull();
  });
});

describe('tab menu', () => {
  const tabs = ['changes', 'file:/w::a.ts', 'terminal'];
  it.each([
    [
      'a middle tab',
      'file:/w::a.ts',
      true,
      [
        ['sidePane.menu.close', false],
        ['sidePane.menu.closeOthers', false],
        ['sidePane.menu.closeLeft', false],
        ['sidePane.menu.closeRight', false],
        ['sidePane.menu.closeFiles', false],
        ['sidePane.menu.closeAll', false],
        ['sidePane.menu.reopen', false],
      ],
    ],
    [
      'the first tab, nothing to reopen',
      'changes',
      false,
      [
        ['sidePane.menu.close', false],
        ['sidePane.menu.closeOthers', false],
        ['sidePane.menu.closeLeft', true],
        ['sidePane.menu.closeRight', false],
        ['sidePane.menu.closeFiles', false],
        ['sidePane.menu.closeAll', false],
        ['sidePane.menu.reopen', true],
      ],
    ],
    [
      'the last tab',
      'terminal',
      false,
      [
        ['sidePane.menu.close', false],
        ['sidePane.menu.closeOthers', false],
        ['sidePane.menu.closeLeft', false],
        ['sidePane.menu.closeRight', true],
        ['sidePane.menu.closeFiles', false],
        ['sidePane.menu.closeAll', false],
        ['sidePane.menu.reopen', true],
      ],
    ],
  ])('for %s', (_, target, canReopen, expected) => {
    expect(labels(paneTabMenuEntries(target, tabs, canReopen, t, LOCAL_COMPUTER.files)).slice(0, 7)).toEqual(expected);
  });

  it('disables what needs tabs when there are none, and adds the path items for a file tab', () => {
    expect(labels(paneTabMenuEntries(null, [], true, t, LOCAL_COMPUTER.files)).map(([, d]) => d)).toEqual([
      true,
      true,
      true,
      true,
      true,
      true,
      false,
    ]);
    const fileItems = labels(
      paneTabMenuEntries('file:/w::src/a.ts', ['file:/w::src/a.ts'], false, t, LOCAL_COMPUTER.files),
    ).slice(7);
    expect(fileItems.map(([l]) => l)).toEqual(['Copy relative path', 'Copy absolute path', 'Show in folder']);
    // A controlled computer's file is not in this computer's file manager.
    const link: RemoteLink = {
      ready: () => true,
      wait: async () => undefined,
      supports: () => true,
      pushBudget: () => ({ rate: 1, burst: 1, maxFrameBytes: 1 }),
    };
    const there = remoteComputer({ id: 'box', name: 'Box' }, link).files;
    const remoteItems = labels(paneTabMenuEntries('file:/w::src/a.ts', ['file:/w::src/a.ts'], false, t, there)).slice(
      7,
    );
    expect(remoteItems.map(([l]) => l)).toEqual(['Copy relative path', 'Copy absolute path']);
    expect(labels(paneTabMenuEntries('changes', ['changes'], false, t, LOCAL_COMPUTER.files))).toHaveLength(7);
  });

  it('derives element ids with unsafe characters replaced', () => {
    expect(paneElementId('file:/w::src/a b.ts', 'body')).toBe('codex-pane-file__w__src_a_b_ts-body');
  });
});
