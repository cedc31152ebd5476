/** The separator between a docked pane and the chat: drag or arrow keys change the pane's width. */
import { useRef, type KeyboardEvent, type PointerEvent, type RefObject } from 'react';
import { clampPaneWidth, RESIZE_STEP } from './paneWidth';

export interface PaneResizeHandleProps {
  label: string;
  width: number;
  min: number;
  max: number;
  maxRatio?: number;
  paneSide?: 'right' | 'left';
  paneRef: RefObject<HTMLElement | null>;
  onResize(width: number): void;
  onDragChange?(dragging: boolean): void;
}

function markResizing(on: boolean): void {
  const root = document.documentElement;
  if (on) {
    root.setAttribute('data-pane-resizing', '');
    root.style.setProperty('cursor', 'col-resize');
    root.style.setProperty('user-select', 'none');
  } else {
    root.removeAttribute('data-pane-resizing');
    root.style.removeProperty('cursor');
    root.style.removeProperty('user-select');
  }
}

export function PaneResizeHandle(props: PaneResizeHandleProps) {
  const { label, width, min, max, maxRatio, paneSide = 'right', paneRef, onResize, onDragChange } = props;
  const drag = useRef<{ anchor: number; rowWidth: number | undefined; pointerId: number } | null>(null);

  const clamp = (value: number, rowWidth: number | undefined) =>
    clampPaneWidth({ value, min, max, rowWidth, maxRatio });

  const end = (target: HTMLElement) => {
    const d = drag.current;
    if (!d) return;
    drag.current = null;
    if (target.hasPointerCapture?.(d.pointerId)) target.releasePointerCapture(d.pointerId);
    markResizing(false);
    onDragChange?.(false);
  };

  const onPointerDown = (event: PointerEvent<HTMLDivElement>) => {
    if (event.button !== 0) return;
    const pane = paneRef.current;
    if (!pane) return;
    event.preventDefault();
    const rect = pane.getBoundingClientRect();
    const parent = pane.parentElement?.getBoundingClientRect().width;
    drag.current = {
      anchor: paneSide === 'right' ? rect.right : rect.left,
      rowWidth: parent || undefined,
      pointerId: event.pointerId,
    };
    event.currentTarget.setPointerCapture?.(event.pointerId);
    markResizing(true);
    onDragChange?.(true);
  };

  const onPointerMove = (event: PointerEvent<HTMLDivElement>) => {
    const d = drag.current;
    if (!d) return;
    if (event.buttons === 0) return end(event.currentTarget);
    const raw = paneSide === 'right' ? d.anchor - event.clientX : event.clientX - d.anchor;
    onResize(clamp(raw, d.rowWidth));
  };

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key !== 'ArrowLeft' && event.key !== 'ArrowRight') return;
    event.preventDefault();
    const widen = (event.key === 'ArrowLeft') === (paneSide === 'right');
    const rowWidth = paneRef.current?.parentElement?.getBoundingClientRect().width || undefined;
    onResize(clamp(width + (widen ? RESIZE_STEP : -RESIZE_STEP), rowWidth));
  };

  return (
    <div
      role="separator"
      aria-orientation="vertical"
      aria-label={label}
      aria-valuenow={Math.round(width)}
      aria-valuemin={min}
      aria-valuemax={max}
      tabIndex={0}
      className="qv-pane-resize w-1 shrink-0 cursor-col-resize hover:bg-[var(--qv-brand)]/40 focus-visible:bg-[var(--qv-brand)]/60"
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={(e) => end(e.currentTarget)}
      onPointerCancel={(e) => end(e.currentTarget)}
      onLostPointerCapture={(e) => end(e.currentTarget)}
      onKeyDown={onKeyDown}
    />
  );
}
