import { act, render, waitFor } from '@testing-library/react';
import { i18n } from '../../core/i18n/i18n';
import { citationIndexFromHref, linkCitations } from './citations';
import { FADE_ANIMATION, applyFade, createFadeState, updateMarks } from './fade';
import { MarkdownRenderer } from './MarkdownRenderer';
import { createMathNormalizer } from './mathDelimiters';
import { normalizeMathDelimiters } from './testing/normalizeMathDelimiters';
import { MarkdownEnvContext } from './MarkdownContext';
import { servicesWrapper } from '../workbench/workspace/testing/panelFixtures';

describe('normalizeMathDelimiters', () => {
  test.each([
    ['two prices stay text', 'It costs $5 and $10.', 'It costs \\$5 and \\$10.'],
    ['a price range with a hyphen', 'from $5-$10 each', 'from \\$5-\\$10 each'],
    ['thousands and decimals at a line end', 'total $1,250.50', 'total \\$1,250.50'],
    ['a CJK letter before the dollar still opens a price', '价格$5，很便宜', '价格\\$5，很便宜'],
    ['after a space a full-width comma ends an amount', '价格 $5，很便宜', '价格 \\$5，很便宜'],
    ['a dollar formula is left for the math plugin', 'area $x^2$ here', 'area $x^2$ here'],
    ['backslash parentheses become inline math', 'so \\( a + b \\) holds', 'so $a + b$ holds'],
    ['backslash brackets become a display block', 'see \\[ E = mc^2 \\] now', 'see \n$$\nE = mc^2\n$$\n now'],
    ['code spans stay literal', 'run `echo $5 \\(x\\)` now', 'run `echo $5 \\(x\\)` now'],
    ['fences stay literal', '```\ncost $5\n```\nafter $5', '```\ncost $5\n```\nafter \\$5'],
    ['no delimiters: unchanged', 'plain text', 'plain text'],
  ])('%s', (_name, input, expected) => {
    expect(normalizeMathDelimiters(input)).toBe(expected);
  });

  test('a growing text normalised piece by piece matches normalising each whole prefix', () => {
    const answer = [
      'It costs $5 and \\( a + b \\) holds; run `echo $5 \\(x\\)` now.',
      '```py\ncost = "$5"\n```',
      'see \\[ E = mc^2 \\] and then `a` b `c` $x^2$ and $1,250.50.',
      '````md\n```\n$7\n```\n````',
      '~~~\nno close $9 \\(y\\)',
    ].join('\n\n');
    const normalize = createMathNormalizer();
    for (let size = 1; size <= answer.length; size += 1) {
      const text = answer.slice(0, size);
      expect(normalize(text), JSON.stringify(text)).toBe(normalizeMathDelimiters(text));
    }
    expect(normalize('Other $5 text')).toBe('Other \\$5 text');
  });
});

describe('citations', () => {
  test.each([
    ['links numbers up to the maximum', 'a [1] b [3]', 2, 'a [[1]](#src-1) b [3]'],
    ['full-width brackets', 'a【2】', 2, 'a[[2]](#src-2)'],
    [
      'a bracketed number before a parenthesis is an ordinary link',
      'see [1](https://x.org)',
      5,
      'see [1](https://x.org)',
    ],
    ['inline code stays literal', 'code `[1]` here [1]', 1, 'code `[1]` here [[1]](#src-1)'],
    ['maxCitation 0 links nothing', 'a [1]', 0, 'a [1]'],
  ])('%s', (_name, input, max, expected) => {
    expect(linkCitations(input, max)).toBe(expected);
  });
  test('hrefs', () => {
    expect(citationIndexFromHref('#src-12')).toBe(12);
    expect(citationIndexFromHref('#src-1234')).toBeUndefined();
  });
});

