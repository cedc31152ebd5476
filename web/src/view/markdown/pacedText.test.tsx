import { act, render, waitFor } from '@testing-library/react';
import { memo, useLayoutEffect } from 'react';
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import { MarkdownRenderer } from './MarkdownRenderer';
import { nextReveal, PACE_MIN_COST_MS, REVEAL_STEP_CHARS, usePacedText } from './pacedText';

describe('usePacedText', () => {
  // A fake clock; each render of the child costs what `cost` says, as a long block would.
  let clock = 0;
  let cost = 0;
  const now = () => clock;
  const Child = memo(function Child({ text }: { text: string }) {
    clock += cost;
    return <p>{text}</p>;
  });
  function Paced({ text, live }: { text: string; live: boolean }) {
    return <Child text={usePacedText(text, live, now)} />;
  }

  beforeEach(() => {
    clock = 1000;
    cost = 0;
    vi.useFakeTimers();
  });
  afterEach(() => vi.useRealTimers());

  test('after a costly update the next waits three times its cost, then shows the latest text', () => {
    cost = 40;
    const { container, rerender } = render(<Paced text="a" live />);
    expect(container.textContent).toBe('a');
    rerender(<Paced text="ab" live />);
    rerender(<Paced text="abc" live />);
    expect(container.textContent).toBe('a');
    act(() => vi.advanceTimersByTime(119));
    expect(container.textContent).toBe('a');
    clock += 120;
    act(() => vi.advanceTimersByTime(1));
    expect(container.textContent).toBe('abc');
  });

  test.each([
    ['a cheap update is not followed by a wait', PACE_MIN_COST_MS - 1, true],
    ['a text that is not streaming is never held', 40, false],
  ])('%s', (_name, each, live) => {
    cost = each;
    const { container, rerender } = render(<Paced text="a" live={live} />);
    rerender(<Paced text="ab" live={live} />);
    expect(container.textContent).toBe('ab');
  });

  test('the end of the stream shows its text at once, even during a wait', () => {
    cost = 40;
    const { container, rerender } = render(<Paced text="a" live />);
    rerender(<Paced text="ab" live />);
    expect(container.textContent).toBe('a');
    rerender(<Paced text="abc" live={false} />);
    expect(container.textContent).toBe('abc');
  });
});

describe('usePacedText in the background', () => {
  // Outside act: act would run the background render inside every update and hide the order.
  const actEnvironment = globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean };
  let saved: boolean | undefined;
  beforeEach(() => {
    saved = actEnvironment.IS_REACT_ACT_ENVIRONMENT;
    actEnvironment.IS_REACT_ACT_ENVIRONMENT = false;
  });
  afterEach(() => {
    actEnvironment.IS_REACT_ACT_ENVIRONMENT = saved;
  });

  function mount() {
    const committed: string[] = [];
    const Child = memo(function Child({ text }: { text: string }) {
      useLayoutEffect(() => {
        committed.push(text);
      }, [text]);
      return <p>{text}</p>;
    });
    function Paced({ text, live }: { text: string; live: boolean }) {
      return <Child text={usePacedText(text, live, () => 0)} />;
    }
    const host = document.createElement('div');
    const root = createRoot(host);
    const show = (text: string, live: boolean) => flushSync(() => root.render(<Paced text={text} live={live} />));
    return { committed, host, root, show };
  }

  test('a live update renders after the urgent one, a text that is not live at once', async () => {
    const { committed, host, root, show } = mount();
    show('a', true);
    show('ab', true);
    expect(host.textContent).toBe('a');
    await waitFor(() => expect(host.textContent).toBe('ab'));
    show('abc', false);
    expect(host.textContent).toBe('abc');
    expect(committed).toEqual(['a', 'ab', 'abc']);
    root.unmount();
  });

  test('an update that arrives while the last one renders follows once it committed', async () => {
    const { committed, host, root, show } = mount();
    show('a', true);
    show('ab', true);
    // Handed over now, "abc" would restart the render of "ab"; under a stream of updates a long
    // block would never finish.
    show('abc', true);
    expect(host.textContent).toBe('a');
    await waitFor(() => expect(host.textContent).toBe('abc'));
    expect(committed).toEqual(['a', 'ab', 'abc']);
    root.unmount();
  });
});

describe('nextReveal', () => {
  const step = REVEAL_STEP_CHARS;
  const a = (n: number) => 'a'.repeat(n);
  test.each([
    ['a backlog within a step shows whole', 'abc', 'abcdef', 'abcdef'],
    ['a text that does not continue the shown one shows whole', a(10), `b${a(5000)}`, `b${a(5000)}`],
    ['a long backlog shows one step', '', a(5000), a(step)],
    ['a step continues the shown text', a(100), a(5000), a(100 + step)],
    ['a line end near the cut ends the piece', '', `${a(step - 100)}\n${a(3000)}`, `${a(step - 100)}\n`],
    ['a line end far before the cut does not', '', `${a(step - 300)}\n${a(3000)}`, `${a(step - 300)}\n${a(299)}`],
    [
      'a line end before the shown text does not',
      `${a(10)}\n${a(step)}`,
      `${a(10)}\n${a(5000)}`,
      `${a(10)}\n${a(2 * step)}`,
    ],
    ['a surrogate pair is never cut', '', `${a(step - 1)}😀${a(3000)}`, `${a(step - 1)}😀`],
    ['a backlog of many steps shows an eighth of it', '', a(80_000), a(10_000)],
  ])('%s', (_name, shown, text, expected) => {
    expect(nextReveal(shown, text)).toBe(expected);
  });

  test.each([2_000, 30_000, 200_000])('a backlog of %i characters is caught up in growing prefixes', (size) => {
    const text = Array.from({ length: size / 10 }, (_, i) => (i % 7 === 6 ? 'line end\n' : 'some word')).join(' ');
    let shown = '';
    const pieces: string[] = [];
    while (shown !== text && pieces.length < 100) {
      const next = nextReveal(shown, text);
      expect(text.startsWith(next) && next.length > shown.length).toBe(true);
      pieces.push(next);
      shown = next;
    }
    expect(shown).toBe(text);
  });
});

