import { render } from '@testing-library/react';
import { describe, expect, it, test } from 'vitest';
import { AnswerSegment } from './AgentSegments';
import { AnswerHeadDeferred, DEFER_MIN_CHARS, TAIL_CHARS, splitAnswerTail } from './answerHead';

const para = (c: string, n: number) => c.repeat(n);

describe('splitAnswerTail', () => {
  test.each([
    ['too short for the tail', `${para('a', 100)}\n\n${para('b', 100)}`, 1200, null],
    ['one block', para('a', 3000), 1200, null],
    [
      'the latest blank line that leaves enough',
      `${para('a', 1000)}\n\n${para('b', 1000)}\n\n${para('c', 1300)}`,
      1200,
      para('c', 1300),
    ],
    [
      'not inside fenced code',
      `${para('a', 1000)}\n\n\`\`\`ts\ncode\n\n${para('x', 1500)}\n\`\`\`\n`,
      1200,
      `\`\`\`ts\ncode\n\n${para('x', 1500)}\n\`\`\`\n`,
    ],
    [
      'a longer fence is closed only by as long a one',
      `${para('a', 500)}\n\n~~~~\n\`\`\`\n\n~~~\n\n${para('x', 1500)}\n~~~~\n\ndone`,
      1200,
      `~~~~\n\`\`\`\n\n~~~\n\n${para('x', 1500)}\n~~~~\n\ndone`,
    ],
    [
      'not inside display math',
      `${para('a', 1000)}\n\n$$\nx\n\n${para('y', 1500)}\n$$\n`,
      1200,
      `$$\nx\n\n${para('y', 1500)}\n$$\n`,
    ],
    [
      'not at an indented continuation of a list item',
      `${para('a', 1000)}\n\n- item\n\n  ${para('z', 1500)}`,
      1200,
      `- item\n\n  ${para('z', 1500)}`,
    ],
  ])('%s', (_name, text, tail, expected) => {
    const split = splitAnswerTail(text, tail);
    expect(split?.tail ?? null).toBe(expected);
    if (split) {
      expect(split.head + split.tail).toBe(text);
      expect(split.tail.length).toBeGreaterThanOrEqual(tail);
    }
  });
});

describe('an answer drawn before its list has painted', () => {
  const long = `${para('a', DEFER_MIN_CHARS)}\n\nend of the answer ${para('e', TAIL_CHARS)}`;

  it('shows its head as plain text and its end as markdown, then the whole as markdown', () => {
    const { container, rerender } = render(
      <AnswerHeadDeferred.Provider value>
        <AnswerSegment text={long} maxCitation={0} caret={false} />
      </AnswerHeadDeferred.Provider>,
    );
    const head = container.querySelector('[data-testid="answer-head"]');
    expect(head?.textContent).toBe(`${para('a', DEFER_MIN_CHARS)}\n\n`);
    expect(container.querySelector('.md-body')?.textContent).toContain('end of the answer');
    expect(container.querySelector('.md-body')?.textContent).not.toContain('aaa');
    rerender(
      <AnswerHeadDeferred.Provider value={false}>
        <AnswerSegment text={long} maxCitation={0} caret={false} />
      </AnswerHeadDeferred.Provider>,
    );
    expect(container.querySelector('[data-testid="answer-head"]')).toBeNull();
    expect(container.querySelector('.md-body')?.textContent).toContain(para('a', 100));
  });

  test.each([
    ['a streaming answer', long, true],
    ['a short answer', 'short\n\nanswer', false],
  ])('%s renders whole', (_name, text, caret) => {
    const { container } = render(
      <AnswerHeadDeferred.Provider value>
        <AnswerSegment text={text} maxCitation={0} caret={caret} />
      </AnswerHeadDeferred.Provider>,
    );
    expect(container.querySelector('[data-testid="answer-head"]')).toBeNull();
  });
});
