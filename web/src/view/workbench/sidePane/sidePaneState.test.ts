import { beforeEach, describe, expect, it } from 'vitest';
import { uiStore } from '../../../core/settings/uiStore';
import { filesStore, openFileKey } from '../../files/filesStore';
import {
  activeTabId,
  closePaneTab,
  closePaneTabs,
  displayedTabs,
  expandToggle,
  fileTabId,
  layoutPrefs,
  openFileTab,
  openPaneTab,
  readWorkbenchLayoutPrefs,
  reopenClosedTab,
  sidePaneMaxWidth,
  sidePaneTabs,
  sidePaneWidthFor,
  syncFileTabs,
  toggleSidePane,
} from './sidePaneState';
import { resetSidePane } from './testing/resetSidePane';

const WS = '/home/u/proj';
const file = (path: string) => ({ workspacePath: WS, path });
const tabOf = (path: string) => fileTabId(openFileKey(file(path)));

function openFile(path: string) {
  filesStore.getState().openFile(file(path));
  syncFileTabs();
  openFileTab(openFileKey(file(path)));
}

beforeEach(() => {
  resetSidePane();
});

describe('layout record', () => {
  it.each([
    [
      'defaults for nothing stored',
      undefined,
      { sidebarWidth: 275, sidePaneOpen: false, sidePaneTab: null, sidePaneWidth: 0 },
    ],
    [
      'each bad field falls back alone',
      { sidebarWidth: 'wide', sidePaneOpen: 'yes', sidePaneTab: 'editor', sidePaneWidth: -5, pinnedSummaryOpen: false },
      { sidebarWidth: 275, sidePaneOpen: false, sidePaneTab: null, sidePaneWidth: 0, pinnedSummaryOpen: false },
    ],
    [
      'numbers are rounded and clamped',
      { sidebarWidth: 900.4, sidePaneWidth: 100.6, sidePaneTab: 'terminal' },
      { sidebarWidth: 520, sidePaneWidth: 360, sidePaneTab: 'terminal' },
    ],
    [
      'a huge width stops at 6000',
      { sidePaneWidth: 1e9, sidebarWidth: 10 },
      { sidePaneWidth: 6000, sidebarWidth: 240 },
    ],
    ['an infinite width is automatic', { sidePaneWidth: Infinity }, { sidePaneWidth: 0 }],
  ])('%s', (_, raw, expected) => {
    expect(readWorkbenchLayoutPrefs(raw)).toMatchObject(expected);
  });
});

