/** The side pane's state for components, and which kinds may be offered here. */
import { useSyncExternalStore } from 'react';
import { useStore } from 'zustand';
import { isLocalInvoker } from '../../../core/host/callNative';
import { capabilitiesStore } from '../../../core/host/nativeHost';
import { uiStore } from '../../../core/settings/uiStore';
import { filesStore } from '../../files/filesStore';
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

/** A shell exists: the session runs on another computer, or this platform can run one. */
export function useShellAvailable(): boolean {
  const canRunShell = useStore(capabilitiesStore, (s) => s.capabilities.canRunShell);
  return canRunShell || !isLocalInvoker();
}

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
