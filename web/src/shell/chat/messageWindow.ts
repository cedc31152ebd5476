/**
 * Which messages of a long conversation are mounted: the newest ones first, older ones in
 * steps as the reader scrolls up, and all of them when asked (MOUNT_ALL_EVENT). Opening a
 * conversation of a thousand turns then mounts what the screen shows, not every turn. At
 * most MAX_MOUNTED stay mounted while the reader scrolls: going up unmounts the newest ones,
 * coming back down mounts them again and unmounts the oldest, so the rendered rows (and what
 * they hold) stay bounded however far the reader goes. Near the oldest loaded message,
 * scrolling up asks the store for older stored ones.
 *
 * Messages that are not mounted keep their place as two placeholders (one above the mounted
 * ones, one below) as tall as those messages were when last measured, or an estimate from their
 * length before that. The scrollbar then spans the loaded conversation, and a reader who jumps
 * far (drags the bar, goes to the top) mounts only what the view lands on instead of every
 * message on the way. Where a page of older messages arrives in front, the view stays put.
 */
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type RefObject } from 'react';
import { scrollParent } from '../../core/page/scrollParent';
import { MOUNT_ALL_EVENT, registerMountingList } from '../../view';

/**
 * At most this many of the newest messages mount when a conversation opens (fewer when they
 * fill a screen on their own), and each step adds this many: the first paint and each step
 * stay short.
 */
export const MESSAGE_WINDOW = 8;
export const MESSAGE_STEP = 6;
/** The most messages kept mounted while the reader scrolls through a long conversation. */
export const MAX_MOUNTED = 48;
/** Older stored messages are asked for once no more than this many loaded ones wait above. */
export const OLDER_AHEAD = 2 * MESSAGE_STEP;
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

export interface WindowState {
  sessionId: string;
  /** The mounted messages start this many messages from the newest. */
  limit: number;
  /** This many of the newest messages are not mounted (the reader scrolled far up). */
  drop: number;
  /** The message count last seen, so messages that arrive later stay mounted. */
  seen: number;
  /** The newest message's key last seen: older messages loaded in front do not change it. */
  lastKey: string | undefined;
}

export function openWindow(
  sessionId: string,
  count: number,
  lastKey: string | undefined,
  opening: number,
): WindowState {
  return { sessionId, limit: opening, drop: 0, seen: count, lastKey };
}

/**
 * The window after the messages changed: another conversation or a first load opens anew;
 * messages added at the end join the mounted ones (and bring the reader back to the newest);
 * a page of older messages in front waits for the reader's scrolling like any other.
 */
export function followMessages(
  state: WindowState,
  sessionId: string,
  count: number,
  lastKey: string | undefined,
  opening: number,
): WindowState {
  if (state.sessionId !== sessionId || (state.seen === 0 && count > 0))
    return openWindow(sessionId, count, lastKey, opening);
  if (count === state.seen && lastKey === state.lastKey) return state;
  const appended = lastKey !== state.lastKey;
  if (!appended) {
    const limit = count > state.seen ? Math.min(state.limit, state.seen) : state.limit;
    return { ...state, limit, seen: count, lastKey };
  }
  const grown = state.seen > 0 && count > state.seen ? count - state.seen : 0;
  // Scrolled away from the newest: the view goes back to it, with a bounded window there.
  const limit = state.drop > 0 ? Math.min(state.limit + grown, MAX_MOUNTED) : state.limit + grown;
  return { ...state, limit, drop: 0, seen: count, lastKey };
}

/**
 * One step of the reader's scrolling over `count` messages: older messages mount, or newer
 * ones, or all of them.
 */
export function stepWindow(state: WindowState, direction: 'older' | 'newer' | 'all', count: number): WindowState {
  if (direction === 'all') return { ...state, limit: Number.POSITIVE_INFINITY, drop: 0 };
  if (direction === 'older') {
    if (!Number.isFinite(state.limit)) return state;
    const limit = Math.min(state.limit + MESSAGE_STEP, count);
    return { ...state, limit, drop: Math.max(state.drop, limit - MAX_MOUNTED) };
  }
  const drop = Math.max(0, state.drop - MESSAGE_STEP);
  return { ...state, drop, limit: Math.min(state.limit, drop + MAX_MOUNTED) };
}

/** The mounted messages of `count`: indexes `first` (included) to `last` (excluded). */
export function mountedRange(state: WindowState, count: number): { first: number; last: number } {
  const first = Math.max(0, count - state.limit);
  return { first, last: Math.max(first, count - state.drop) };
}

/** An unmeasured message's placeholder: a base for its frame and a line per CHARS_PER_LINE characters. */
export const PLACEHOLDER_BASE_PX = 40;
export const CHARS_PER_LINE = 90;
export const LINE_PX = 22;

export function estimatedHeight(chars: number): number {
  return PLACEHOLDER_BASE_PX + Math.ceil(Math.max(0, chars) / CHARS_PER_LINE) * LINE_PX;
}

/**
 * The height of rows `from` (included) to `to` (excluded) as one element in a column that puts
 * `gap` between its children: their heights and the gaps between them.
 */
