import { describe, expect, it } from 'vitest';
import { matchScore, quickOpenMatches } from './quickOpen';

const files = ['src/main.ts', 'src/domain/maintenance.ts', 'docs/readme.md', 'data/table.csv', 'README.md'].map(
  (path) => ({ root: '/w', path }),
);

describe('quick open', () => {
  it.each([
    ['main', ['src/main.ts', 'src/domain/maintenance.ts']],
    ['MAIN.TS', ['src/main.ts', 'src/domain/maintenance.ts']],
    ['readme', ['README.md', 'docs/readme.md']],
    ['dtc', ['data/table.csv', 'src/domain/maintenance.ts']],
    ['srcdom', ['src/domain/maintenance.ts']],
    ['zzz', []],
  ])('%j finds %j in that order', (query, expected) => {
    expect(quickOpenMatches(files, query).map((f) => f.path)).toEqual(expected);
  });

  it('lists everything for a blank query, up to the limit', () => {
    expect(quickOpenMatches(files, '  ', 3)).toHaveLength(3);
    expect(matchScore('a/b', '')).toBe(0);
  });
});
