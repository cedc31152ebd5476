import { act, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { MOUNT_ALL_EVENT } from '../turn/messageMount';
import {
  blocksMeeting,
  correctedHeights,
  HIDE_SCREENS,
  MIN_BLOCKS,
  planWindow,
  sizesLate,
  TAIL_BLOCKS,
} from './blockWindow';
import { MarkdownRenderer } from './MarkdownRenderer';

describe('blocksMeeting', () => {
  // Blocks of 10 px with 2 px between them: block i spans [12i, 12i + 10].
  const extent = (i: number) => ({ top: 12 * i, bottom: 12 * i + 10 });
  test.each([
    ['a band inside one block', { top: 25, bottom: 27 }, { first: 2, last: 2 }],
    ['a band over several blocks', { top: 15, bottom: 50 }, { first: 1, last: 4 }],
    ['a band in a gap between blocks meets none', { top: 10.5, bottom: 11.5 }, { first: 1, last: 0 }],
    ['a band touching edges meets both', { top: 10, bottom: 12 }, { first: 0, last: 1 }],
    ['a band above every block', { top: -50, bottom: -1 }, { first: 0, last: -1 }],
    ['a band below every block', { top: 500, bottom: 600 }, { first: 20, last: 19 }],
    ['a band over all of them', { top: -1000, bottom: 1000 }, { first: 0, last: 19 }],
  ])('%s', (_name, band, expected) => {
    expect(blocksMeeting(20, extent, band)).toEqual(expected);
  });
});

describe('planWindow', () => {
  test('hides outside the keep range, shows inside the near range, leaves the rest, never hides the tail', () => {
    const hidden = new Set([0, 1, 5, 6, 18]);
    const plan = planWindow(20, (i) => hidden.has(i), { first: 4, last: 12 }, { first: 6, last: 10 }, 3);
    // 2 and 3 are live and outside the keep range; 13..16 too; 17..19 are the tail.
    expect(plan.hide).toEqual([2, 3, 13, 14, 15, 16]);
    // 6 is hidden inside the near range; 5 sits between the ranges and stays hidden; 18 is in the tail.
    expect(plan.show).toEqual([6, 18]);
  });

  test('an empty keep range hides every block before the tail', () => {
    const plan = planWindow(6, () => false, { first: 6, last: 5 }, { first: 6, last: 5 }, 2);
    expect(plan).toEqual({ hide: [0, 1, 2, 3], show: [] });
  });
});

describe('correctedHeights', () => {
  test.each([
    ['exact boxes keep their heights', [20, 30], [100, 200], [100, 200], [20, 30]],
    // The first box was 4 px short (a child's margin reached out of it): its follower and every
    // element after came up 4 px.
    ['a short first box grows, the second stays', [20, 30], [100, 200], [96, 196], [24, 30]],
    ['errors of several boxes are told apart', [20, 30, 40], [100, 200, 300], [103, 201, 301], [17, 32, 40]],
    ['a height never drops below one pixel', [2], [100], [110], [1]],
  ])('%s', (_name, heights, before, after, expected) => {
    expect(correctedHeights(heights, before, after)).toEqual(expected);
  });
});

test.each([
  ['a diagram', '```mermaid\ngraph TD; a-->b\n```', true],
  ['an image', 'see ![chart](a.png)', true],
  ['an img tag', 'x <IMG src="a.png">', true],
  ['a code block of C++', '```cpp\ntemplate <typename T> T f();\n```', false],
  ['a paragraph', 'plain words', false],
])('sizesLate: %s', (_name, content, late) => {
  expect(sizesLate(content)).toBe(late);
});

// jsdom lays nothing out: blocks get a fake layout of 40 px each, in a scroller 400 px high.
const BLOCK = 40;
const VIEW = 400;

// Blocks whose fake height is not BLOCK.
const heights = new Map<number, number>();
const heightOf = (i: number) => heights.get(i) ?? BLOCK;

function fakeLayout() {
  const rect = (top: number, height: number) =>
    ({
      top,
      bottom: top + height,
      height,
      left: 0,
      right: 600,
      width: 600,
      x: 0,
      y: top,
      toJSON: () => ({}),
    }) as DOMRect;
  return vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (this: Element) {
    const scroller = document.querySelector<HTMLElement>('[data-testid="scroller"]')!;
    if (this === scroller) return rect(0, VIEW);
    const body = this.parentElement;
    if (body?.hasAttribute('data-md-window')) {
      const index = Array.prototype.indexOf.call(body.children, this);
      let top = 0;
      for (let i = 0; i < index; i += 1) top += heightOf(i);
      return rect(top - scroller.scrollTop, heightOf(index));
    }
    if (this.hasAttribute('data-md-window')) return rect(-scroller.scrollTop, body ? BLOCK * 1000 : 0);
    return rect(0, 0);
  });
}

function answer(blocks: number): string {
  return Array.from({ length: blocks }, (_, i) => `Paragraph number ${i} of the answer.`).join('\n\n');
}