export function placeholderHeight(height: (index: number) => number, from: number, to: number, gap: number): number {
  if (to <= from) return 0;
  let sum = 0;
  for (let i = from; i < to; i += 1) sum += height(i) + gap;
  return sum - gap;
}

/**
 * The rows of `count` that meet the band from `top` to `bottom` (pixels from the first row's
 * top, rows `gap` apart); past the end, the last row, before the start, the first.
 */
export function rowsAt(
  height: (index: number) => number,
  count: number,
  gap: number,
  top: number,
  bottom: number,
): { first: number; last: number } {
  if (count === 0) return { first: 0, last: 0 };
  let y = 0;
  let first = -1;
  let last = count;
  for (let i = 0; i < count; i += 1) {
    const end = y + height(i);
    if (first < 0 && end >= top) first = i;
    if (y > bottom) {
      last = i;
      break;
    }
    y = end + gap;
  }
  if (first < 0) first = count - 1;
  return { first, last: Math.max(last, first + 1) };
}

/** The window showing rows `first` to `last` of `count` (a jump: whatever was mounted goes). */
export function placeWindow(state: WindowState, count: number, first: number, last: number): WindowState {
  return { ...state, limit: count - first, drop: count - last };
}

/**
 * The heights of a conversation's messages by key: measured while mounted, otherwise the
 * estimate. Kept across renders (and conversations: keys do not repeat between them).
 */
export class RowHeights {
  private readonly measured = new Map<string, number>();

  height(key: string, estimate: number): number {
    return this.measured.get(key) ?? estimate;
  }

  /** Reads the heights of the mounted rows (children of `list` carrying their key). */
  measure(list: HTMLElement): void {
    for (const row of list.children) {
      const key = (row as HTMLElement).dataset?.key;
      if (!key) continue;
      const px = (row as HTMLElement).offsetHeight;
      if (px > 0) this.measured.set(key, px);
    }
  }
}

/** What the list tells the window about its rows, for the placeholders and jumps. */
export interface RowPlacement {
  /** The element holding the rows (each with `data-key`) and the placeholders. */
  list: RefObject<HTMLElement | null>;
  keyOf: (index: number) => string;
  /** The estimated height of a row never measured. */
  estimate: (index: number) => number;
}

export interface OlderMessages {
  /** Whether the store holds messages older than the loaded ones. */
  available: boolean;
  load: () => void;
}

/** Runs `run` once the next frame has painted; answers how to cancel it. */
function afterPaint(run: () => void): () => void {
  if (typeof requestAnimationFrame !== 'function') {
    run();
    return () => undefined;
  }
  let timer: ReturnType<typeof setTimeout> | undefined;
  const frame = requestAnimationFrame(() => {
    timer = setTimeout(run, 0);
  });
  return () => {
    cancelAnimationFrame(frame);
    if (timer !== undefined) clearTimeout(timer);
  };
}

function observe(element: HTMLElement | null, margin: string, onNear: () => void): (() => void) | undefined {
  if (!element) return undefined;
  const observer = new IntersectionObserver(
    (entries) => {
      if (entries.some((e) => e.isIntersecting)) onNear();
    },
    { root: scrollParent(element), rootMargin: margin },
  );
  observer.observe(element);
  return () => observer.disconnect();
}

/**
 * Answers the mounted messages (`first` to `last`), whether the element `top` (placed above
 * them) is needed and whether `bottom` (placed below them) is. When `top` comes near the
 * visible area, older messages mount; when `bottom` does, newer ones; either way the scroll
 * position stays on what the reader was looking at. With few of them left to mount above,
 * `older.load` brings older stored ones.
 */
