/**
 * The boards pane's entry points for the chat page: the side pane's "board" kind and the workbench
 * layout's docked panel. The pane's code (BoardBody.tsx) loads when one of them first shows.
 */
import { lazy, Suspense, type ComponentProps } from 'react';
import { lazySidePaneBody, registerSidePaneBody } from '../../view/workbench/sidePane/paneBodies';

const loadBody = () => import('./BoardBody');

let registered = false;

/** Offers the "board" kind in the side pane (once). */
export function registerBoardPaneBody(): void {
  if (registered) return;
  registered = true;
  registerSidePaneBody(
    'board',
    lazySidePaneBody(() => loadBody().then((m) => m.BoardPaneBody)),
  );
}

const Panel = lazy(() => loadBody().then((m) => ({ default: m.ShellBoardPanel })));

/** The workbench layout's panel; nothing shows while its code loads. */
export function ShellBoardPanel(props: ComponentProps<typeof Panel>) {
  return (
    <Suspense fallback={null}>
      <Panel {...props} />
    </Suspense>
  );
}
