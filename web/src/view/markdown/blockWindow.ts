/**
 * Keeps only the blocks of a long answer near the view laid out. The engine's work on every
 * frame grows with the laid-out content that stays on the page, so a long streamed answer
 * slows each frame it adds; a block far above or below the view is swapped for an empty box of
 * the same size and comes back when the reader scrolls near it.
 *
 * The box takes the block's own margins and its height, so it meets its neighbours' margins as
 * the block did; where a block's children's margins reached past its edges, the box's height is
 * corrected right after the swap, before the next paint, by where the following block moved. A
 * block that comes back is laid out anew; if it no longer fills its box exactly (the width
 * changed meanwhile), the view is moved by the difference when the block is above it, so what
 * the reader looks at stays in place.
 *
 * Nothing is swapped while the answer is short, while its blocks cannot be told apart in the
 * page (a block that rendered no element or several), for the newest blocks (the growing end),
 * for blocks that hold the reader's selection, or for blocks whose size comes late (images,
 * diagrams). When anything asks for every message (MOUNT_ALL_EVENT), every block comes back and
 * stays.
 */
import { useCallback, useLayoutEffect, useRef, useSyncExternalStore } from 'react';
import { scrollParent } from '../../core/page/scrollParent';
import { MOUNT_ALL_EVENT } from '../turn/messageMount';
import { FADE_CLASS } from './fade';

/** An answer with fewer blocks than this is laid out whole. */
export const MIN_BLOCKS = 60;
/** The newest blocks are always laid out: the stream grows there. */
export const TAIL_BLOCKS = 12;
/** Blocks further than this many view heights from the view are swapped for boxes... */
export const HIDE_SCREENS = 3;
/** ...and boxes come back once they are nearer than this many. */
export const SHOW_SCREENS = 1.5;
/** How often a changing answer is looked at. */
const CHECK_MS = 250;
/** What the renderer shows while a part of a block still loads. */
const LOADING = '.animate-spin, .animate-pulse';

export interface BlockGap {
  /** The block's text: a box stands only for the block it was measured from. */
  content: string;
  height: number;
  marginTop: number;
  marginBottom: number;
}

export interface Band {
  top: number;
  bottom: number;
}

/**
 * The first and last index (inclusive) of blocks whose extent meets `band`, found by halving
 * over `extent`, which answers block extents in document order; `first > last` when none does.
 */
export function blocksMeeting(count: number, extent: (i: number) => Band, band: Band): { first: number; last: number } {
  let lo = 0;
  let hi = count;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (extent(mid).bottom < band.top) lo = mid + 1;
    else hi = mid;
  }
  const first = lo;
  lo = first;
  hi = count;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (extent(mid).top <= band.bottom) lo = mid + 1;
    else hi = mid;
  }
  return { first, last: lo - 1 };
}

/**
 * What changes: blocks outside the hide range go (`hide`), boxes inside the show range come back
 * (`show`); between the two ranges nothing changes, so a reader scrolling to and fro near an edge
 * does not swap the same blocks back and forth. The newest `tail` blocks are never hidden.
 */
export function planWindow(
  count: number,
  hidden: (i: number) => boolean,
  keep: { first: number; last: number },
  near: { first: number; last: number },
  tail: number,
): { hide: number[]; show: number[] } {
  const hide: number[] = [];
  const show: number[] = [];
  const limit = count - tail;
  for (let i = 0; i < count; i += 1) {
    const isHidden = hidden(i);
    if (isHidden && i >= near.first && i <= near.last) show.push(i);
    else if (isHidden && i >= limit) show.push(i);
    else if (!isHidden && i < limit && (i < keep.first || i > keep.last)) hide.push(i);
  }
  return { hide, show };
}

/**
 * The height each new box should have after the swap. `before[k]` and `after[k]` are the top of
 * the element following the k-th new box (in document order), before and after the swap; a box
 * whose height was off moved every element after it by that much, so the k-th box's own error is
 * what the k-th follower moved beyond the (k-1)-th.
 */
export function correctedHeights(heights: number[], before: number[], after: number[]): number[] {
  let moved = 0;
  return heights.map((height, k) => {
    const now = after[k]! - before[k]!;
    const own = now - moved;
    moved = now;
    return Math.max(1, height - own);
  });
}

