import { describe, expect, it } from 'vitest';
import { parseCsv } from './csvTable';

describe('parseCsv', () => {
  it('pads the header and every row to the widest row', () => {
    const t = parseCsv('a,b,c\n1,2,3,4,5\n6\n', 'x.csv');
    expect(t.width).toBe(5);
    expect(t.header).toEqual(['a', 'b', 'c', '', '']);
    expect(t.rows).toEqual([
      ['1', '2', '3', '4', '5'],
      ['6', '', '', '', ''],
    ]);
  });

  it.each([
    [
      'a comma, a doubled quote and a line break stay one cell',
      'h1,h2\n"x, ""y""\nz",2\n',
      'a.csv',
      [['x, "y"\nz', '2']],
    ],
    ['CRLF and CR end rows; empty rows are skipped', 'h\r\n1\r\r\n2\r3', 'a.csv', [['1'], ['2'], ['3']]],
    ['a byte-order mark is dropped', '\uFEFFh,i\n1,2', 'a.csv', [['1', '2']]],
    ['tabs split a .TSV file, commas stay', 'h\ti\n1,5\t2', 'A.TSV', [['1,5', '2']]],
    ['a quote inside a field is text', 'h\nab"c', 'a.csv', [['ab"c']]],
  ])('%s', (_, text, name, rows) => {
    expect(parseCsv(text, name).rows).toEqual(rows);
  });

  it.each([
    [1500, 1000, true],
    [1001, 1000, false],
    [1002, 1000, true],
    [3, 2, false],
  ])('%d lines give %d data rows, truncated %s', (lines, rows, truncated) => {
    const text = Array.from({ length: lines }, (_, i) => `r${i},${i}`).join('\n') + '\n';
    const t = parseCsv(text, 'big.csv');
    expect(t.header).toEqual(['r0', '0']);
    expect(t.rows).toHaveLength(rows);
    expect(t.truncated).toBe(truncated);
  });
});
