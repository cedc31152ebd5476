import { act, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MOUNT_ALL_EVENT, anyListMounting } from '../../view';
import type { SessionMessage } from '../services';
import { ChatColumn } from './ChatColumn';
import { MESSAGE_STEP, MESSAGE_WINDOW, screenful } from './messageWindow';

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

function scrollTop() {
  act(() => {
    for (const o of [...observers])
      o.callback(
        o.targets.map((target) => ({ target, isIntersecting: true }) as IntersectionObserverEntry),
        o as never,
      );
  });
}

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

describe('the message list of a long conversation', () => {
  beforeEach(() => vi.stubGlobal('IntersectionObserver', FakeObserver));
  afterEach(() => {
    vi.unstubAllGlobals();
    observers.length = 0;
  });

  it('mounts the newest messages first and older ones as the reader scrolls up', () => {
    const all = messages(100);
    const { container } = render(<ChatColumn sessionId="s" messages={all} />);
    expect(mounted(container)).toEqual(all.slice(-MESSAGE_WINDOW).map((m) => m.key));
    expect(anyListMounting()).toBe(true);
    scrollTop();
    expect(mounted(container)).toEqual(all.slice(-(MESSAGE_WINDOW + MESSAGE_STEP)).map((m) => m.key));
  });

  it('keeps what it mounted when new messages arrive, and mounts them', () => {
    const all = messages(60);
    const { container, rerender } = render(<ChatColumn sessionId="s" messages={all} />);
    const more = [...all, ...messages(2, 60)];
    rerender(<ChatColumn sessionId="s" messages={more} />);
    expect(mounted(container)).toEqual(more.slice(-(MESSAGE_WINDOW + 2)).map((m) => m.key));
  });

  it('mounts everything when asked, and starts over for another conversation', () => {
    const all = messages(80);
    const { container, rerender } = render(<ChatColumn sessionId="s" messages={all} />);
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

  it('asks the store for older messages once every loaded one is mounted, and mounts those in steps', () => {
    const load = vi.fn();
    const follow = vi.fn();
    Element.prototype.scrollIntoView = follow;
    const loaded = messages(MESSAGE_WINDOW + 2, 100);
    const { container, rerender } = render(
      <ChatColumn sessionId="s" messages={loaded} older={{ available: true, load }} />,
    );
    scrollTop();
    expect(mounted(container)).toHaveLength(loaded.length);
    expect(load).not.toHaveBeenCalled();
    scrollTop();
    expect(load).toHaveBeenCalledTimes(1);
    // An older page arrives in front: nothing more mounts until the reader scrolls, and the view stays.
    follow.mockClear();
    const withOlder = [...messages(20, 80), ...loaded];
    rerender(<ChatColumn sessionId="s" messages={withOlder} older={{ available: false, load }} />);
    expect(mounted(container)).toEqual(loaded.map((m) => m.key));
    expect(follow).not.toHaveBeenCalled();
    scrollTop();
    expect(mounted(container)).toEqual(withOlder.slice(-(loaded.length + MESSAGE_STEP)).map((m) => m.key));
    delete (Element.prototype as { scrollIntoView?: unknown }).scrollIntoView;
  });

  it('opens with the newest turn alone when its answer fills the screen', () => {
    const all = messages(40);
    all[39] = { ...all[39]!, content: 'long answer '.repeat(400) };
    const { container } = render(<ChatColumn sessionId="s" messages={all} />);
    expect(mounted(container)).toEqual(['m38', 'm39']);
  });

  it('mounts a short conversation whole', () => {
    const { container } = render(<ChatColumn sessionId="s" messages={messages(5)} />);
    expect(mounted(container)).toHaveLength(5);
    expect(anyListMounting()).toBe(false);
  });
});