export function useMessageWindow(
  sessionId: string,
  count: number,
  top: RefObject<HTMLElement | null>,
  bottom: RefObject<HTMLElement | null>,
  lastKey?: string,
  older?: OlderMessages,
  opening = MESSAGE_WINDOW,
  rows?: RowPlacement,
): {
  first: number;
  last: number;
  sentinel: boolean;
  newer: boolean;
  above: number;
  below: number;
  /** The opening screenful has painted. */
  painted: boolean;
} {
  // Without IntersectionObserver nothing could ask for more: mount everything.
  const observable = typeof IntersectionObserver !== 'undefined';
  const [state, setState] = useState<WindowState>(() => openWindow(sessionId, count, lastKey, opening));
  const current = followMessages(state, sessionId, count, lastKey, opening);
  if (current !== state) setState(current);

  const { first, last } = observable ? mountedRange(current, count) : { first: 0, last: count };
  // Asked for a little ahead, so the reader scrolling up does not wait at the top for the read.
  const loadOlder = observable && first <= OLDER_AHEAD && older?.available ? older.load : null;
  const anchor = useRef<{ element: Element; top: number } | null>(null);
  const counted = useRef(count);
  counted.current = count;

  // The placeholders of the messages that are not mounted.
  const [store] = useState(() => new RowHeights());
  const gap = useRef(0);
  const placement = useRef(rows);
  placement.current = rows;
  const heightAt = useCallback(
    (i: number) => {
      const r = placement.current;
      return r ? store.height(r.keyOf(i), r.estimate(i)) : 0;
    },
    [store],
  );
  const placed = !!rows && observable;
  const above = placed ? placeholderHeight(heightAt, 0, first, gap.current) : 0;
  const below = placed ? placeholderHeight(heightAt, last, count, gap.current) : 0;
  const shown = useRef({ first, last, count });
  shown.current = { first, last, count };
  const before = useRef<{ key: string | undefined; above: number }>({ key: undefined, above: 0 });

  const mount = useCallback(
    (direction: 'older' | 'newer' | 'all') => {
      // A message that stays mounted, and where it is now: the view is kept on it.
      const element = direction === 'newer' ? bottom.current?.previousElementSibling : top.current?.nextElementSibling;
      anchor.current = element ? { element, top: element.getBoundingClientRect().top } : null;
      setState((s) => stepWindow(s, direction, counted.current));
    },
    [top, bottom],
  );

  // Messages went in or out above the anchor: move the view by what that shifted it.
  // A page of older messages in front (the same message first mounted, a taller placeholder
  // above it): move the view by what the placeholder grew. Then note the mounted rows' heights.
  useLayoutEffect(() => {
    const saved = anchor.current;
    anchor.current = null;
    const firstKey = first < last ? placement.current?.keyOf(first) : undefined;
    const was = before.current;
    before.current = { key: firstKey, above };
    const list = placement.current?.list.current;
    if (saved?.element.isConnected) {
      const scroller = scrollParent(saved.element);
      const shift = saved.element.getBoundingClientRect().top - saved.top;
      if (scroller && shift) scroller.scrollTop += shift;
    } else if (list && firstKey !== undefined && firstKey === was.key && above !== was.above) {
      const scroller = scrollParent(list);
      if (scroller) scroller.scrollTop += above - was.above;
    }
    if (list && placed) {
      if (!gap.current) gap.current = parseFloat(getComputedStyle(list).rowGap) || 0;
      store.measure(list);
    }
  }, [first, last, above, placed, store]);

  // The opening screenful paints before anything more mounts or loads around it.
  const [painted, setPainted] = useState<string | undefined>(undefined);
  useEffect(() => afterPaint(() => setPainted(sessionId)), [sessionId]);
  const ready = painted === sessionId;

  const partial = first > 0 || last < count;
  useEffect(() => {
    if (!ready || (!partial && !loadOlder)) return undefined;
    const release = partial ? registerMountingList() : () => undefined;
    const onAll = () => mount('all');
    if (partial) window.addEventListener(MOUNT_ALL_EVENT, onAll);
    const stopTop = observe(top.current, '1200px 0px 0px 0px', () => {
      if (first > 0) mount('older');
      loadOlder?.();
    });
    const stopBottom = last < count ? observe(bottom.current, '0px 0px 1200px 0px', () => mount('newer')) : undefined;
    return () => {
      release();
      window.removeEventListener(MOUNT_ALL_EVENT, onAll);
      stopTop?.();
      stopBottom?.();
    };
  }, [ready, first, last, count, partial, mount, top, bottom, loadOlder]);

  // A view that lands far from the mounted messages (the bar dragged, the top or the end
  // reached at once) mounts what it shows instead of stepping there.
  const list = rows?.list;
  useEffect(() => {
    const element = list?.current;
    const scroller = ready && placed && element ? scrollParent(element) : null;
    if (!element || !scroller) return undefined;
    let frame = 0;
    const check = () => {
      frame = 0;
      const { first: from, last: to, count: total } = shown.current;
      if (from === 0 && to === total) return;
      store.measure(element);
      const style = getComputedStyle(element);
      gap.current = parseFloat(style.rowGap) || 0;
      const viewTop =
        scroller.getBoundingClientRect().top -
        element.getBoundingClientRect().top -
        (parseFloat(style.paddingTop) || 0);
      const viewBottom = viewTop + scroller.clientHeight;
      const mountedTop = placeholderHeight(heightAt, 0, from, gap.current) + (from > 0 ? gap.current : 0);
      const mountedBottom = mountedTop + placeholderHeight(heightAt, from, to, gap.current);
      const reach = scroller.clientHeight;
      if (to > from && viewBottom >= mountedTop - reach && viewTop <= mountedBottom + reach) return;
      const band = rowsAt(heightAt, total, gap.current, viewTop, viewBottom);
      setState((s) => placeWindow(s, total, band.first, Math.min(total, band.last + 1)));
    };
    const onScroll = () => {
      if (typeof requestAnimationFrame !== 'function') check();
      else if (!frame) frame = requestAnimationFrame(check);
    };
    scroller.addEventListener('scroll', onScroll, { passive: true });
    return () => {
      scroller.removeEventListener('scroll', onScroll);
      if (frame) cancelAnimationFrame(frame);
    };
  }, [ready, placed, list, store, heightAt]);

  return { first, last, sentinel: first > 0 || !!loadOlder, newer: last < count, above, below, painted: ready };
}
