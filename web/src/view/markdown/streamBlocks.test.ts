import remend from 'remend';
import { parseMarkdownIntoBlocks } from 'streamdown';
import { CROSS_BLOCK, createCrossBlockWatch, createStreamBlocks } from './streamBlocks';

// The lengths of the texts the repair and the split are asked about, while `watch.on`.
const watch = vi.hoisted(() => ({ on: false, lengths: [] as number[], split: [] as number[] }));
vi.mock('streamdown', async (importOriginal) => {
  const real = await importOriginal<typeof import('streamdown')>();
  return {
    ...real,
    parseMarkdownIntoBlocks: (text: string) => {
      if (watch.on) watch.split.push(text.length);
      return real.parseMarkdownIntoBlocks(text);
    },
  };
});
vi.mock('remend', async (importOriginal) => {
  const real = (await importOriginal<typeof import('remend')>()).default;
  return {
    default: (text: string, options?: Parameters<typeof real>[1]) => {
      if (watch.on) watch.lengths.push(text.length);
      return real(text, options);
    },
  };
});

const ANSWERS: [string, string][] = [
  [
    'prose, code, math and a table',
    [
      '# Plan',
      'First **bold** words and `code()` in a paragraph.',
      '```ts\nconst a = 1;\n\nconst b = `x`;\n```',
      '$$\n\\sum_{k=1}^{n} k = \\frac{n(n+1)}{2}\n$$',
      '| a | b |\n|---|---|\n| 1 | 2 |\n| 3 | 4 |',
      '> quoted *text* over\n> two lines',
      'The cost is $O(n)$ and costs $5 a month.',
      '1. one\n2. two\n3. three',
      'Closing words.',
    ].join('\n\n'),
  ],
  ['a loose list keeps its items together', '- a\n\n- b\n\n- c\n\nAfter the list.\n\nMore.\n\n- d\n\n- e'],
  [
    'emphasis and code spans left open across blocks',
    'Start **bold\n\nnext `span\n\nthird ~~strike\n\nfourth\n\n```\nfence without end\n\nstill code',
  ],
  ['a math block over blank lines', 'Intro.\n\n$$\na = b\n\nc = d\n$$\n\nAfter.\n\nEnd.'],
  ['a footnote', 'Text with a note[^1].\n\nMore text.\n\nEven more.\n\n[^1]: The note.'],
  ['a link definition', 'See [the docs][d].\n\nMore.\n\nMore again.\n\n[d]: https://example.com'],
  ['html and a setext heading', '<div>\n\nInside\n\n</div>\n\nTitle\n=====\n\nText.\n\nMore text.'],
];

// Every prefix of the answer, as a stream brings it in pieces of 1 to 13 characters.
test.each(ANSWERS)('%s: the same blocks as repairing and splitting the whole text', (_name, answer) => {
  const blocks = createStreamBlocks();
  let size = 0;
  let step = 1;
  while (size < answer.length) {
    size = Math.min(answer.length, size + step);
    step = (step % 13) + 1;
    const text = answer.slice(0, size);
    expect(blocks(text), JSON.stringify(text)).toEqual(parseMarkdownIntoBlocks(remend(text)));
  }
});

// The complete answer, after the stream and without one: split as it stands, not repaired.
test.each(ANSWERS)('%s: the complete answer splits as the whole text does', (_name, answer) => {
  const blocks = createStreamBlocks();
  for (let size = 1; size < answer.length; size += 3) blocks(answer.slice(0, size));
  expect(blocks.complete(answer)).toEqual(parseMarkdownIntoBlocks(answer));
  expect(createStreamBlocks().complete(answer)).toEqual(parseMarkdownIntoBlocks(answer));
});

