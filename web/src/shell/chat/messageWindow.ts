/**
 * Which messages of a long conversation are mounted: the newest ones first, older ones in
 * steps as the reader scrolls up, and all of them when asked (MOUNT_ALL_EVENT). Opening a
 * conversation of a thousand turns then mounts what the screen shows, not every turn. Once
 * every loaded message is mounted, scrolling up asks the store for older stored ones.
 */
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type RefObject } from 'react';
import { MOUNT_ALL_EVENT, registerMountingList } from '../../view';

/**
 * At most this many of the newest messages mount when a conversation opens (fewer when they
 * fill a screen on their own), and each step adds this many older ones: the first paint and
 * each step stay short.
 */
export const MESSAGE_WINDOW = 8;
export const MESSAGE_STEP = 4;
/** About a screen of text: the opening mounts no more messages than it takes to fill it. */
const SCREEN_CHARS = 2400;

/**
 * How many of the newest messages fill about a screen: at least the newest turn (a question
 * and its answer), at most MESSAGE_WINDOW. `size` answers a message's length in characters.
 */
export function screenful<T>(messages: readonly T[], size: (message: T) => number): number {
  let chars = 0;
  let n = 0;
  while (n < messages.length && n < MESSAGE_WINDOW && (n < 2 || chars < SCREEN_CHARS)) {
    chars += size(messages[messages.length - 1 - n]!);
    n += 1;
  }
  return n;
}

interface WindowState {
  sessionId: string;
  /** How many of the newest messages are mounted. */
  limit: number;
  /** The message count last seen, so messages that arrive later stay mounted. */
  seen: number;
  /** The newest message's key last seen: older messages loaded in front do not change it. */
  lastKey: string | undefined;
}

export interface OlderMessages {
  /** Whether the store holds messages older than the loaded ones. */
  available: boolean;
  load: () => void;
}

/** The nearest ancestor that scrolls, or null. */
function scrollParent(element: HTMLElement | null): HTMLElement | null {
  for (let e = element?.parentElement ?? null; e; e = e.parentElement) {
    const overflow = getComputedStyle(e).overflowY;
    if (overflow === 'auto' || overflow === 'scroll') return e;
  }
  return null;
}

/**
 * Answers the index of the first mounted message, and whether the element `top` (placed
 * above the mounted messages) is needed. When `top` comes near the visible area, older
 * messages mount, with the scroll position kept on what the reader was looking at; with all
 * of them mounted, `older.load` brings older stored ones.
 */
export function useMessageWindow(
  sessionId: string,
  count: number,
  top: RefObject<HTMLElement | null>,
  lastKey?: string,
  older?: OlderMessages,
  opening = MESSAGE_WINDOW,
): { first: number; sentinel: boolean } {
  // Without IntersectionObserver nothing could ask for more: mount everything.
  const observable = typeof IntersectionObserver !== 'undefined';
  const [state, setState] = useState<WindowState>({ sessionId, limit: opening, seen: count, lastKey });
  let current = state;
  if (state.sessionId !== sessionId) current = { sessionId, limit: opening, seen: count, lastKey };
  else if (state.seen === 0 && count > 0) current = { sessionId, limit: opening, seen: count, lastKey };
  else if (count !== state.seen || lastKey !== state.lastKey) {
    // Messages added after the first load (a new turn, a streamed answer) join the mounted
    // ones; the first load of a conversation (from nothing) and older pages do not.
    const appended = lastKey !== state.lastKey;
    const grown = appended && state.seen > 0 && count > state.seen ? count - state.seen : 0;
    // A page of older messages in front waits for the reader's scrolling like any other.
    const limit = !appended && count > state.seen ? Math.min(state.limit, state.seen) : state.limit + grown;
    current = { sessionId, limit, seen: count, lastKey };
  }
  if (current !== state) setState(current);

  const first = observable ? Math.max(0, count - current.limit) : 0;
  const loadOlder = observable && first === 0 && older?.available ? older.load : null;
  const anchor = useRef<{ height: number; top: number } | null>(null);

  const mountMore = useCallback(
    (all: boolean) => {
      const scroller = scrollParent(top.current);
      anchor.current = scroller ? { height: scroller.scrollHeight, top: scroller.scrollTop } : null;
      setState((s) => ({ ...s, limit: all ? Number.POSITIVE_INFINITY : s.limit + MESSAGE_STEP }));
    },
    [top],
  );

  // Older messages went in above: move the view down by what they added.
  useLayoutEffect(() => {
    const saved = anchor.current;
    anchor.current = null;
    const scroller = saved ? scrollParent(top.current) : null;
    if (saved && scroller) scroller.scrollTop = saved.top + (scroller.scrollHeight - saved.height);
  }, [first, top]);

  useEffect(() => {
    if (first === 0 && !loadOlder) return undefined;
    const release = first > 0 ? registerMountingList() : () => undefined;
    const onAll = () => mountMore(true);
    if (first > 0) window.addEventListener(MOUNT_ALL_EVENT, onAll);
    const element = top.current;
    const observer = new IntersectionObserver(
      (entries) => {
        if (!entries.some((e) => e.isIntersecting)) return;
        if (first > 0) mountMore(false);
        else loadOlder?.();
      },
      { root: scrollParent(element), rootMargin: '1200px 0px 0px 0px' },
    );
    if (element) observer.observe(element);
    return () => {
      release();
      window.removeEventListener(MOUNT_ALL_EVENT, onAll);
      observer.disconnect();
    };
  }, [first, mountMore, top, loadOlder]);

  return { first, sentinel: first > 0 || !!loadOlder };
}
