import {
  balancePosterText,
  markdownToPosterBlocks,
  plainSummary,
  posterFont,
  wrapPosterText,
  type TextMeasurer,
} from './posterText';

// A canvas stand-in: 10px per Latin character, 20px per CJK or full-width one.
const measure: TextMeasurer = {
  measureText: (text) => ({
    width: Array.from(text).reduce((w, ch) => w + (/[\u3000-\u9fff\uff00-\uffef]/.test(ch) ? 20 : 10), 0),
  }),
};
const width = (s: string) => measure.measureText(s).width;

describe('wrapPosterText', () => {
  it('wraps words and keeps hard breaks', () => {
    expect(wrapPosterText(measure, 'the quick brown fox jumps\nover', 100, 10)).toEqual([
      'the quick',
      'brown fox',
      'jumps',
      'over',
    ]);
  });

  it('wraps Chinese per character and never starts a line with closing punctuation', () => {
    // 9 characters fill a 180px line, so without the overhang rule "，" and "。" would start lines.
    const text = '春夏秋冬东南西北中，甲乙丙丁戊己庚辛壬。子丑寅卯';
    const lines = wrapPosterText(measure, text, 180, 20);
    expect(lines).toEqual(['春夏秋冬东南西北中，', '甲乙丙丁戊己庚辛壬。', '子丑寅卯']);
    expect(lines.join('')).toBe(text);
    for (const line of lines.slice(1)) expect(line).not.toMatch(/^[，。]/);
    // A hanging mark may pass the width by itself, nothing else does.
    for (const line of lines) expect(width(line.replace(/[，。]$/, ''))).toBeLessThanOrEqual(180);
    expect(lines.some((l) => width(l) > 180)).toBe(true);
  });

  it('mixes CJK and Latin words', () => {
    expect(wrapPosterText(measure, '运行 npm test 看看结果', 100, 5)).toEqual(['运行 npm', 'test 看看', '结果']);
  });

  it('breaks a word wider than the line character by character', () => {
    expect(wrapPosterText(measure, 'abcdefghijkl mn', 50, 5)).toEqual(['abcde', 'fghij', 'kl mn']);
  });

  it('ends the last allowed line with an ellipsis that fits', () => {
    const lines = wrapPosterText(measure, 'one two three four five six seven', 100, 2);
    expect(lines).toHaveLength(2);
    expect(lines[1]?.endsWith('…')).toBe(true);
    expect(width(lines[1]!)).toBeLessThanOrEqual(100);
  });
});

describe('balancePosterText', () => {
  it('keeps the line count but evens the lines', () => {
    const text = 'aaaa bbbb cccc dddd eeee';
    const plain = wrapPosterText(measure, text, 200, 3);
    const balanced = balancePosterText(measure, text, 200, 3);
    expect(plain).toEqual(['aaaa bbbb cccc dddd', 'eeee']);
    expect(balanced).toHaveLength(2);
    expect(balanced.join(' ')).toBe(text);
    expect(Math.max(...balanced.map(width))).toBeLessThan(Math.max(...plain.map(width)));
  });

  it('leaves a cut text as the plain wrap gives it', () => {
    const text = 'one two three four five six seven';
    expect(balancePosterText(measure, text, 100, 2)).toEqual(wrapPosterText(measure, text, 100, 2));
  });
});

describe('markdownToPosterBlocks', () => {
  it('turns markdown into drawable blocks', () => {
    const md = [
      '# Title **bold**',
      'A paragraph with a [link](https://x.y) and ![img](a.png)',
      'that continues.',
      '',
      '- item *one*',
      '  continued',
      '    - nested',
      '1) first',
      '- [x] done task',
      '- [ ] open task',
      '---',
      '> quoted',
      '> more',
      '| a | b |',
      '|---|:-:|',
      '| 1 | `2` |',
      '```ts',
      '\tconst x = 1;',
      '',
      '```',
    ].join('\n');
    expect(markdownToPosterBlocks(md)).toEqual([
      { type: 'heading', level: 1, text: 'Title bold' },
      { type: 'paragraph', text: 'A paragraph with a link and  that continues.' },
      { type: 'bullet', marker: '•', depth: 0, text: 'item one continued' },
      { type: 'bullet', marker: '•', depth: 2, text: 'nested' },
      { type: 'bullet', marker: '1)', depth: 0, text: 'first' },
      { type: 'bullet', marker: '☑', depth: 0, text: 'done task' },
      { type: 'bullet', marker: '☐', depth: 0, text: 'open task' },
      { type: 'rule' },
      { type: 'quote', text: 'quoted more' },
      { type: 'paragraph', text: 'a  ·  b' },
      { type: 'paragraph', text: '1  ·  2' },
      { type: 'code', text: '  const x = 1;' },
    ]);
  });
});

describe('plainSummary', () => {
  it('flattens a manual into one short text', () => {
    const md =
      '---\nname: x\n---\n# Heading\n\n> A **quote** with <b>tags</b>\n\n\n- one\n- [two](http://t)\n```\ncode\n```\n|a|\n|---|';
    expect(plainSummary(md)).toBe('Heading\nA **quote** with tags\n• one\n• two\n|a|');
    expect(plainSummary('x'.repeat(500))).toBe('x'.repeat(400) + '…');
  });
});

describe('posterFont', () => {
  it('builds canvas fonts with CJK families first', () => {
    expect(posterFont(14)).toMatch(/^400 14px "PingFang SC", .*"Noto Sans CJK SC".*sans-serif$/);
    expect(posterFont(12, 600, 'mono')).toMatch(/^600 12px "JetBrains Mono Variable", .*monospace$/);
  });
});