test('completing splits only what follows the settled blocks, and a different text whole', () => {
  const blocks = createStreamBlocks();
  const answer = Array.from({ length: 60 }, (_, i) => `Paragraph ${i} with **bold** and \`code\`.`).join('\n\n');
  for (let size = 10; size < answer.length; size += 10) blocks(answer.slice(0, size));
  watch.on = true;
  watch.split = [];
  const done = blocks.complete(`${answer} Open **end`);
  watch.on = false;
  expect(Math.max(...watch.split)).toBeLessThan(200);
  expect(done).toEqual(parseMarkdownIntoBlocks(`${answer} Open **end`));
  const other = `Other start.\n\n${answer}`;
  expect(blocks.complete(other)).toEqual(parseMarkdownIntoBlocks(other));
});

test('an update repairs and splits only what follows the settled blocks', () => {
  const blocks = createStreamBlocks();
  const answer = Array.from({ length: 60 }, (_, i) => `Paragraph ${i} with **bold** and \`code\`.`).join('\n\n');
  for (let size = 10; size < answer.length; size += 10) blocks(answer.slice(0, size));
  watch.on = true;
  blocks(`${answer} and more`);
  watch.on = false;
  expect(Math.max(...watch.lengths)).toBeLessThan(200);
  expect(blocks(`${answer} and more!`)).toEqual(parseMarkdownIntoBlocks(remend(`${answer} and more!`)));
});

test('a text that does not continue the last one starts over', () => {
  const blocks = createStreamBlocks();
  blocks('One.\n\nTwo.\n\nThree.\n\nFour.\n\nFive');
  const other = 'Other.\n\nText.\n\nMore.\n\nEnd';
  expect(blocks(other)).toEqual(parseMarkdownIntoBlocks(remend(other)));
});

const NOTE = `n${'x'.repeat(198)}`;
const CROSS: [string, string][] = [
  ['no reference at all', 'Plain [link](https://a.b) and `a[0]` text.\n\nMore [x] words.\n\nEnd.'],
  ['a footnote reference', 'Text [a] then a note[^note-1] here.\n\nMore.'],
  ['a footnote reference of the longest label', `Words [a] and more words ${'w '.repeat(120)}[^${NOTE}] end.`],
  ['a footnote label one character too long', `Words [a] then [^${NOTE}yz] end.`],
  ['a link definition', 'See [the docs][d] and [x].\n\nMore.\n\n   [d]: https://example.com'],
  ['a definition label over two lines', 'Intro ] text.\n\n[a long\nlabel]: https://example.com'],
  ['a definition whose label started lines ago', `Intro ] text.\n\n[label ${'word\n'.repeat(40)}]: https://a.b`],
  ['a footnote after many lines', `Intro ] text.\n${'line\n'.repeat(40)}and a note[^${NOTE}] end.`],
  ['a bracket at a line start that is no definition', 'Intro.\n\n[not a definition] at all.\n\n[x] [y]\n\nEnd.'],
  ['four spaces make it code', 'Intro ] x.\n\n    [d]: https://example.com\n\nEnd.'],
  ['no closing bracket before a late definition', `${'word '.repeat(60)}\n[d]: https://a.b`],
];

// Every prefix, as a stream brings it in pieces of 1 to 13 characters and as single characters.
test.each(CROSS)('%s: found exactly when the whole text holds a match', (_name, text) => {
  for (const steps of [[1], [1, 2, 3, 5, 8, 13]]) {
    const watch = createCrossBlockWatch();
    let size = 0;
    let i = 0;
    while (size < text.length) {
      size = Math.min(text.length, size + steps[i++ % steps.length]!);
      const prefix = text.slice(0, size);
      expect(watch(prefix), JSON.stringify(prefix)).toBe(CROSS_BLOCK.test(prefix));
    }
  }
});

test('a text that does not continue the last one is read afresh', () => {
  const watch = createCrossBlockWatch();
  expect(watch('A note[^1] here.')).toBe(true);
  expect(watch('Other text ] without.')).toBe(false);
  expect(watch('Other text ] without. And [^2]')).toBe(true);
});
