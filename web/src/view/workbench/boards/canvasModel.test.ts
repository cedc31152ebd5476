import type { BoardTile } from '../../../boards/manifest';
import type { TileUpdate } from '../../../boards/render';
import { BoardPagePoster, boardDocKey, boardPageCommand, pageFilePath } from './canvasModel';

const tile = (id: string, over: Partial<BoardTile> = {}): BoardTile => ({
  id,
  view: 'facts',
  data: ['s'],
  span: 2,
  ...over,
});

const update = (html: string, over: Partial<TileUpdate> = {}): TileUpdate => ({
  html,
  meta: '1 min ago',
  metaTitle: 'Background · every 1 min',
  stale: false,
  attention: '',
  summary: '',
  ...over,
});

describe('the document key', () => {
  const tiles = [tile('a', { title: 'A' }), tile('b', { view: 'html', src: 'b.html' })];

  it('is "b_" and 24 hex digits, the same for the same layout', async () => {
    const key = await boardDocKey('w::/r::ops', tiles, { b: '<p>b</p>' });
    expect(key).toMatch(/^b_[0-9a-f]{24}$/);
    expect(
      await boardDocKey(
        'w::/r::ops',
        tiles.map((t) => ({ ...t })),
        { b: '<p>b</p>' },
      ),
    ).toBe(key);
  });

  it.each([
    ['another board', 'w::/r::other', tiles, { b: '<p>b</p>' }],
    ['a new title', 'w::/r::ops', [tile('a', { title: 'A2' }), tiles[1]!], { b: '<p>b</p>' }],
    ['a new span', 'w::/r::ops', [tile('a', { title: 'A', span: 1 }), tiles[1]!], { b: '<p>b</p>' }],
    ['another order', 'w::/r::ops', [tiles[1]!, tiles[0]!], { b: '<p>b</p>' }],
    ['new html tile text', 'w::/r::ops', tiles, { b: '<p>B</p>' }],
  ])('changes with %s', async (_name, key, list, html) => {
    expect(await boardDocKey(key, list, html)).not.toBe(await boardDocKey('w::/r::ops', tiles, { b: '<p>b</p>' }));
  });
});

describe('posting to the loaded page', () => {
  it('sends everything on load, then only the tiles and values that changed, and everything after a reload', () => {
    const poster = new BoardPagePoster();
    const first = poster.loaded({ a: update('1'), b: update('2') }, { s: 1, t: [1, 2] }, { a: { rows: true } });
    expect(first).toEqual([
      { type: 'board-tiles', tiles: { a: update('1'), b: update('2') } },
      { type: 'board-data', data: { s: 1, t: [1, 2] } },
      { type: 'board-folds', folds: { a: { rows: true } } },
    ]);
    expect(poster.update({ a: update('1'), b: update('2') }, { s: 1, t: [1, 2] })).toEqual([]);
    expect(poster.update({ a: update('1'), b: update('3') }, { s: 1, t: [1, 2] })).toEqual([
      { type: 'board-tiles', tiles: { b: update('3') } },
    ]);
    // Meta alone (a tile going stale) counts as a change; an equal value under a new object does not.
    expect(poster.update({ a: update('1', { stale: true }), b: update('3') }, { s: 2, t: [1, 2] })).toEqual([
      { type: 'board-tiles', tiles: { a: update('1', { stale: true }) } },
      { type: 'board-data', data: { s: 2 } },
    ]);
    const again = poster.loaded({ a: update('1', { stale: true }), b: update('3') }, { s: 2, t: [1, 2] }, {});
    expect(again[0]).toEqual({ type: 'board-tiles', tiles: { a: update('1', { stale: true }), b: update('3') } });
    expect(again[1]).toEqual({ type: 'board-data', data: { s: 2, t: [1, 2] } });
  });
});

describe('page commands', () => {
  it.each([
    [
      { cmd: 'size', h: 480 },
      { cmd: 'size', h: 480 },
    ],
    [{ cmd: 'size', h: 'tall' }, undefined],
    [
      { cmd: 'fold', tile: 'a', key: 'rows', expanded: true },
      { cmd: 'fold', tile: 'a', key: 'rows', expanded: true },
    ],
    [{ cmd: 'collapse', tile: 'a', collapsed: 'yes' }, undefined],
    [
      { cmd: 'run', action: 'deploy', params: { env: 'prod', n: 2, deep: { x: 1 } }, tile: 'a', x: 1 },
      { cmd: 'run', action: 'deploy', params: { env: 'prod', n: '2' }, tile: 'a', page: false },
    ],
    [
      { cmd: 'run', action: 'deploy', params: ['x'], page: true },
      { cmd: 'run', action: 'deploy', params: {}, page: true },
    ],
    [{ cmd: 'run', action: '' }, undefined],
    [
      { cmd: 'refresh', tile: 'a' },
      { cmd: 'refresh', tile: 'a' },
    ],
    [
      { cmd: 'refresh-source', source: 's' },
      { cmd: 'refresh-source', source: 's' },
    ],
    [
      { cmd: 'ask', text: 'why?' },
      { cmd: 'ask', text: 'why?' },
    ],
    [
      { cmd: 'ask', tile: 'a' },
      { cmd: 'ask', tile: 'a', text: '' },
    ],
    [
      { cmd: 'tile-at', tile: 'a' },
      { cmd: 'tile-at', tile: 'a' },
    ],
    [
      { cmd: 'fix', tile: 'a' },
      { cmd: 'fix', tile: 'a' },
    ],
    [
      { cmd: 'file', path: 'logs/a.txt' },
      { cmd: 'file', path: 'logs/a.txt' },
    ],
    [{ cmd: 'file', path: '' }, undefined],
    [{ cmd: 'eval', code: 'x' }, undefined],
  ])('%j → %j', (fields, expected) => {
    expect(boardPageCommand({ type: 'board', ...fields })).toEqual(expected);
  });

  it('ignores messages that are not board messages', () => {
    expect(boardPageCommand({ type: 'open', cmd: 'file', path: 'a' })).toBeUndefined();
  });
});

describe('files a page opens', () => {
  it.each([
    ['logs/today.txt', 'logs/today.txt'],
    ['./notes.md', 'notes.md'],
    ['a\\b.txt', 'a/b.txt'],
    ['/etc/hostname', undefined],
    ['../secrets.env', undefined],
    ['logs/../../x', undefined],
    ['~/.ssh/id_ed25519', undefined],
    ['C:/Windows/win.ini', undefined],
    ['', undefined],
  ])('%j → %j', (path, expected) => {
    expect(pageFilePath(path)).toBe(expected);
  });
});
