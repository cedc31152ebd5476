/**
 * A vertical drag handle that resizes the pane on its left (or, with `paneSide` "right", the pane
 * on its right); arrow keys move it by `keyStep` pixels (8 by default).
 */
import { useRef, type KeyboardEvent, type PointerEvent } from 'react';

const KEY_STEP = 8;

export function ResizeHandle({
  label,
  width,
  min,
  max,
  onResize,
  onCommit,
  onDragging,
  paneSide = 'left',
  keyStep = KEY_STEP,
  testId,
}: {
  label: string;
  width: number;
  min: number;
  max: number;
  /** Called while dragging with the clamped width. */
  onResize: (width: number) => void;
  /** Called once the drag or key press ends, with the width to keep. */
  onCommit: (width: number) => void;
  /** Called when a drag starts and when it ends. */
  onDragging?: (dragging: boolean) => void;
  /** Which side of the handle the resized pane is on: dragging towards the other side widens it. */
  paneSide?: 'left' | 'right';
  keyStep?: number;
  testId?: string;
}) {
  const drag = useRef<{ startX: number; startWidth: number; latest: number } | null>(null);
  const clamp = (value: number) => Math.round(Math.max(min, Math.min(max, value)));
  // Moving towards the side away from the pane widens it.
  const grow = paneSide === 'left' ? 1 : -1;

  const onPointerDown = (event: PointerEvent<HTMLDivElement>) => {
    if (event.button > 0) return;
    event.preventDefault();
    event.currentTarget.setPointerCapture?.(event.pointerId);
    drag.current = { startX: event.clientX, startWidth: width, latest: width };
    onDragging?.(true);
  };
  const onPointerMove = (event: PointerEvent<HTMLDivElement>) => {
    const state = drag.current;
    if (!state) return;
    state.latest = clamp(state.startWidth + grow * (event.clientX - state.startX));
    onResize(state.latest);
  };
  const onPointerUp = () => {
    const state = drag.current;
    drag.current = null;
    if (!state) return;
    onDragging?.(false);
    onCommit(state.latest);
  };
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key !== 'ArrowLeft' && event.key !== 'ArrowRight') return;
    event.preventDefault();
    onCommit(clamp(width + grow * (event.key === 'ArrowRight' ? keyStep : -keyStep)));
  };

  return (
    <div
      role="separator"
      aria-orientation="vertical"
      aria-label={label}
      aria-valuenow={width}
      aria-valuemin={min}
      aria-valuemax={max}
      tabIndex={0}
      data-testid={testId}
      data-no-drag=""
      className="w-1 shrink-0 cursor-col-resize bg-transparent hover:bg-[var(--qv-border)] focus-visible:bg-[var(--qv-brand)]"
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerUp}
      onPointerCancel={onPointerUp}
      onKeyDown={onKeyDown}
    />
  );
}
