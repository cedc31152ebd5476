/**
 * The run flow of one action opened outside the pane (a header widget, a glance card): the flow
 * panel in a popover below the element that started it. Escape or a press outside closes it.
 */
import { useEffect, useRef } from 'react';
import { createPortal } from 'react-dom';
import type { BoardView } from '../../../boards/host';
import type { BoardAction } from '../../../boards/manifest';
import { actionClick } from './actionFlow';
import { BoardActionFlow, type FlowStart } from './BoardActionFlow';
import type { T } from './handOff';
import { useBoardPaneServices } from './paneServices';
import { dismissedRuns } from './useBoards';

export interface PopoverAnchor {
  x: number;
  y: number;
  w: number;
  h: number;
}

export const anchorOf = (element: Element | null | undefined): PopoverAnchor => {
  const rect = element?.getBoundingClientRect();
  return rect ? { x: rect.left, y: rect.top, w: rect.width, h: rect.height } : { x: 24, y: 24, w: 1, h: 1 };
};

const MARGIN = 8;

/** Where a popover `width` wide sits below an anchor, kept inside the window. */
export function popoverPlace(anchor: PopoverAnchor, width: number, viewport: number): { left: number; top: number } {
  const left = Math.max(MARGIN, Math.min(anchor.x, viewport - width - MARGIN));
  return { left, top: anchor.y + anchor.h + 4 };
}

export function BoardActionPopover({
  view,
  action,
  start,
  anchor,
  sessionId,
  t,
  onClose,
}: {
  view: BoardView;
  action: BoardAction;
  start: FlowStart;
  anchor: PopoverAnchor;
  sessionId: string | null;
  t: T;
  onClose(): void;
}) {
  const services = useBoardPaneServices();
  const box = useRef<HTMLDivElement>(null);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  // The width is chosen once: a failure card is wider.
  const width = useRef(
    start.origin === 'click' && actionClick(view, action, dismissedRuns).kind === 'failure' ? 360 : 340,
  ).current;
  useEffect(() => {
    const onDown = (event: MouseEvent) => {
      if (box.current && !box.current.contains(event.target as Node)) closeRef.current();
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') closeRef.current();
    };
    document.addEventListener('mousedown', onDown);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('mousedown', onDown);
      document.removeEventListener('keydown', onKey);
    };
  }, []);
  const place = popoverPlace(anchor, width, typeof window === 'undefined' ? 1024 : window.innerWidth);
  return createPortal(
    <div
      ref={box}
      className="fixed z-[60]"
      style={{ left: place.left, top: place.top, width }}
      data-testid="board-action-popover"
    >
      <div className="relative">
        <BoardActionFlow
          view={view}
          action={action}
          start={start}
          t={t}
          services={services}
          sessionId={sessionId}
          onClose={onClose}
        />
      </div>
    </div>,
    document.body,
  );
}
