/**
 * Keeps the chat at its newest content while the reader is at the bottom. The reader scrolling
 * up stops it; reaching the bottom again resumes it. The scroller is moved when its content
 * changes size (a resize observation comes after layout, so nothing is measured twice in a
 * frame), and a scroll only measures the content when it may change the decision.
 */
import { useEffect, useRef, type RefObject } from 'react';
import { scrollParent } from '../../core/page/scrollParent';

/** How far from the bottom (in pixels) still counts as at the bottom. */
export const FOLLOW_SLACK_PX = 24;

/** The scroll box's figures the decision needs; read lazily, as each read may ask for layout. */
export interface ScrollFigures {
  readonly scrollTop: number;
  readonly scrollHeight: number;
  readonly clientHeight: number;
}

export function atBottom(box: ScrollFigures): boolean {
  return box.scrollHeight - box.scrollTop - box.clientHeight <= FOLLOW_SLACK_PX;
}

export class FollowState {
  following = true;
  private lastTop = 0;

  /** The view scrolled (the reader, or this state's own move): whether it still follows. */
  scrolled(box: ScrollFigures): boolean {
    const top = box.scrollTop;
    const wentUp = top < this.lastTop - 1;
    this.lastTop = top;
    // Moving down or staying while following needs no measuring: the view stays where it is.
    if (this.following && !wentUp) return true;
    this.following = atBottom(box);
    return this.following;
  }

  /** The content changed size: the scroll position to take, or null to leave the view alone. */
  resized(box: ScrollFigures): number | null {
    if (!this.following) return null;
    const end = Math.max(0, box.scrollHeight - box.clientHeight);
    if (Math.abs(end - box.scrollTop) < 1) return null;
    this.lastTop = end;
    return end;
  }

  /** Follow again from here on (a new message was sent or arrived). */
  resume(): void {
    this.following = true;
  }
}

/**
 * Follows the content of `content` in its scroll parent; `resumeKey` changing (the newest
 * message) follows again and goes to the end. Without resize observation (tests, old engines)
 * only the move on a new message is made.
 */
export function useFollowNewest(content: RefObject<HTMLElement | null>, resumeKey: string | undefined): void {
  const follow = useRef<FollowState | null>(null);
  const observed = useRef<HTMLElement | null>(null);
  useEffect(() => {
    const element = content.current;
    const scroller = element && typeof ResizeObserver !== 'undefined' ? scrollParent(element) : null;
    if (!element || !scroller) return undefined;
    const state = (follow.current ??= new FollowState());
    const onScroll = () => state.scrolled(scroller);
    const observer = new ResizeObserver(() => {
      const end = state.resized(scroller);
      if (end != null) scroller.scrollTop = end;
    });
    scroller.addEventListener('scroll', onScroll, { passive: true });
    observer.observe(element);
    observed.current = scroller;
    return () => {
      observed.current = null;
      scroller.removeEventListener('scroll', onScroll);
      observer.disconnect();
    };
  }, [content]);
  useEffect(() => {
    const scroller = observed.current;
    const state = follow.current;
    if (scroller && state) {
      state.resume();
      const end = state.resized(scroller);
      if (end != null) scroller.scrollTop = end;
    } else content.current?.lastElementChild?.scrollIntoView?.({ block: 'end' });
  }, [content, resumeKey]);
}
