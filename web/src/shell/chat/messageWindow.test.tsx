import { act, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MOUNT_ALL_EVENT } from '../../view';
import { anyListMounting } from '../../view/turn/messageMount';
import type { SessionMessage } from '../services';
import { ChatColumn } from './ChatColumn';
import {
  MAX_MOUNTED,
  MESSAGE_STEP,
  MESSAGE_WINDOW,
  OLDER_AHEAD,
  estimatedHeight,
  followMessages,
  mountedRange,
  openWindow,
  placeholderHeight,
  placeWindow,
  rowsAt,
  screenful,
  stepWindow,
  type WindowState,
} from './messageWindow';
import { shellTestRoot } from '../testing/shellServices';

const shellRoot = shellTestRoot();

// jsdom has no IntersectionObserver: a stand-in that the test triggers by hand.
const observers: Array<{ callback: IntersectionObserverCallback; targets: Element[] }> = [];
class FakeObserver {
  targets: Element[] = [];
  constructor(readonly callback: IntersectionObserverCallback) {
    observers.push(this);
  }
  observe(target: Element) {
    this.targets.push(target);
  }
  unobserve() {}
  disconnect() {
    observers.splice(observers.indexOf(this), 1);
  }
  takeRecords() {
    return [];
  }
}

function messages(n: number, from = 0): SessionMessage[] {
  return Array.from(
    { length: n },
    (_, i) => ({ key: `m${from + i}`, role: 'user', content: `message ${from + i}`, status: 'done' }) as SessionMessage,
  );
}

const mounted = (container: HTMLElement) =>
  [...container.querySelectorAll('[data-testid="message-user"]')].map((e) => (e as HTMLElement).dataset.key);

/** Brings the sentinel above (or below) the mounted messages into view. */
function reach(testId: string) {
  act(() => {
    for (const o of [...observers]) {
      const targets = o.targets.filter((t) => (t as HTMLElement).dataset.testid === testId);
      if (targets.length)
        o.callback(
          targets.map((target) => ({ target, isIntersecting: true }) as IntersectionObserverEntry),
          o as never,
        );
    }
  });
}
const scrollTop = () => reach('chat-older-sentinel');
const scrollDown = () => reach('chat-newer-sentinel');

describe('screenful', () => {
  const size = (n: number) => n;
  test.each([
    ['short messages: up to the window', Array(20).fill(10), MESSAGE_WINDOW],
    ['a long newest answer: the newest turn still', [10, 10, 9000], 2],
    ['a screen reached after three', [10, 10, 200, 1000, 1300], 3],
    ['fewer messages than a turn', [10], 1],
    ['no messages', [], 0],
  ])('%s', (_name, sizes, expected) => {
    expect(screenful(sizes, size)).toBe(expected);
  });
});

describe('the mounted window', () => {
  const at = (limit: number, drop = 0, seen = 500, lastKey = 'k499'): WindowState => ({
    sessionId: 's',
    limit,
    drop,
    seen,
    lastKey,
  });
  test.each([
    ['older: one step more above', at(8), 'older', { limit: 8 + MESSAGE_STEP, drop: 0 }],
    [
      'older past the bound: the newest are unmounted',
      at(MAX_MOUNTED),
      'older',
      { limit: MAX_MOUNTED + MESSAGE_STEP, drop: MESSAGE_STEP },
    ],
    [
      'newer: the newest come back, the oldest go',
      at(MAX_MOUNTED + 20, 20),
      'newer',
      { limit: MAX_MOUNTED + 20 - MESSAGE_STEP, drop: 20 - MESSAGE_STEP },
    ],
    ['newer near the end: down to nothing dropped', at(MAX_MOUNTED + 2, 2), 'newer', { limit: MAX_MOUNTED, drop: 0 }],
    ['all: everything, nothing dropped', at(MAX_MOUNTED + 30, 30), 'all', { limit: Number.POSITIVE_INFINITY, drop: 0 }],
    ['older at the oldest: no further than the messages', at(498), 'older', { limit: 500, drop: 500 - MAX_MOUNTED }],
    ['older after all: unchanged', at(Number.POSITIVE_INFINITY), 'older', { limit: Number.POSITIVE_INFINITY, drop: 0 }],
  ] as const)('%s', (_name, state, direction, expected) => {
    const next = stepWindow(state, direction, 500);
    expect({ limit: next.limit, drop: next.drop }).toEqual(expected);
    const { first, last } = mountedRange(next, 500);
    // Bounded unless everything was asked for.
    expect(last - first).toBeLessThanOrEqual(Number.isFinite(next.limit) ? MAX_MOUNTED : 500);
  });

  test.each([
    ['nothing changed: the same state', at(20, 5), 500, 'k499', at(20, 5)],
    [
      'a new message while scrolled away: back at the newest, bounded',
      at(MAX_MOUNTED + 30, 30),
      501,
      'k500',
      at(MAX_MOUNTED, 0, 501, 'k500'),
    ],
    ['a new message at the newest: it joins the mounted', at(20), 502, 'k501', at(22, 0, 502, 'k501')],
    ['an older page in front: nothing more mounts', at(20, 5), 560, 'k499', at(20, 5, 560)],
    ['a streamed answer settling: unchanged window', at(20, 5), 500, 'k499', at(20, 5)],
  ] as const)('%s', (_name, state, count, lastKey, expected) => {
    expect(followMessages(state, 's', count, lastKey, 8)).toEqual(expected);
  });

  test('another conversation or a first load opens anew', () => {
    expect(followMessages(at(100, 40), 't', 30, 'x', 6)).toEqual(openWindow('t', 30, 'x', 6));
    expect(followMessages(at(8, 0, 0, undefined), 's', 30, 'x', 6)).toEqual(openWindow('s', 30, 'x', 6));
  });

  test.each([
    [at(8), 500, { first: 492, last: 500 }],
    [at(60, 12), 500, { first: 440, last: 488 }],
    [at(600), 500, { first: 0, last: 500 }],
    [at(10, 10), 5, { first: 0, last: 0 }],
  ])('range of %o over %i messages', (state, count, expected) => {
    expect(mountedRange(state, count)).toEqual(expected);
  });
});

