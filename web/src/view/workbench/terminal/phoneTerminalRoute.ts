/**
 * The open state of the phone's terminal page: the route's search ("panel" = "terminal", the run
 * to show in "terminal"), so the system back button and history close it.
 */
import { useEffect } from 'react';
import { usePhonePanelRoute } from '../sidePane/phonePanelRoute';
import { pinTerminalTab, setActiveTerminal, terminalScopeKey } from './terminalTabs';

/**
 * Opening pushes the search (replacing it when the page is already open); closing goes back when
 * this page pushed the entry, else drops both parameters in place.
 */
export function usePhoneTerminalRoute(sessionId: string | undefined) {
  const route = usePhonePanelRoute('terminal');
  const runId = route.subject;

  useEffect(() => {
    if (!runId) return;
    pinTerminalTab(runId);
    setActiveTerminal(terminalScopeKey(sessionId), runId);
  }, [runId, sessionId]);

  return { open: route.open, openPage: route.openPage, close: route.close };
}
