/** The side pane's state for components, and which kinds may be offered here. */
import { useSyncExternalStore } from 'react';
import { useStore } from 'zustand';
import { uiStore } from '../../../core/settings/uiStore';
import { filesStore } from '../../files/filesStore';
import { useShellAvailable } from '../terminal/useTerminals';
import { useRegisteredSidePaneKinds, type SidePaneTab } from './paneBodies';
import {
  activeTabId,
  closePaneTab,
  closeSidePane,
  displayedTabs,
  fileKeyOfTab,
  isFileTab,
  LAYOUT_KEY,
  openFileTab,
  openPaneTab,
  readWorkbenchLayoutPrefs,
  sidePaneTabs,
  toggleSidePane,
} from './sidePaneState';

export { useShellAvailable };

/** The kinds offered in the chooser and menus: registered ones, the terminal only with a shell. */
export function useOfferedKinds(): readonly SidePaneTab[] {
  const registered = useRegisteredSidePaneKinds();
  const shell = useShellAvailable();
  return shell ? registered : registered.filter((k) => k !== 'terminal');
}

export function select(id: string): void {
  if (isFileTab(id)) openFileTab(fileKeyOfTab(id));
  else openPaneTab(id as SidePaneTab);
}

export function useSidePane() {
  const raw = useStore(uiStore, (s) => s.layoutState[LAYOUT_KEY]);
  const prefs = readWorkbenchLayoutPrefs(raw);
  const tabState = useSyncExternalStore(sidePaneTabs.subscribe, sidePaneTabs.getState);
  const open = useStore(filesStore, (s) => s.open);
  const activeKey = useStore(filesStore, (s) => s.activeKey);
  const tabs = displayedTabs(tabState.order, open, prefs.sidePaneTab);
  return {
    open: prefs.sidePaneOpen,
    tab: prefs.sidePaneTab,
    activeId: activeTabId(prefs.sidePaneTab, open, activeKey),
    tabs,
    widthPref: prefs.sidePaneWidth,
    everOpened: tabState.everOpened,
    canReopenClosed: tabState.closed.length > 0,
    select,
    openTab: openPaneTab,
    closeTab: closePaneTab,
    close: closeSidePane,
    toggle: toggleSidePane,
  };
}
