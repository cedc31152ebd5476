/** A vertical drag handle that resizes the pane on its left; arrow keys move it by 8 px. */
import { useRef, type KeyboardEvent, type PointerEvent } from 'react';

const KEY_STEP = 8;

export function ResizeHandle({
  label,
  width,
  min,
  max,
  onResize,
  onCommit,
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
  testId?: string;
}) {
  const drag = useRef<{ startX: number; startWidth: number; latest: number } | null>(null);
  const clamp = (value: number) => Math.round(Math.max(min, Math.min(max, value)));

  const onPointerDown = (event: PointerEvent<HTMLDivElement>) => {
    if (event.button > 0) return;
    event.preventDefault();
    event.currentTarget.setPointerCapture?.(event.pointerId);
    drag.current = { startX: event.clientX, startWidth: width, latest: width };
  };
  const onPointerMove = (event: PointerEvent<HTMLDivElement>) => {
    const state = drag.current;
    if (!state) return;
    state.latest = clamp(state.startWidth + event.clientX - state.startX);
    onResize(state.latest);
  };
  const onPointerUp = () => {
    const state = drag.current;
    drag.current = null;
    if (state) onCommit(state.latest);
  };
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key !== 'ArrowLeft' && event.key !== 'ArrowRight') return;
    event.preventDefault();
    onCommit(clamp(width + (event.key === 'ArrowRight' ? KEY_STEP : -KEY_STEP)));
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
