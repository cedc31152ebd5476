/**
 * Edge-swipe back on phones: a touch that starts at the left edge and moves clearly to the right
 * goes back (on the chat home it opens the drawer instead).
 */

export const EDGE_START_ZONE = 28;
const LOCK_DX = 8;
const LOCK_RATIO = 1.15;
const ABANDON_DY = 14;
export const BACK_DX = 72;
export const BACK_RATIO = 1.25;

export type SwipeStep = 'wait' | 'abandon' | 'lock';

/** What one move does before the gesture is locked; a locked gesture stays locked. */
export function swipeStep(dx: number, dy: number): SwipeStep {
  const ady = Math.abs(dy);
  if (dx < LOCK_DX || ady > Math.abs(dx)) return ady > ABANDON_DY && ady > Math.abs(dx) ? 'abandon' : 'wait';
  return dx >= LOCK_RATIO * ady ? 'lock' : 'wait';
}

/** Whether a locked swipe ending at (dx, dy) counts: far enough and mostly horizontal. */
export function swipeGoesBack(dx: number, dy: number): boolean {
  return dx >= BACK_DX && dx >= BACK_RATIO * Math.abs(dy);
}

const IGNORED =
  'input, textarea, select, button, a, [contenteditable=""], [contenteditable="true"], [data-no-edge-back], [data-phone-drawer]';

/** A touch may start the gesture: near the left edge and not on a control or inside the drawer. */
export function swipeMayStart(x: number, target: EventTarget | null): boolean {
  if (x > EDGE_START_ZONE) return false;
  const el = target instanceof Element ? target : null;
  return !el?.closest(IGNORED);
}

export interface EdgeSwipeEnv {
  enabled(): boolean;
  path(): string;
  openDrawer(): void;
  canGoBack(): boolean;
  back(): void;
  /** Goes to "/chat", replacing the history entry. */
  home(): void;
}

interface Tracking {
  x: number;
  y: number;
  locked: boolean;
  dx: number;
  dy: number;
}

/** Listens on the window (capture) and runs the gesture; answers the uninstall. */
export function installEdgeSwipe(win: Window, env: EdgeSwipeEnv): () => void {
  let tracking: Tracking | null = null;
  const onMove = (event: TouchEvent) => {
    const touch = event.touches[0];
    if (!tracking || !touch) return;
    const dx = touch.clientX - tracking.x;
    const dy = touch.clientY - tracking.y;
    tracking.dx = dx;
    tracking.dy = dy;
    if (!tracking.locked) {
      const step = swipeStep(dx, dy);
      if (step === 'abandon') {
        stopMoves();
        tracking = null;
        return;
      }
      if (step === 'wait') return;
    }
    if (dx > 0 && dx >= LOCK_RATIO * Math.abs(dy)) {
      tracking.locked = true;
      if (event.cancelable) event.preventDefault();
    }
  };
  const stopMoves = () => win.removeEventListener('touchmove', onMove, { capture: true });
  const onStart = (event: TouchEvent) => {
    stopMoves();
    tracking = null;
    const touch = event.touches[0];
    if (!env.enabled() || event.touches.length !== 1 || !touch) return;
    if (!swipeMayStart(touch.clientX, event.target)) return;
    tracking = { x: touch.clientX, y: touch.clientY, locked: false, dx: 0, dy: 0 };
    win.addEventListener('touchmove', onMove, { capture: true, passive: false });
  };
  const onEnd = (event: TouchEvent) => {
    stopMoves();
    const done = tracking;
    tracking = null;
    if (!done?.locked) return;
    const touch = event.changedTouches[0];
    const dx = touch ? touch.clientX - done.x : done.dx;
    const dy = touch ? touch.clientY - done.y : done.dy;
    if (!swipeGoesBack(dx, dy)) return;
    const path = env.path();
    if (path === '/' || path === '/chat') env.openDrawer();
    else if (env.canGoBack()) env.back();
    else env.home();
  };
  win.addEventListener('touchstart', onStart, { capture: true, passive: true });
  win.addEventListener('touchend', onEnd, { capture: true });
  win.addEventListener('touchcancel', onEnd, { capture: true });
  return () => {
    stopMoves();
    win.removeEventListener('touchstart', onStart, { capture: true });
    win.removeEventListener('touchend', onEnd, { capture: true });
    win.removeEventListener('touchcancel', onEnd, { capture: true });
  };
}