describe('the message list of a long conversation', () => {
  beforeEach(() => {
    vi.stubGlobal('IntersectionObserver', FakeObserver);
    // Without frames the list counts its first screen as painted at once.
    vi.stubGlobal('requestAnimationFrame', undefined);
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    observers.length = 0;
  });

  it('mounts the newest messages first and older ones as the reader scrolls up', () => {
    const all = messages(100);
    const { container } = render(<ChatColumn sessionId="s" messages={all} />, { wrapper: shellRoot.Wrapper });
    expect(mounted(container)).toEqual(all.slice(-MESSAGE_WINDOW).map((m) => m.key));
    expect(anyListMounting()).toBe(true);
    scrollTop();
    expect(mounted(container)).toEqual(all.slice(-(MESSAGE_WINDOW + MESSAGE_STEP)).map((m) => m.key));
  });

  it('keeps what it mounted when new messages arrive, and mounts them', () => {
    const all = messages(60);
    const { container, rerender } = render(<ChatColumn sessionId="s" messages={all} />, { wrapper: shellRoot.Wrapper });
    const more = [...all, ...messages(2, 60)];
    rerender(<ChatColumn sessionId="s" messages={more} />);
    expect(mounted(container)).toEqual(more.slice(-(MESSAGE_WINDOW + 2)).map((m) => m.key));
  });

  it('mounts everything when asked, and starts over for another conversation', () => {
    const all = messages(80);
    const { container, rerender } = render(<ChatColumn sessionId="s" messages={all} />, { wrapper: shellRoot.Wrapper });
    act(() => {
      window.dispatchEvent(new Event(MOUNT_ALL_EVENT));
    });
    expect(mounted(container)).toHaveLength(80);
    expect(anyListMounting()).toBe(false);
    expect(container.querySelector('[data-testid="chat-older-sentinel"]')).toBeNull();
    const other = messages(50, 100);
    rerender(<ChatColumn sessionId="t" messages={other} />);
    expect(mounted(container)).toEqual(other.slice(-MESSAGE_WINDOW).map((m) => m.key));
  });

  it('asks the store for older messages when few loaded ones are left above, and mounts those in steps', () => {
    const load = vi.fn();
    const follow = vi.fn();
    Element.prototype.scrollIntoView = follow;
    const loaded = messages(MESSAGE_WINDOW + OLDER_AHEAD + MESSAGE_STEP, 100);
    const { container, rerender } = render(
      <ChatColumn sessionId="s" messages={loaded} older={{ available: true, load }} />,
      { wrapper: shellRoot.Wrapper },
    );
    scrollTop();
    expect(mounted(container)).toHaveLength(MESSAGE_WINDOW + MESSAGE_STEP);
    expect(load).not.toHaveBeenCalled();
    scrollTop();
    expect(mounted(container)).toHaveLength(MESSAGE_WINDOW + 2 * MESSAGE_STEP);
    expect(load).toHaveBeenCalledTimes(1);
    // An older page arrives in front: nothing more mounts until the reader scrolls, and the view stays.
    follow.mockClear();
    const shown = mounted(container);
    const withOlder = [...messages(20, 80), ...loaded];
    rerender(<ChatColumn sessionId="s" messages={withOlder} older={{ available: false, load }} />);
    expect(mounted(container)).toEqual(shown);
    expect(follow).not.toHaveBeenCalled();
    scrollTop();
    expect(mounted(container)).toEqual(withOlder.slice(-(shown.length + MESSAGE_STEP)).map((m) => m.key));
    // Every loaded message mounted and nothing older stored: nothing is asked for.
    for (let i = 0; i < 5; i += 1) scrollTop();
    expect(mounted(container)).toEqual(withOlder.map((m) => m.key));
    expect(load).toHaveBeenCalledTimes(1);
    expect(container.querySelector('[data-testid="chat-older-sentinel"]')).toBeNull();
    delete (Element.prototype as { scrollIntoView?: unknown }).scrollIntoView;
  });

  it('keeps a bounded number mounted while scrolling up, and brings the newest back on the way down', () => {
    const all = messages(200);
    const { container } = render(<ChatColumn sessionId="s" messages={all} />, { wrapper: shellRoot.Wrapper });
    const steps = Math.ceil((MAX_MOUNTED + 3 * MESSAGE_STEP - MESSAGE_WINDOW) / MESSAGE_STEP);
    for (let i = 0; i < steps; i += 1) scrollTop();
    const up = mounted(container);
    expect(up).toHaveLength(MAX_MOUNTED);
    const firstUp = 200 - MESSAGE_WINDOW - steps * MESSAGE_STEP;
    expect(up).toEqual(all.slice(firstUp, firstUp + MAX_MOUNTED).map((m) => m.key));
    expect(up).not.toContain('m199');
    expect(container.querySelector('[data-testid="chat-newer-sentinel"]')).not.toBeNull();
    expect(anyListMounting()).toBe(true);
    // Back down: the newest mount again and the oldest go, one step at a time.
    scrollDown();
    expect(mounted(container)).toEqual(
      all.slice(firstUp + MESSAGE_STEP, firstUp + MESSAGE_STEP + MAX_MOUNTED).map((m) => m.key),
    );
    for (let i = 0; i < steps; i += 1) scrollDown();
    expect(mounted(container)).toEqual(all.slice(-MAX_MOUNTED).map((m) => m.key));
    expect(container.querySelector('[data-testid="chat-newer-sentinel"]')).toBeNull();
  });

  it('mounts and loads nothing around the opening screen until it has painted', () => {
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal('requestAnimationFrame', (run: FrameRequestCallback) => frames.push(run));
    vi.stubGlobal('cancelAnimationFrame', () => undefined);
    vi.useFakeTimers();
    try {
      const load = vi.fn();
      const all = messages(MESSAGE_WINDOW + 2);
      const { container } = render(<ChatColumn sessionId="s" messages={all} older={{ available: true, load }} />, {
        wrapper: shellRoot.Wrapper,
      });
      scrollTop();
      act(() => {
        window.dispatchEvent(new Event(MOUNT_ALL_EVENT));
      });
      expect(mounted(container)).toEqual(all.slice(-MESSAGE_WINDOW).map((m) => m.key));
      expect(load).not.toHaveBeenCalled();
      act(() => {
        for (const run of frames.splice(0)) run(0);
        vi.runAllTimers();
      });
      scrollTop();
      expect(mounted(container)).toEqual(all.map((m) => m.key));
      expect(load).toHaveBeenCalledTimes(1);
    } finally {
      vi.useRealTimers();
    }
  });

  it('opens with the newest turn alone when its answer fills the screen', () => {
    const all = messages(40);
    all[39] = { ...all[39]!, content: 'long answer '.repeat(400) };
    const { container } = render(<ChatColumn sessionId="s" messages={all} />, { wrapper: shellRoot.Wrapper });
    expect(mounted(container)).toEqual(['m38', 'm39']);
  });

  it('mounts a short conversation whole', () => {
    const { container } = render(<ChatColumn sessionId="s" messages={messages(5)} />, { wrapper: shellRoot.Wrapper });
    expect(mounted(container)).toHaveLength(5);
    expect(anyListMounting()).toBe(false);
  });
});

