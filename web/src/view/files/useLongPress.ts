/**
 * A long press of a touch or pen pointer: held 500 ms without moving more than 10 px. It vibrates
 * briefly where the device can, fires once, and swallows the click that follows it. A context menu
 * raised by a touch press (as mobile engines do) fires it too, instead of the engine's menu.
 */
import { useEffect, useRef, type MouseEvent, type PointerEvent } from 'react';

export const LONG_PRESS_MS = 500;
export const LONG_PRESS_SLOP_PX = 10;

export interface LongPressHandlers {
  onPointerDown(event: PointerEvent): void;
  onPointerMove(event: PointerEvent): void;
  onPointerUp(event: PointerEvent): void;
  onPointerCancel(event: PointerEvent): void;
  onContextMenu(event: MouseEvent): void;
  onClickCapture(event: MouseEvent): void;
}

export function useLongPress(callback: () => void, enabled: boolean): LongPressHandlers | null {
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const start = useRef<{ x: number; y: number } | null>(null);
  const touching = useRef(false);
  const fired = useRef(false);
  const latest = useRef(callback);
  latest.current = callback;
  useEffect(() => () => clearTimeout(timer.current), []);
  if (!enabled) return null;
  const stop = () => {
    clearTimeout(timer.current);
    timer.current = undefined;
    start.current = null;
  };
  const fire = () => {
    stop();
    if (fired.current) return;
    fired.current = true;
    if (typeof navigator.vibrate === 'function') navigator.vibrate(10);
    latest.current();
  };
  return {
    onPointerDown(event) {
      if (event.pointerType !== 'touch' && event.pointerType !== 'pen') return;
      touching.current = true;
      fired.current = false;
      start.current = { x: event.clientX, y: event.clientY };
      clearTimeout(timer.current);
      timer.current = setTimeout(fire, LONG_PRESS_MS);
    },
    onPointerMove(event) {
      const from = start.current;
      if (!from) return;
      if (Math.hypot(event.clientX - from.x, event.clientY - from.y) > LONG_PRESS_SLOP_PX) stop();
    },
    onPointerUp() {
      stop();
      touching.current = false;
    },
    onPointerCancel() {
      stop();
      touching.current = false;
    },
    onContextMenu(event) {
      const pointer = (event.nativeEvent as { pointerType?: string }).pointerType;
      if (!touching.current && pointer !== 'touch') return;
      event.preventDefault();
      event.stopPropagation();
      if (!fired.current) fire();
    },
    onClickCapture(event) {
      if (!fired.current) return;
      fired.current = false;
      event.preventDefault();
      event.stopPropagation();
    },
  };
}