describe('usePacedText with a backlog', () => {
  function Paced({ text, live }: { text: string; live: boolean }) {
    return <p>{usePacedText(text, live, () => 0)}</p>;
  }
  beforeEach(() =>
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame'] }),
  );
  afterEach(() => vi.useRealTimers());

  test("a stall's backlog shows over the next frames, and all of it once the stream ends", () => {
    const backlog = 'word '.repeat(1000);
    const { container, rerender } = render(<Paced text="Start. " live />);
    rerender(<Paced text={`Start. ${backlog}`} live />);
    const first = container.textContent!.length;
    expect(first).toBeLessThan(backlog.length);
    act(() => vi.advanceTimersToNextFrame());
    expect(container.textContent!.length).toBeGreaterThan(first);
    rerender(<Paced text={`Start. ${backlog}End.`} live={false} />);
    expect(container.textContent).toBe(`Start. ${backlog}End.`);
  });

  test('a costly piece of a backlog is followed by the next in the next frame, without a wait', () => {
    let clock = 0;
    const Costly = memo(function Costly({ text }: { text: string }) {
      clock += 40;
      return <p>{text}</p>;
    });
    function Slow({ text }: { text: string }) {
      return <Costly text={usePacedText(text, true, () => clock)} />;
    }
    const text = `Start. ${'word '.repeat(1000)}`;
    const { container, rerender } = render(<Slow text="Start. " />);
    rerender(<Slow text={text} />);
    // The first render's own cost holds the text for a while; then the first piece shows.
    clock += 200;
    act(() => vi.advanceTimersByTime(200));
    const first = container.textContent!.length;
    expect(first).toBeGreaterThan('Start. '.length);
    expect(first).toBeLessThan(text.length);
    act(() => vi.advanceTimersToNextFrame());
    expect(container.textContent!.length).toBeGreaterThan(first);
  });

  test('a live text keeps revealing until it has caught up', () => {
    const text = `Start. ${'word '.repeat(3000)}`;
    const { container, rerender } = render(<Paced text="Start. " live />);
    rerender(<Paced text={text} live />);
    for (let frame = 0; frame < 20 && container.textContent !== text; frame += 1)
      act(() => vi.advanceTimersToNextFrame());
    expect(container.textContent).toBe(text);
  });
});

// Marks of the fade-in cut text where each update ended; unwrapped, the text reads as one node.
// Both renders are compared as markup, without differences no reader can see.
function settledHtml(root: HTMLElement): string {
  const copy = root.cloneNode(true) as HTMLElement;
  for (const span of [...copy.querySelectorAll('.sd-fade')]) span.replaceWith(span.textContent ?? '');
  // A node patched from plain to highlighted keeps an empty style attribute a fresh one lacks.
  for (const node of [...copy.querySelectorAll('[style=""]')]) node.removeAttribute('style');
  // Each renderer names its own answer element.
  for (const node of [...copy.querySelectorAll('[data-md-window]')]) node.removeAttribute('data-md-window');
  copy.normalize();
  return copy.innerHTML;
}

describe('a streamed answer once its stream ends', () => {
  const answer = [
    '# Results\n\nSome **bold** text, a [link](https://example.org) and `code`.',
    [
      '| name | value | note |',
      '|---|---:|---|',
      ...Array.from({ length: 40 }, (_, i) => `| row ${i} | ${i * 7} | *n* ${i} |`),
    ].join('\n'),
    ['```', ...Array.from({ length: 30 }, (_, i) => `line ${i} <b>&amp; x</b>`), '```'].join('\n'),
    '- one\n- two with $x^2$\n\n1. first\n2. second',
    'Last paragraph.',
  ].join('\n\n');

  test('renders as the same answer rendered whole', async () => {
    const whole = render(<MarkdownRenderer>{answer}</MarkdownRenderer>);
    const streamed = render(
      <MarkdownRenderer fade caret>
        {''}
      </MarkdownRenderer>,
    );
    for (let size = 7; size < answer.length; size += 7) {
      streamed.rerender(
        <MarkdownRenderer fade caret>
          {answer.slice(0, size)}
        </MarkdownRenderer>,
      );
      if (size % 140 === 0) await act(() => new Promise((resolve) => setTimeout(resolve, 5)));
    }
    streamed.rerender(<MarkdownRenderer fade>{answer}</MarkdownRenderer>);
    // Code blocks highlight once their grammar loads, which takes seconds on a loaded runner.
    await waitFor(() => expect(settledHtml(streamed.container)).toBe(settledHtml(whole.container)), {
      timeout: 15_000,
    });
    expect(streamed.container.querySelectorAll('tbody tr')).toHaveLength(40);
    expect(streamed.container.textContent).toContain('line 29 <b>&amp; x</b>');
  }, 60_000);
});