describe('fade of streamed text', () => {
  test('marks grow with the text and drop what lies beyond a shrunk text', () => {
    const state = createFadeState();
    expect(updateMarks(state, 0, 5)).toEqual([5]);
    expect(updateMarks(state, 0, 5)).toEqual([5]);
    expect(updateMarks(state, 0, 11)).toEqual([5, 11]);
    expect(updateMarks(state, 0, 7)).toEqual([5, 7]);
  });

  test('a text node is cut at the marks; code and math are left alone', () => {
    const tree = {
      type: 'root' as const,
      children: [
        {
          type: 'element' as const,
          tagName: 'p',
          properties: {},
          children: [{ type: 'text' as const, value: 'hello world' }],
        },
        {
          type: 'element' as const,
          tagName: 'code',
          properties: {},
          children: [{ type: 'text' as const, value: 'x = 1' }],
        },
      ],
    };
    applyFade(tree, [5, 16]);
    const p = tree.children[0]!;
    expect(p.children.map((c) => (c as unknown as { children: { value: string }[] }).children[0]!.value)).toEqual([
      'hello',
      ' world',
    ]);
    expect(tree.children[1]!.children).toEqual([{ type: 'text', value: 'x = 1' }]);
  });

  test('streaming a second word adds one new faded piece and keeps the first', () => {
    const { container, rerender } = render(<MarkdownRenderer fade>hello</MarkdownRenderer>);
    const first = container.querySelector('.sd-fade');
    expect(first?.textContent).toBe('hello');
    rerender(<MarkdownRenderer fade>hello world</MarkdownRenderer>);
    const pieces = [...container.querySelectorAll('.sd-fade')];
    expect(pieces.map((p) => p.textContent)).toEqual(['hello', ' world']);
    expect(pieces[0]).toBe(first);
  });

  test('a piece whose fade has run loses the fade class, and later renders leave it off', () => {
    const { container, rerender } = render(<MarkdownRenderer fade>hello</MarkdownRenderer>);
    const first = container.querySelector('.sd-fade')!;
    const ended = (target: Element, animationName: string) => {
      const event = new Event('animationend', { bubbles: true });
      Object.defineProperty(event, 'animationName', { value: animationName });
      target.dispatchEvent(event);
    };
    // Another animation's end leaves the piece alone.
    ended(first, 'qv-caret-blink');
    expect(first.classList.contains('sd-fade')).toBe(true);
    ended(first, FADE_ANIMATION);
    expect(first.classList.contains('sd-fade')).toBe(false);
    rerender(<MarkdownRenderer fade>hello world</MarkdownRenderer>);
    rerender(<MarkdownRenderer fade>hello world again</MarkdownRenderer>);
    const spans = [...container.querySelectorAll('.md-body p span')];
    expect(spans[0]).toBe(first);
    expect(spans.map((s) => [s.textContent, s.classList.contains('sd-fade')])).toEqual([
      ['hello', false],
      [' world', true],
      [' again', true],
    ]);
  });

  test('when the stream ends, settled blocks are kept as rendered rather than parsed again', () => {
    const text = 'First paragraph with **bold** text.\n\nSecond one.\n\nThird one';
    const { container, rerender } = render(
      <MarkdownRenderer fade caret>
        {text}
      </MarkdownRenderer>,
    );
    const strong = container.querySelector('strong, [data-streamdown="strong"]');
    const faded = [...container.querySelectorAll('.sd-fade')];
    expect(strong?.textContent).toBe('bold');
    rerender(<MarkdownRenderer>{`${text}.`}</MarkdownRenderer>);
    expect(container.querySelector('strong, [data-streamdown="strong"]')).toBe(strong);
    expect(faded.every((f) => f.isConnected)).toBe(true);
    expect(container.querySelector('.md-body')?.textContent).toContain('Third one.');
    expect(container.querySelector('.stream-caret')).toBeNull();
  });
});

describe('MarkdownRenderer', () => {
  test('half-written markdown renders as if closed', () => {
    const { container } = render(<MarkdownRenderer>{'some **bold'}</MarkdownRenderer>);
    expect(container.querySelector('strong, [data-streamdown="strong"]')?.textContent).toBe('bold');
  });

  test('with no workspace a relative link is an ordinary link', () => {
    const { container } = render(<MarkdownRenderer complete>{'[a](src/a.ts)'}</MarkdownRenderer>);
    expect(container.querySelector('.md-file-link')).toBeNull();
    expect(container.querySelector('a')?.textContent).toBe('a');
  });

  test('with a workspace a path link is a file link; math and code get no fade spans', async () => {
    const { container } = render(
      <MarkdownEnvContext.Provider value={{ workspacePath: '/w' }}>
        <MarkdownRenderer fade complete>
          {'[a](#file:src%2Fa.ts) and $y$ and `k`'}
        </MarkdownRenderer>
      </MarkdownEnvContext.Provider>,
      // A file link names a file of the active computer, which the view's services hold.
      { wrapper: servicesWrapper() },
    );
    expect(container.querySelector('.md-file-link')).not.toBeNull();
    await waitFor(() => expect(container.querySelector('.katex')).not.toBeNull());
    expect(container.querySelector('.katex .sd-fade')).toBeNull();
    expect(container.querySelector('code .sd-fade')).toBeNull();
  });

  test('the code block copy button follows the language, also when it changes while shown', async () => {
    await i18n.changeLanguage('zh-CN');
    try {
      const { container } = render(<MarkdownRenderer complete>{'```ts\nconst a = 1;\n```'}</MarkdownRenderer>);
      const button = () => container.querySelector('[data-streamdown="code-block-copy-button"]');
      await waitFor(() => expect(button()?.getAttribute('title')).toBe('复制代码'));
      expect(button()?.getAttribute('aria-label')).toBe('复制代码');
      await act(() => i18n.changeLanguage('en-US'));
      await waitFor(() => expect(button()?.getAttribute('title')).toBe('Copy code'));
    } finally {
      await i18n.changeLanguage('en-US');
    }
  });
});

