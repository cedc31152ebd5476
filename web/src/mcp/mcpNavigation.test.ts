import { backStep, slideOf, viewDepth, viewKey } from './mcpNavigation';

describe('MCP page navigation', () => {
  const seen = new Map([
    [3, viewKey({})],
    [4, viewKey({ server: 'gh' })],
    [5, viewKey({ edit: 'gh', server: 'gh' })],
  ]);
  test.each([
    ['the list from the detail opened from it', 4, {}, 'back'],
    ['the detail from its editor', 5, { server: 'gh' }, 'back'],
    ['the list from an editor opened from a detail', 5, {}, 'replace'],
    ['another server than the one before', 5, { server: 'other' }, 'replace'],
    ['anything from the first entry', 0, {}, 'replace'],
    ['a view whose previous entry is not known', 3, {}, 'replace'],
  ] as const)('%s: %s', (_what, index, target, step) => {
    expect(backStep(seen, index, target)).toBe(step);
  });

  test('the key ignores the order of parameters', () => {
    expect(viewKey({ server: 'a', edit: 'a' })).toBe(viewKey({ edit: 'a', server: 'a' }));
  });

  test.each([
    [{}, 0],
    [{ server: 'a' }, 1],
    [{ edit: 'new' }, 1],
    [{ server: 'a', edit: 'a' }, 2],
  ])('depth of %j is %i', (search, depth) => {
    expect(viewDepth(search)).toBe(depth);
  });

  test.each([
    [0, 1, 'forward'],
    [1, 2, 'forward'],
    [2, 1, 'back'],
    [1, 0, 'back'],
    [1, 1, null],
  ] as const)('from depth %i to %i slides %s', (from, to, slide) => {
    expect(slideOf(from, to)).toBe(slide);
  });
});
