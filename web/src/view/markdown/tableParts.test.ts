import { rowCells, splitTable } from './tableParts';

describe('rowCells', () => {
  test.each([
    ['outer pipes dropped', '| a | b |', ['a', 'b']],
    ['no outer pipes', 'a | b', ['a', 'b']],
    ['an escaped pipe stays in its cell', '| a \\| b | c |', ['a \\| b', 'c']],
    ['an escaped last pipe is content', '| a \\|', ['a \\|']],
    ['an escaped backslash before the last pipe', '| a \\\\|', ['a \\\\']],
    ['empty cells count', '| | x |', ['', 'x']],
  ])('%s', (_name, line, cells) => {
    expect(rowCells(line)).toEqual(cells);
  });
});

describe('splitTable', () => {
  const head = '| a | b |\n|:--|--:|\n';
  const rows = (n: number) => Array.from({ length: n }, (_, i) => `| ${i} | x${i} |`).join('\n');

  test('body rows go in runs under the same header and delimiter', () => {
    const split = splitTable(`${head}${rows(5)}\n\n`, 2);
    expect(split).toEqual({
      head,
      parts: [`${head}| 0 | x0 |\n| 1 | x1 |\n`, `${head}| 2 | x2 |\n| 3 | x3 |\n`, `${head}| 4 | x4 |\n`],
    });
  });

  test('a half-written last row is a row of the last part', () => {
    expect(splitTable(`${head}| 0 | x0 |\n| 1 | x`, 16)?.parts).toEqual([`${head}| 0 | x0 |\n| 1 | x\n`]);
  });

  test('line ends written as CR LF are kept', () => {
    expect(splitTable('| a |\r\n|---|\r\n| 1 |\r\n')).toEqual({
      head: '| a |\r\n|---|\r\n',
      parts: ['| a |\r\n|---|\r\n| 1 |\n'],
    });
  });

  test.each([
    ['a paragraph', 'Some text | with a pipe'],
    ['a header with no rows yet', head],
    ['a header and half a delimiter', '| a | b |\n|--'],
    ['a delimiter with fewer cells than the header', '| a | b |\n|---|\n| 1 | 2 |'],
    ['a delimiter cell that is not dashes', '| a | b |\n|---|x--|\n| 1 | 2 |'],
    ['a line without a leading pipe', `${head}| 1 | 2 |\nlazy text`],
    ['a table after a paragraph', `Intro\n${head}| 1 | 2 |`],
    ['a table in code', `    ${head}`],
  ])('%s stays whole', (_name, block) => {
    expect(splitTable(block)).toBeNull();
  });
});
