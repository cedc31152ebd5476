import { row } from '../../core/conversations/testing/fixtures';
import { titleMatches } from './conversationHooks';

const index = [
  row('a', 5, { title: 'Fix the Parser cache' }),
  row('b', 4, { title: 'parser notes' }),
  row('c', 3, { title: 'Café ÉCLAIR' }),
  row('d', 2, { title: 'cache warm-up' }),
];

// What is shown while the database search runs: titles holding every keyword, compared
// the way the database's LIKE compares (A to Z folded, other letters as they are).
test.each([
  ['parser', ['a', 'b']],
  ['PARSER cache', ['a']],
  ['  cache   parser ', ['a']],
  // Keywords are lower-cased in full, titles only from A to Z: as in the database.
  ['éclair', []],
  ['ÉCLAIR', []],
  ['café', ['c']],
  ['warm-up', ['d']],
  ['missing', []],
])('title matches for %j', (query, ids) => {
  expect(titleMatches(index, query).map((r) => r.id)).toEqual(ids);
});

test('a query of white space keeps every row', () => {
  expect(titleMatches(index, '   ').map((r) => r.id)).toEqual(['a', 'b', 'c', 'd']);
});

test('a new index is matched by its own titles, not those folded for the last one', () => {
  expect(titleMatches(index, 'notes').map((r) => r.id)).toEqual(['b']);
  const renamed = index.map((r) => (r.id === 'b' ? { ...r, title: 'Parser Plans' } : r));
  expect(titleMatches(renamed, 'notes').map((r) => r.id)).toEqual([]);
  expect(titleMatches(renamed, 'plans').map((r) => r.id)).toEqual(['b']);
  expect(titleMatches(index, 'plans').map((r) => r.id)).toEqual([]);
});