describe('placeholders', () => {
  const fixed = (heights: number[]) => (i: number) => heights[i]!;
  test.each([
    ['all rows with the gaps between them', [10, 20, 30], 0, 3, 5, 70],
    ['one row: no gap', [10, 20, 30], 1, 2, 5, 20],
    ['no rows', [10, 20, 30], 2, 2, 5, 0],
  ])('height of %s', (_name, heights, from, to, gap, expected) => {
    expect(placeholderHeight(fixed(heights), from, to, gap)).toBe(expected);
  });

  // Five rows of 100 px, 20 px apart: row i spans 120 i to 120 i + 100.
  test.each([
    ['the top of the first row', 0, 50, { first: 0, last: 1 }],
    ['a band across two rows and a gap', 130, 250, { first: 1, last: 3 }],
    ['a band inside a gap', 105, 115, { first: 1, last: 1 + 1 }],
    ['above the first row', -400, -10, { first: 0, last: 1 }],
    ['past the last row', 5000, 5400, { first: 4, last: 5 }],
  ])('rows at %s', (_name, top, bottom, expected) => {
    expect(rowsAt(() => 100, 5, 20, top, bottom)).toEqual(expected);
  });

  test('no rows', () => {
    expect(rowsAt(() => 100, 0, 20, 0, 100)).toEqual({ first: 0, last: 0 });
  });

  test('an estimate grows with the text, a jump mounts only the band', () => {
    expect(estimatedHeight(0)).toBeLessThan(estimatedHeight(200));
    expect(estimatedHeight(200)).toBeLessThan(estimatedHeight(2000));
    const state = openWindow('s', 500, 'k499', 8);
    const placed = placeWindow(state, 500, 10, 14);
    expect(mountedRange(placed, 500)).toEqual({ first: 10, last: 14 });
  });
});