/** Whether a block's size is known only after it loads something. */
export function sizesLate(content: string): boolean {
  return /```\s*mermaid|!\[|<img\b/i.test(content);
}

interface Pending {
  index: number;
  /** The follower's top, relative to the answer's top, before the swap. */
  followerTop: number;
}

/** The boxes of one answer, and the checks that place them. */
export class BlockWindow {
  private readonly gaps = new Map<number, BlockGap>();
  private readonly listeners = new Map<number, Set<() => void>>();
  private readonly contents = new Map<number, string>();
  private body: HTMLElement | null = null;
  private scroller: HTMLElement | null = null;
  private timer: ReturnType<typeof setTimeout> | undefined;
  private frame = 0;
  private running = false;
  private stopped = false;
  private swapped: Pending[] = [];
  private restored: number[] = [];
  private anchor: { element: Element; top: number } | null = null;
  /** A swap waits for React's commit; `settleQueued` once its correction is queued. */
  private settling = false;
  private settleQueued = false;
  private settleTimer: ReturnType<typeof setTimeout> | undefined;
  private checkedAt = 0;
  /** Each block's height at the last check that looked at it: a block is boxed once it holds. */
  private readonly heights = new Map<number, number>();

  constructor(private readonly find: () => HTMLElement | null) {}

  /** The box standing for block `index`, if one does and it was measured from this text. */
  gap(index: number, content: string): BlockGap | undefined {
    const gap = this.gaps.get(index);
    return gap && gap.content === content ? gap : undefined;
  }

  subscribe(index: number, content: string, listener: () => void): () => void {
    let set = this.listeners.get(index);
    if (!set) {
      set = new Set();
      this.listeners.set(index, set);
    }
    set.add(listener);
    this.contents.set(index, content);
    return () => {
      set.delete(listener);
      if (set.size === 0) {
        this.listeners.delete(index);
        this.contents.delete(index);
      }
    };
  }

  /** The answer is in the page: checks may run. */
  start(): void {
    this.running = true;
  }

  /** Looks at the answer soon; a burst of changes is looked at once. */
  schedule(): void {
    if (!this.running || this.stopped || this.timer !== undefined) return;
    this.timer = setTimeout(() => {
      this.timer = undefined;
      this.check();
    }, CHECK_MS);
  }

  /** Every block comes back and stays. */
  stop(): void {
    this.stopped = true;
    this.showAll();
  }

  /** The answer left the page (it may come back: start). */
  dispose(): void {
    this.running = false;
    if (this.timer !== undefined) clearTimeout(this.timer);
    if (this.settleTimer !== undefined) clearTimeout(this.settleTimer);
    if (this.frame) cancelAnimationFrame(this.frame);
    this.timer = undefined;
    this.settleTimer = undefined;
    this.frame = 0;
    this.scroller?.removeEventListener('scroll', this.onScroll);
    window.removeEventListener(MOUNT_ALL_EVENT, this.onMountAll);
    this.scroller = null;
    this.body = null;
    this.settling = false;
    this.settleQueued = false;
  }

  /** A box or a block that came back was committed: its correction runs before the next paint. */
  committed(): void {
    if (!this.settling || this.settleQueued) return;
    this.settleQueued = true;
    queueMicrotask(() => this.settle());
  }

  // A long scroll is looked at in the next frame, a short one with the next check.
  private readonly onScroll = () => {
    const scroller = this.scroller;
    if (!scroller || this.stopped || this.frame) return;
    if (Math.abs(scroller.scrollTop - this.checkedAt) < scroller.clientHeight / 2) {
      this.schedule();
      return;
    }
    this.frame = requestAnimationFrame(() => {
      this.frame = 0;
      this.check();
    });
  };

  private readonly onMountAll = () => this.stop();

  private notify(index: number): void {
    for (const listener of this.listeners.get(index) ?? []) listener();
  }

  private showAll(): void {
    const indices = [...this.gaps.keys()];
    this.gaps.clear();
    for (const i of indices) this.notify(i);
  }

  /** The answer's element, and the element that scrolls it, once both are in the page. */
  private attach(): boolean {
    if (this.body?.isConnected && this.scroller?.isConnected) return true;
    this.scroller?.removeEventListener('scroll', this.onScroll);
    this.body = this.find();
    this.scroller = this.body ? scrollParent(this.body) : null;
    if (!this.scroller) return false;
    this.scroller.addEventListener('scroll', this.onScroll, { passive: true });
    window.removeEventListener(MOUNT_ALL_EVENT, this.onMountAll);
    window.addEventListener(MOUNT_ALL_EVENT, this.onMountAll);
    return true;
  }

  /** Swaps blocks far from the view for boxes and brings back the boxes near it. */
  check(): void {
    if (!this.running || this.stopped || this.settling || !this.attach()) return;
    const body = this.body!;
    const scroller = this.scroller!;
    this.checkedAt = scroller.scrollTop;
    const count = this.listeners.size;
    const children = body.children;
    // Each block must be exactly one element of the answer, in order. Boxes stand in their
    // blocks' own places, so where that does not hold for a moment they simply stay as they are.
    if (count < MIN_BLOCKS || children.length !== count || !this.listeners.has(count - 1)) return;
    const view = scroller.getBoundingClientRect();
    if (view.height <= 0) return;
    const rects = new Map<number, DOMRect>();
    const extent = (i: number): DOMRect => {
      let rect = rects.get(i);
      if (!rect) {
        rect = children[i]!.getBoundingClientRect();
        rects.set(i, rect);
      }
      return rect;
    };
    const widen = (screens: number): Band => ({
      top: view.top - screens * view.height,
      bottom: view.bottom + screens * view.height,
    });
    const keep = blocksMeeting(count, extent, widen(HIDE_SCREENS));
    const near = blocksMeeting(count, extent, widen(SHOW_SCREENS));
    const plan = planWindow(count, (i) => this.gaps.has(i), keep, near, TAIL_BLOCKS);
    // What the reader has selected stays in the page.
    const selection = typeof document.getSelection === 'function' ? document.getSelection() : null;
    const selected: Range[] = [];
    if (selection && !selection.isCollapsed) {
      for (let r = 0; r < selection.rangeCount; r += 1) selected.push(selection.getRangeAt(r));
    }
    const origin = body.getBoundingClientRect().top;
    const swapped: Pending[] = [];
    let unsettled = false;
    for (const i of plan.hide) {
      const element = children[i] as HTMLElement;
      const content = this.contents.get(i);
      if (content === undefined || sizesLate(content)) continue;
      if (selected.some((range) => range.intersectsNode(element))) continue;
      const rect = extent(i);
      // A block is boxed only at the size it keeps: not while a part of it is still loading
      // (the library's spinner or placeholder), nor before a later check found it as tall.
      const was = this.heights.get(i);
      this.heights.set(i, rect.height);
      if (rect.height < 1 || element.querySelector(LOADING) || was === undefined || Math.abs(was - rect.height) > 0.5) {
        unsettled = true;
        continue;
      }
      const style = getComputedStyle(element);
      this.gaps.set(i, {
        content,
        height: rect.height,
        marginTop: parseFloat(style.marginTop) || 0,
        marginBottom: parseFloat(style.marginBottom) || 0,
      });
      swapped.push({ index: i, followerTop: extent(i + 1).top - origin });
    }
    if (unsettled) this.schedule();
    if (!swapped.length && !plan.show.length) return;
    // The first block in view that stays as it is: the view is kept on it.
    const changing = new Set([...plan.show, ...swapped.map((p) => p.index)]);
    let stays = -1;
    for (let i = Math.max(0, near.first); i <= near.last && stays < 0; i += 1) {
      if (!changing.has(i) && !this.gaps.has(i) && extent(i).bottom >= view.top) stays = i;
    }
    // Where it sits in the scrolled content, so that a scroll made meanwhile (the view following
    // the stream) is not taken for a shift.
    this.anchor = stays >= 0 ? { element: children[stays]!, top: extent(stays).top + scroller.scrollTop } : null;
    for (const i of plan.show) this.gaps.delete(i);
    this.swapped = swapped;
    this.restored = [...plan.show];
    this.settling = true;
    this.settleQueued = false;
    // React commits the new boxes and blocks in one pass; the correction runs right after that
    // commit (committed), or a moment later should none come.
    for (const p of swapped) this.notify(p.index);
    for (const i of plan.show) this.notify(i);
    this.settleTimer = setTimeout(() => this.settle(), 200);
  }

  /**
   * After React has committed the swap: boxes get their corrected heights, blocks that came
   * back lose their fade (their text is not new), and the view stays on what it showed.
   */
  private settle(): void {
    if (!this.settling) return;
    this.settling = false;
    this.settleQueued = false;
    if (this.settleTimer !== undefined) clearTimeout(this.settleTimer);
    this.settleTimer = undefined;
    const body = this.body;
    if (!body?.isConnected) return;
    const children = body.children;
    for (const i of this.restored) {
      const element = children[i];
      if (!element || this.gaps.has(i)) continue;
      for (const piece of element.querySelectorAll(`.${FADE_CLASS}`)) piece.classList.remove(FADE_CLASS);
    }
    const swapped = this.swapped.filter(
      (p) => this.gaps.has(p.index) && children[p.index]?.hasAttribute('data-md-gap'),
    );
    if (swapped.length) {
      const origin = body.getBoundingClientRect().top;
      const before = swapped.map((p) => p.followerTop);
      const after = swapped.map((p) => (children[p.index + 1]?.getBoundingClientRect().top ?? origin) - origin);
      const heights = correctedHeights(
        swapped.map((p) => this.gaps.get(p.index)!.height),
        before,
        after,
      );
      swapped.forEach((p, k) => {
        const gap = this.gaps.get(p.index)!;
        if (heights[k] === gap.height) return;
        gap.height = heights[k]!;
        (children[p.index] as HTMLElement).style.height = `${gap.height}px`;
      });
    }
    const anchor = this.anchor;
    this.anchor = null;
    this.swapped = [];
    this.restored = [];
    const scroller = this.scroller;
    if (anchor?.element.isConnected && scroller) {
      const shift = anchor.element.getBoundingClientRect().top + scroller.scrollTop - anchor.top;
      if (Math.abs(shift) >= 0.5) scroller.scrollTop += shift;
    }
  }
}

/**
 * The box standing for block `index` of `win`'s answer, or undefined while the block is laid
 * out; tells `win` when a change of either has been committed.
 */
export function useBlockGap(win: BlockWindow | null, index: number, content: string): BlockGap | undefined {
  const subscribe = useCallback(
    (listener: () => void) => (win ? win.subscribe(index, content, listener) : () => undefined),
    [win, index, content],
  );
  const snapshot = useCallback(() => win?.gap(index, content), [win, index, content]);
  const gap = useSyncExternalStore(subscribe, snapshot, snapshot);
  const shown = useRef(gap);
  useLayoutEffect(() => {
    if (shown.current === gap) return;
    shown.current = gap;
    win?.committed();
  });
  return gap;
}
