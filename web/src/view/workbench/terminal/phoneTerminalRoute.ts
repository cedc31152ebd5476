/**
 * The open state of the phone's terminal page: the route's search ("panel" = "terminal", the run
 * to show in "terminal"), so the system back button and history close it.
 */
import { useEffect, useRef } from 'react';
import { useNavigate, useRouter, useSearch } from '@tanstack/react-router';
import { terminalRouteRequest, withoutTerminalRoute } from '../sidePane/paneRequests';
import { pinTerminalTab, setActiveTerminal, terminalScopeKey } from './terminalTabs';

type Search = Record<string, unknown>;

/**
 * Opening pushes the search (replacing it when the page is already open); closing goes back when
 * this page pushed the entry, else drops both parameters in place.
 */
export function usePhoneTerminalRoute(sessionId: string | undefined) {
  const search = useSearch({ strict: false }) as Search;
  const navigate = useNavigate();
  const router = useRouter();
  const pushed = useRef(false);
  const request = terminalRouteRequest(search);
  const open = request !== null;
  const openRef = useRef(open);
  openRef.current = open;
  const runId = request?.runId;

  useEffect(() => {
    if (!runId) return;
    pinTerminalTab(runId);
    setActiveTerminal(terminalScopeKey(sessionId), runId);
  }, [runId, sessionId]);

  const actions = useRef({
    openPage: (run?: string) => {
      const already = openRef.current;
      void navigate({
        to: '.',
        search: (prev: Search) => ({
          ...withoutTerminalRoute(prev),
          panel: 'terminal',
          ...(run ? { terminal: run } : {}),
        }),
        replace: already,
      } as never);
      if (!already) pushed.current = true;
    },
    close: () => {
      if (pushed.current) {
        pushed.current = false;
        router.history.back();
        return;
      }
      void navigate({ to: '.', search: (prev: Search) => withoutTerminalRoute(prev), replace: true } as never);
    },
  });
  return { open, openPage: actions.current.openPage, close: actions.current.close };
}