describe('a long conversation scrolled far', () => {
  const ROW = 100;
  const EST = estimatedHeight('message 0'.length);
  let scroller: HTMLDivElement;
  let top = 0;
  beforeEach(() => {
    vi.stubGlobal('IntersectionObserver', FakeObserver);
    vi.stubGlobal('requestAnimationFrame', undefined);
    // jsdom lays nothing out: a mounted message is ROW tall, the list moves with the scroller.
    vi.spyOn(HTMLElement.prototype, 'offsetHeight', 'get').mockImplementation(function (this: HTMLElement) {
      return this.dataset.key ? ROW : 0;
    });
    top = 0;
    scroller = document.createElement('div');
    scroller.style.overflowY = 'auto';
    Object.defineProperty(scroller, 'clientHeight', { value: 500 });
    Object.defineProperty(scroller, 'scrollTop', {
      get: () => top,
      set: (v: number) => {
        top = v;
      },
    });
    document.body.appendChild(scroller);
  });
  afterEach(() => {
    vi.restoreAllMocks();
    vi.unstubAllGlobals();
    observers.length = 0;
    scroller.remove();
  });

  function open(all: SessionMessage[]) {
    const view = render(<ChatColumn sessionId="s" messages={all} />, {
      wrapper: shellRoot.Wrapper,
      container: scroller,
    });
    const list = scroller.querySelector<HTMLElement>('[data-testid="chat-messages"]')!;
    list.getBoundingClientRect = () => ({ top: -top }) as DOMRect;
    return view;
  }
  const scrollTo = (y: number) =>
    act(() => {
      scroller.scrollTop = y;
      scroller.dispatchEvent(new Event('scroll'));
    });
  const px = (testId: string) =>
    parseFloat(scroller.querySelector<HTMLElement>(`[data-testid="${testId}"]`)?.style.height ?? '0');

  it('keeps the place of what is not mounted, measured where it was shown', () => {
    const all = messages(200);
    open(all);
    expect(px('chat-above')).toBe(192 * EST);
    expect(px('chat-below')).toBe(0);
    // At the top at once: only what the view shows mounts; the newest keep their measured height.
    scrollTo(0);
    const band = Math.floor(500 / EST) + 2;
    expect(mounted(scroller)).toEqual(all.slice(0, band).map((m) => m.key));
    expect(px('chat-above')).toBe(0);
    expect(px('chat-below')).toBe((192 - band) * EST + 8 * ROW);
    // Into the middle: the rows there, nothing on the way.
    // (the rows shown at the top are measured now: row 100 starts at 10 rows and 90 estimates).
    scrollTo(10 * ROW + 90 * EST + 1);
    expect(mounted(scroller)[0]).toBe('m100');
    expect(mounted(scroller).length).toBeLessThanOrEqual(band);
    expect(px('chat-above')).toBe(10 * ROW + 90 * EST);
  });

  it('does not move the view when older messages arrive in front or while it scrolls near the mounted ones', () => {
    const all = messages(100, 1000);
    const { rerender } = open(all);
    scrollTo(0);
    const shown = mounted(scroller);
    expect(shown[0]).toBe('m1000');
    scrollTo(3);
    expect(mounted(scroller)).toEqual(shown);
    rerender(<ChatColumn sessionId="s" messages={[...messages(20, 980), ...all]} />);
    expect(mounted(scroller)).toEqual(shown);
    expect(px('chat-above')).toBe(20 * EST);
    expect(scroller.scrollTop).toBe(3 + 20 * EST);
  });
});
