import { act, render, waitFor } from '@testing-library/react';
import { memo } from 'react';
import { MarkdownRenderer } from './MarkdownRenderer';
import { PACE_MIN_COST_MS, usePacedText } from './pacedText';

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

// Marks of the fade-in cut text where each update ended; unwrapped, the text reads as one node.
// Both renders are compared as markup, without differences no reader can see.
function settledHtml(root: HTMLElement): string {
  const copy = root.cloneNode(true) as HTMLElement;
  for (const span of [...copy.querySelectorAll('.sd-fade')]) span.replaceWith(span.textContent ?? '');
  // A node patched from plain to highlighted keeps an empty style attribute a fresh one lacks.
  for (const node of [...copy.querySelectorAll('[style=""]')]) node.removeAttribute('style');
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