describe('a long answer in a scroller', () => {
  let layout: ReturnType<typeof fakeLayout>;
  beforeEach(() => {
    vi.useFakeTimers();
    layout = fakeLayout();
  });
  afterEach(() => {
    heights.clear();
    layout.mockRestore();
    vi.useRealTimers();
  });

  async function mount(blocks: number, scrollTop: number) {
    const view = render(
      <div data-testid="scroller" style={{ overflowY: 'auto', height: VIEW }}>
        <MarkdownRenderer fade>{answer(blocks)}</MarkdownRenderer>
      </div>,
    );
    const scroller = view.getByTestId('scroller');
    scroller.scrollTop = scrollTop;
    await act(async () => {
      await vi.advanceTimersByTimeAsync(600);
    });
    const body = view.container.querySelector('[data-md-window]')!;
    return { view, scroller, body };
  }

  const boxes = (body: Element) =>
    [...body.children].flatMap((child, i) => (child.hasAttribute('data-md-gap') ? [i] : []));

  test('blocks far from the view become boxes of their size, and come back when the view nears them', async () => {
    const count = 100;
    // The view shows blocks 50..59; blocks within three views (30 blocks) either side stay.
    const { scroller, body } = await mount(count, 50 * BLOCK);
    expect(body.children).toHaveLength(count);
    // Blocks 0..18 end more than three views above the view (block 19 ends where that reach
    // begins); below the view, the reach ends inside the newest blocks, which always stay.
    expect(HIDE_SCREENS * VIEW).toBe(30 * BLOCK);
    expect(count - TAIL_BLOCKS).toBeLessThan(60 + 30);
    expect(boxes(body)).toEqual(Array.from({ length: 19 }, (_, i) => i));
    const box = body.children[0] as HTMLElement;
    expect(box.style.height).toBe(`${BLOCK}px`);
    expect(box.textContent).toBe('');
    expect(body.children[50]!.textContent).toContain('Paragraph number 50');

    // Scrolled to the top: the first blocks come back without fading in again.
    scroller.scrollTop = 0;
    await act(async () => {
      scroller.dispatchEvent(new Event('scroll'));
      await vi.advanceTimersByTimeAsync(600);
    });
    expect(boxes(body)).not.toContain(0);
    expect(body.children[0]!.textContent).toContain('Paragraph number 0 of');
    expect(body.children[0]!.querySelector('.sd-fade')).toBeNull();
    expect(boxes(body)).toContain(60);
  });

  test('a block is boxed only once a later check finds it as tall, and never while a part of it loads', async () => {
    const view = render(
      <div data-testid="scroller" style={{ overflowY: 'auto', height: VIEW }}>
        <MarkdownRenderer fade>{answer(100)}</MarkdownRenderer>
      </div>,
    );
    const scroller = view.getByTestId('scroller');
    scroller.scrollTop = 70 * BLOCK;
    const body = view.container.querySelector('[data-md-window]')!;
    const spinner = document.createElement('span');
    spinner.className = 'animate-spin';
    body.children[7]!.appendChild(spinner);
    const wait = (ms: number) =>
      act(async () => {
        await vi.advanceTimersByTimeAsync(ms);
      });
    // The first look only notes the heights.
    await wait(300);
    expect(boxes(body)).toEqual([]);
    // Block 5 grows before the second look: the others are boxed, it waits.
    heights.set(5, 2 * BLOCK);
    await wait(250);
    expect(boxes(body)).toContain(4);
    expect(boxes(body)).not.toContain(5);
    // The third look finds it as tall as the second did.
    await wait(250);
    expect(boxes(body)).toContain(5);
    expect((body.children[5] as HTMLElement).style.height).toBe(`${2 * BLOCK}px`);
    await wait(1000);
    expect(boxes(body)).not.toContain(7);
  });

  test('a short answer, and one asked to mount everything, keep every block laid out', async () => {
    const short = await mount(MIN_BLOCKS - 1, 0);
    expect(boxes(short.body)).toEqual([]);
    short.view.unmount();

    const { body } = await mount(100, 90 * BLOCK);
    expect(boxes(body).length).toBeGreaterThan(0);
    await act(async () => {
      window.dispatchEvent(new Event(MOUNT_ALL_EVENT));
      await vi.advanceTimersByTimeAsync(1000);
    });
    expect(boxes(body)).toEqual([]);
    expect(body.textContent).toContain('Paragraph number 0 of');
  });

  test('a block holding the selection stays laid out', async () => {
    const { view, scroller, body } = await mount(100, 70 * BLOCK);
    const target = body.children[70]!;
    expect(target.hasAttribute('data-md-gap')).toBe(false);
    // Select within block 70, then scroll away from it.
    const range = document.createRange();
    range.selectNodeContents(target);
    document.getSelection()!.removeAllRanges();
    document.getSelection()!.addRange(range);
    scroller.scrollTop = 0;
    view.rerender(
      <div data-testid="scroller" style={{ overflowY: 'auto', height: VIEW }}>
        <MarkdownRenderer fade>{`${answer(100)}\n\nOne more.`}</MarkdownRenderer>
      </div>,
    );
    await act(async () => {
      await vi.advanceTimersByTimeAsync(600);
    });
    expect(body.children[70]!.hasAttribute('data-md-gap')).toBe(false);
    expect(body.children[69]!.hasAttribute('data-md-gap')).toBe(true);
    expect(body.children[71]!.hasAttribute('data-md-gap')).toBe(true);
    document.getSelection()!.removeAllRanges();
  });
});
