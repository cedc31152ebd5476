import remend from 'remend';
import { parseMarkdownIntoBlocks } from 'streamdown';
import { createStreamBlocks } from './streamBlocks';

// The lengths of the texts the repair is asked about, while `watch.on`.
const watch = vi.hoisted(() => ({ on: false, lengths: [] as number[] }));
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