describe('long tables', () => {
  // Cells that exercise the row parse: alignment, escaped pipes, code, emphasis, links, and rows
  // with fewer and more cells than the header.
  const cells = (i: number) => [
    `row ${i}`,
    i % 3 === 0 ? `\`a \\| b\` **${i}**` : `[link ${i}](https://example.org/${i})`,
    i % 7 === 0 ? '' : `_${i * 2}_`,
  ];
  const rowsOf = (n: number) => Array.from({ length: n }, (_, i) => cells(i));
  const withPipes = (rows: string[][]) =>
    [
      '| Name | Value | Note |',
      '|:-----|:-----:|-----:|',
      ...rows.map((r, i) => `| ${(i === 5 ? r.slice(0, 2) : i === 9 ? [...r, 'extra'] : r).join(' | ')} |`),
    ].join('\n');
  // The same table without its outer pipes, which the renderer draws whole.
  const withoutPipes = (rows: string[][]) =>
    withPipes(rows)
      .split('\n')
      .map((line) => line.replace(/^\| /, '').replace(/^\|/, '').replace(/ \|$/, '').replace(/\|$/, ''))
      .join('\n');

  test('a table drawn in parts is the same table as one drawn whole', () => {
    const rows = rowsOf(40);
    const parts = render(<MarkdownRenderer complete>{withPipes(rows)}</MarkdownRenderer>).container;
    const whole = render(<MarkdownRenderer complete>{withoutPipes(rows)}</MarkdownRenderer>).container;
    expect(parts.querySelectorAll('table')).toHaveLength(1);
    expect(parts.querySelectorAll('thead')).toHaveLength(1);
    expect(parts.querySelectorAll('tbody')).toHaveLength(1);
    expect(parts.querySelectorAll('tbody > tr')).toHaveLength(40);
    expect(parts.querySelector('tbody > tr:nth-child(4) code')?.textContent).toBe('a | b');
    // Each renderer names its own answer element.
    const markup = (root: HTMLElement) => root.innerHTML.replace(/ data-md-window="[^"]*"/g, '');
    expect(markup(parts)).toBe(markup(whole));
  });

  test('streaming a table row by row keeps the rows already drawn and fades only new text', () => {
    const rows = rowsOf(40);
    const text = withPipes(rows);
    const lines = text.split('\n');
    // Without the caret, updates are not paced: each one renders.
    const { container, rerender } = render(<MarkdownRenderer fade>{lines.slice(0, 3).join('\n')}</MarkdownRenderer>);
    const firstCell = container.querySelector('tbody > tr > td');
    const firstPieces = [...(firstCell?.querySelectorAll('.sd-fade') ?? [])];
    expect(firstCell?.textContent).toBe('row 0');
    for (let n = 4; n <= lines.length; n += 1) {
      rerender(<MarkdownRenderer fade>{lines.slice(0, n).join('\n')}</MarkdownRenderer>);
    }
    expect(container.querySelectorAll('tbody > tr')).toHaveLength(40);
    expect(container.querySelector('tbody > tr > td')).toBe(firstCell);
    expect(firstPieces.every((p) => p.isConnected)).toBe(true);
    // The last row arrived in the last update: its text is one new faded piece per cell.
    const last = container.querySelector('tbody > tr:last-child');
    expect([...(last?.querySelectorAll('td') ?? [])].map((td) => td.querySelectorAll('.sd-fade').length)).toEqual([
      1, 1, 1,
    ]);
    rerender(
      <MarkdownRenderer fade complete>
        {text}
      </MarkdownRenderer>,
    );
    expect(container.querySelector('tbody > tr > td')).toBe(firstCell);
  });
});
