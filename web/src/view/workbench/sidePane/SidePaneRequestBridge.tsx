/**
 * Opens side-pane tabs on requests from elsewhere: a file opened, the tree asked for, a terminal,
 * visual or boards request, a route naming a terminal run, a legacy panel flag set.
 */
import { useEffect, useRef } from 'react';
import { uiStore } from '../../../core/settings/uiStore';
import { filesStore } from '../../files/filesStore';
import { requestTerminalOpen, takeTerminalOpenRequest, terminalTabs } from '../terminal/terminalTabs';
import { registeredSidePaneKinds, subscribeSidePaneBodies, type SidePaneTab } from './paneBodies';
import { paneRequests, takeBoardOpenRequest, takeVisualOpenRequest } from './paneRequests';
import { activeTabId, layoutPrefs, openPaneTab, syncFileTabs } from './sidePaneState';

const FLAGS = [
  ['workspacePanelOpen', 'workspace'],
  ['terminalPanelOpen', 'terminal'],
  ['visualPanelOpen', 'visual'],
  ['boardPanelOpen', 'board'],
] as const;

function showsFiles(): boolean {
  const prefs = layoutPrefs();
  return prefs.sidePaneOpen && prefs.sidePaneTab === 'files';
}

export interface SidePaneRequestBridgeProps {
  /** The conversation the chat page shows; requests for another one wait. */
  sessionId?: string | null;
  /** The conversation's workspace; boards requests for another one wait. */
  workspaceId?: string | null;
  /** The route asks to show the terminal, on this run when it names one. */
  terminalRoute?: { runId?: string } | null;
  /** Removes the route's request once it was taken. */
  onTerminalRouteTaken?: () => void;
}

const registered = (kind: SidePaneTab) => registeredSidePaneKinds().includes(kind);

/** Runs while the side pane's host is mounted. */
export function SidePaneRequestBridge({
  sessionId = null,
  workspaceId = null,
  terminalRoute = null,
  onTerminalRouteTaken,
}: SidePaneRequestBridgeProps = {}) {
  // A kind whose body is not registered yet leaves its request for a later host (or the docked panel).
  useEffect(() => {
    const take = () => {
      if (registered('terminal') && terminalTabs.getState().pending && takeTerminalOpenRequest(sessionId))
        openPaneTab('terminal');
      const requests = paneRequests.getState();
      if (registered('visual') && requests.visual && takeVisualOpenRequest(sessionId)) openPaneTab('visual');
      if (registered('board') && requests.board && takeBoardOpenRequest(workspaceId)) openPaneTab('board');
    };
    take();
    const stops = [terminalTabs.subscribe(take), paneRequests.subscribe(take), subscribeSidePaneBodies(take)];
    return () => stops.forEach((stop) => stop());
  }, [sessionId, workspaceId]);

  const routeTaken = useRef(onTerminalRouteTaken);
  routeTaken.current = onTerminalRouteTaken;
  const routeRun = terminalRoute ? (terminalRoute.runId ?? '') : null;
  useEffect(() => {
    if (routeRun === null) return;
    // Selecting the run goes through the terminal's own request, which the effect above takes.
    requestTerminalOpen(routeRun || undefined, sessionId ?? undefined);
    routeTaken.current?.();
  }, [routeRun, sessionId]);

  useEffect(() => {
    const onFiles = (s: ReturnType<typeof filesStore.getState>, prev: ReturnType<typeof filesStore.getState>) => {
      if (s.open !== prev.open) syncFileTabs(s.open);
      const fileEvent = s.open !== prev.open || s.activeKey !== prev.activeKey || s.openNonce !== prev.openNonce;
      if (fileEvent && s.viewerOpen && s.open.length > 0 && !showsFiles()) openPaneTab('files');
      if (s.treePopoverOpen && !prev.treePopoverOpen) {
        s.setTreePopoverOpen(false);
        openPaneTab('files');
      }
    };
    const stopFiles = filesStore.subscribe(onFiles);
    const stopFlags = uiStore.subscribe((s, prev) => {
      for (const [flag, kind] of FLAGS) {
        if (!s[flag] || prev[flag]) continue;
        const prefs = layoutPrefs();
        if (!(prefs.sidePaneOpen && activeTabId() === (kind as SidePaneTab))) openPaneTab(kind);
      }
    });
    syncFileTabs();
    return () => {
      stopFiles();
      stopFlags();
    };
  }, []);
  return null;
}