describe('tabs', () => {
  it('closing the active middle tab activates its right neighbour; the last one closes and forgets', () => {
    openPaneTab('changes');
    openPaneTab('terminal');
    openPaneTab('workspace');
    openPaneTab('terminal');
    expect(displayedTabs()).toEqual(['changes', 'terminal', 'workspace']);
    closePaneTab('terminal');
    expect(activeTabId()).toBe('workspace');
    expect(layoutPrefs().sidePaneOpen).toBe(true);
    expect(uiStore.getState().workspacePanelOpen).toBe(true);
    closePaneTabs(['changes', 'workspace', 'not-a-tab']);
    expect(layoutPrefs()).toMatchObject({ sidePaneOpen: false, sidePaneTab: null });
    expect(uiStore.getState().workspacePanelOpen).toBe(false);
    // The next toggle shows the chooser.
    toggleSidePane();
    expect(layoutPrefs()).toMatchObject({ sidePaneOpen: true, sidePaneTab: null });
    expect(activeTabId()).toBeNull();
  });

  it('closing the rightmost active tab falls back to its left neighbour', () => {
    openPaneTab('changes');
    openPaneTab('workspace');
    closePaneTab('workspace');
    expect(activeTabId()).toBe('changes');
  });

  it('three tabs closed at once come back leftmost first, each at its old index', () => {
    openPaneTab('changes');
    openPaneTab('terminal');
    openPaneTab('workspace');
    openPaneTab('visual');
    openPaneTab('board');
    closePaneTabs(['terminal', 'workspace', 'board']);
    expect(displayedTabs()).toEqual(['changes', 'visual']);
    reopenClosedTab();
    expect(displayedTabs()).toEqual(['changes', 'terminal', 'visual']);
    expect(activeTabId()).toBe('terminal');
    reopenClosedTab();
    reopenClosedTab();
    expect(displayedTabs()).toEqual(['changes', 'terminal', 'workspace', 'visual', 'board']);
    expect(sidePaneTabs.getState().closed).toEqual([]);
  });

  it('a closed file tab reopens the file it held', () => {
    openFile('a.ts');
    openFile('b.ts');
    closePaneTab(tabOf('a.ts'));
    expect(filesStore.getState().open.map((f) => f.path)).toEqual(['b.ts']);
    reopenClosedTab();
    expect(filesStore.getState().open.map((f) => f.path)).toEqual(['b.ts', 'a.ts']);
    expect(displayedTabs()).toEqual([tabOf('a.ts'), tabOf('b.ts')]);
    expect(activeTabId()).toBe(tabOf('a.ts'));
  });

  it('a first file replaces the "files" tab in place and the last one closed puts it back', () => {
    openPaneTab('changes');
    openPaneTab('files');
    openPaneTab('terminal');
    expect(displayedTabs()).toEqual(['changes', 'files', 'terminal']);
    openFile('src/main.ts');
    expect(displayedTabs()).toEqual(['changes', tabOf('src/main.ts'), 'terminal']);
    expect(filesStore.getState().viewerOpen).toBe(true);
    // Closed in the viewer: the files store drops it and the tabs follow.
    filesStore.getState().closeFile(openFileKey(file('src/main.ts')));
    syncFileTabs();
    expect(displayedTabs()).toEqual(['changes', 'files', 'terminal']);
    expect(activeTabId()).toBe('files');
  });

  it('keeps at most 20 closed tabs, dropping the oldest', () => {
    const paths = Array.from({ length: 25 }, (_, i) => `f${i}.txt`);
    for (const p of paths) openFile(p);
    closePaneTabs(displayedTabs());
    const closed = sidePaneTabs.getState().closed;
    expect(closed).toHaveLength(20);
    // Pushed in reverse, so the leftmost (f0) is on top; the oldest dropped are the rightmost ones.
    expect(closed.at(-1)!.id).toBe(tabOf('f0.txt'));
    expect(closed[0]!.id).toBe(tabOf('f19.txt'));
    for (let i = 0; i < 21; i++) reopenClosedTab();
    expect(filesStore.getState().open).toHaveLength(20);
    expect(sidePaneTabs.getState().closed).toEqual([]);
  });

  it('sets at most one panel flag, following the open tab', () => {
    openPaneTab('terminal');
    openPaneTab('board');
    const s = uiStore.getState();
    expect([s.workspacePanelOpen, s.terminalPanelOpen, s.visualPanelOpen, s.boardPanelOpen]).toEqual([
      false,
      false,
      false,
      true,
    ]);
    toggleSidePane();
    expect(uiStore.getState().boardPanelOpen).toBe(false);
    toggleSidePane();
    expect(uiStore.getState().boardPanelOpen).toBe(true);
  });

  it('stores a Review request only for "changes"', () => {
    openPaneTab('changes', { path: 'src/a.ts', root: WS });
    expect(sidePaneTabs.getState()).toMatchObject({ changesPath: 'src/a.ts', changesRoot: WS });
    expect(sidePaneTabs.getState().changesScope).toBeUndefined();
  });
});

describe('docked width', () => {
  it.each([
    // preference, viewport, row, width, max
    [0, 1600, 1400, 920, 960],
    [0, 1000, 700, 360, 396],
    [5000, 1600, 1400, 960, 960],
    [400.4, 1600, 1400, 400, 960],
    [0, 500, 500, 360, 360],
  ])('preference %d in a %d viewport, row %d: %d of at most %d', (pref, viewport, row, width, max) => {
    expect(sidePaneMaxWidth(viewport, row)).toBe(max);
    expect(sidePaneWidthFor(pref, viewport, row)).toBe(width);
  });

  it('expand stores the maximum and restore returns to automatic', () => {
    const max = sidePaneMaxWidth(1600, 1400);
    const expand = expandToggle(sidePaneWidthFor(0, 1600, 1400), max, 0, null);
    expect(expand).toEqual({ store: 960, remember: 0 });
    const restore = expandToggle(sidePaneWidthFor(expand.store, 1600, 1400), max, expand.store, expand.remember);
    expect(restore).toEqual({ store: 0, remember: null });
    expect(expandToggle(960, 960, 960, null).store).toBe(0);
  });
});
