import { describe, expect, it } from 'vitest';
import { startBoard } from '../preview/boot/board';
import type { LoadedBoard, SourceState } from './host';
import { validateBoardManifest, type BoardTile } from './manifest';
import {
  BOARD_CSS,
  orderTiles,
  renderBoardDocument,
  renderTileBody,
  tileMeta,
  tileSlots,
  tileSummary,
  tileUpdate,
  showsSingleSource,
  type RenderContext,
} from './render';

const NOW = Date.UTC(2026, 2, 2, 8, 0);

function loaded(manifest: Record<string, unknown>): LoadedBoard {
  const result = validateBoardManifest({ title: 'Ops', ...manifest }, 'ops');
  expect(result.problems.filter((p) => p.level === 'error')).toEqual([]);
  return {
    workspaceId: 'w1',
    root: '/repo',
    id: 'ops',
    dir: '/repo/.quorvik/skills/ops',
    key: 'w1::/repo::ops',
    manifest: result.manifest,
    problems: result.problems,
    files: ['board.json'],
    execSurface: { sources: {}, actions: {}, scripts: {} } as unknown as LoadedBoard['execSurface'],
    fingerprint: 'f',
    loadedAt: NOW,
  };
}

const state = (value: unknown, extra: Partial<SourceState> = {}, at = NOW - 5_000): SourceState => ({
  last: { value, at, durationMs: 10 },
  failures: 0,
  running: false,
  ...extra,
});

function ctxFor(board: LoadedBoard, sources: Record<string, SourceState>, extra: Partial<RenderContext> = {}) {
  return {
    board,
    sources,
    approved: () => true,
    now: NOW,
    singleSource: false,
    lang: 'en-US',
    ...extra,
  } satisfies RenderContext;
}

/** One tile of the given view over the source "s", rendered to a DOM fragment. */
function tileDom(view: string, value: unknown, tile: Record<string, unknown> = {}, source: Partial<SourceState> = {}) {
  const board = loaded({
    data: { s: { run: 'x.sh' } },
    actions: [{ id: 'restart', title: 'Restart', run: ['r.sh', '{name}'], params: [{ id: 'name' }] }],
    tiles: [{ id: 't', view, data: 's', ...(view === 'html' ? { src: 't.html' } : {}), ...tile }],
  });
  const ctx = ctxFor(board, {
    s: value === undefined ? { failures: 0, running: false, ...source } : state(value, source),
  });
  const host = document.createElement('div');
  host.innerHTML = renderTileBody(board.manifest.tiles[0]!, ctx);
  return { host, board, ctx, tile: board.manifest.tiles[0]! };
}

const texts = (root: ParentNode, selector: string) =>
  Array.from(root.querySelectorAll(selector)).map((el) => (el.textContent ?? '').trim());

describe('views', () => {
  it.each([
    ['facts', { cpu: 0.4, mem: 0.7 }, '.qb-facts[data-n="2"] .qb-fact'],
    ['status', [{ name: 'api', state: 'ok' }], '.qb-rows .qb-row .qb-dot[data-dot="ok"]'],
    ['list', [{ title: 'deploy', time: NOW - 120_000 }], '.qb-rows.qb-timeline .qb-time'],
    ['table', { columns: ['a', 'b'], rows: [[1, 2]] }, '.qb-table[data-cols="2"][role="region"] td[data-label="b"]'],
    ['chart', { series: [{ values: [1, 2, 3] }] }, '.qb-chart-bar .qb-bar'],
    ['gauge', 42, '.qb-gauge .qb-gauge-bar'],
    ['log', 'one\ntwo\n', '.qb-logbox .qb-log-l'],
    ['markdown', '# Title\n\nsome **bold** text', '.qb-md h4[data-l="1"]'],
  ])('%s draws its body', (view, value, selector) => {
    const { host } = tileDom(view, value);
    expect(host.querySelector(selector)).not.toBeNull();
    expect(host.querySelector('[data-shape-error]')).toBeNull();
  });

  it('html tiles show the tile file, or a skeleton while it loads', () => {
    const { board, ctx } = tileDom('html', { a: 1 });
    const tile = board.manifest.tiles[0]!;
    expect(renderTileBody(tile, ctx, '<div id="mine">hi</div>')).toBe('<div id="mine">hi</div>');
    expect(renderTileBody(tile, ctx)).toContain('qb-skel');
  });

  it.each([
    ['facts', 42, '[{label, value}]'],
    ['status', { name: 'x' }, '[{name, state, detail}]'],
    ['table', 'text', '{columns, rows}'],
    ['chart', { series: [{ values: ['a'] }] }, '{kind, x, series: [{name, values}]}'],
    ['gauge', [{ value: 'high' }], '{value, max, warn, bad} or [{label, value, max}]'],
    ['gauge', 'high', '{value, max, warn, bad}'],
    ['log', { a: 1 }, 'text'],
  ])('%s refuses %j with its shape text', (view, value, want) => {
    const { host } = tileDom(view, value);
    const msg = host.querySelector('.qb-msg[data-shape-error][data-tone="warn"]');
    expect(msg?.textContent).toContain(`${view} expects ${want}.`);
    expect(msg?.querySelector('[data-tile-cmd="fix"].qb-btn-ai')).not.toBeNull();
  });

  it('orders status rows by attention, keeps unknown words grey, and fills row buttons from the row', () => {
    const { host } = tileDom(
      'status',
      [
        { name: 'web', state: 'ok' },
        { name: 'api', state: 'degraded', detail: 'slow answers' },
        { name: 'db', state: 'exploded' },
        { name: 'cache', state: 'down' },
      ],
      { rowAction: { action: 'restart', params: { name: '{name}' } } },
    );
    expect(texts(host, '.qb-name')).toEqual(['cache', 'api', 'web', 'db']);
    expect(Array.from(host.querySelectorAll('.qb-dot')).map((d) => d.getAttribute('data-dot'))).toEqual([
      'bad',
      'warn',
      'ok',
      'muted',
    ]);
    const detail = host.querySelector('.qb-detail[data-board-fold="detail"]');
    expect(detail?.getAttribute('data-board-fold-key')).toBe('api');
    const run = host.querySelectorAll('.qb-row-btn')[1]!;
    expect(JSON.parse(run.getAttribute('data-board-run')!)).toEqual({ action: 'restart', params: { name: 'api' } });
    expect(run.getAttribute('title')).toBe('Restart');
  });

  it.each([
    ['[{label, value}] objects', 'hbar', [{ label: 'a', value: 3 }]],
    ['a plain series', 'bar', { series: [{ values: [1, 2, 3] }] }],
    ['13 values', 'line', { series: [{ values: [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13] }] }],
    [
      'kind "pie"',
      'donut',
      {
        kind: 'pie',
        items: [
          { label: 'a', value: 1 },
          { label: 'b', value: 2 },
        ],
      },
    ],
    ['kind "trend" as area', 'area', { kind: 'area', x: ['a', 'b'], series: [{ name: 's', values: [1, 2] }] }],
  ])('a chart of %s is drawn as %s', (_name, kind, value) => {
    const { host } = tileDom('chart', value);
    const drawn = host.querySelector('.qb-hbar')
      ? 'hbar'
      : host.querySelector('[data-kind]')?.getAttribute('data-kind');
    expect(drawn).toBe(kind);
  });

  it('groups the rest of a donut of 8 items into "Other" and sizes every SVG itself', () => {
    const items = Array.from({ length: 8 }, (_, i) => ({ label: `n${i}`, value: i + 1 }));
    const { host } = tileDom('chart', { kind: 'donut', items });
    expect(texts(host, '.qb-leg').map((t) => t.split(' ')[0])).toEqual(['n0', 'n1', 'n2', 'n3', 'n4', 'Other']);
    expect(host.querySelector('.qb-ring-c')?.textContent).toBe('36Total');
    for (const svg of Array.from(host.querySelectorAll('svg'))) expect(svg.hasAttribute('data-qv-own-size')).toBe(true);
  });

  it('labels a peak and keeps non-zero bars visible', () => {
    const { host } = tileDom('chart', {
      x: ['a', 'b', 'c', 'd', 'e', 'f'],
      series: [{ values: [1, 1, 1, 1, 0.001, 20] }],
    });
    expect(host.querySelector('.qb-peak')?.textContent).toBe('Peak 20 · f');
    const heights = Array.from(host.querySelectorAll<HTMLElement>('.qb-bar')).map((b) => b.style.height);
    expect(heights[4]).toBe('1.5%');
  });

  it('sorts tables of 4 rows, not of 3, and calls a column numeric at 70 %', () => {
    const rows = (n: number) =>
      Array.from({ length: n }, (_, i) => ({
        name: `r${i}`,
        size: `${i + 1},200`,
        wait: ['12 ms', '3 ms', 'n/a'][i % 3],
      }));
    const four = tileDom('table', rows(4)).host;
    expect(four.querySelectorAll('th[data-sort-col][aria-sort="none"]')).toHaveLength(3);
    const three = tileDom('table', rows(3)).host;
    expect(three.querySelector('th[data-sort-col]')).toBeNull();
    expect(Array.from(three.querySelectorAll('th')).map((th) => th.className)).toEqual(['', 'qb-num', '']);
  });

  it('turns short status words in cells into pills and leaves long text alone', () => {
    const { host } = tileDom('table', [
      { svc: 'api', state: 'running' },
      { svc: 'db', state: { text: 'failed', tone: 'warn' } },
    ]);
    expect(
      Array.from(host.querySelectorAll('.qb-pill')).map((p) => [p.textContent, p.getAttribute('data-tone')]),
    ).toEqual([
      ['running', 'focus'],
      ['failed', 'warn'],
    ]);
  });

  it.each([
    [{ value: 7200, max: 10000, warn: 8000, bad: 9500 }, 'ok'],
    [{ value: 7200, max: 10000, warn: 8000, bad: 9500, lowerIsWorse: true }, 'bad'],
    [{ value: 85, warn: 80 }, 'warn'],
    [{ value: 85 }, null],
  ])('gauge %j has tone %s', (value, tone) => {
    const { host } = tileDom('gauge', value);
    expect(host.querySelector('.qb-gauge')?.getAttribute('data-tone')).toBe(tone);
  });

  it('shows a gauge of 100 without unit in percent and others against their maximum', () => {
    expect(tileDom('gauge', { value: 42.04 }).host.querySelector('.qb-gauge-v')?.textContent).toBe('42%');
    expect(
      tileDom('gauge', { value: 7200, max: 10000, unit: 'MB' }).host.querySelector('.qb-gauge-v')?.textContent,
    ).toBe('7,200 MB/ 10,000 MB · 72%');
  });

  it('marks log levels by whole words in exact case and sets time stamps apart', () => {
    const { host } = tileDom('log', [
      '2026-03-02T08:00:01Z ERROR boom',
      '[12:00:00.5] WARNING disk',
      'DEBUG noise',
      'errors are fine',
      'NOTFAIL either',
    ]);
    expect(Array.from(host.querySelectorAll('.qb-log-l')).map((l) => l.getAttribute('data-level'))).toEqual([
      'bad',
      'warn',
      'dim',
      null,
      null,
    ]);
    expect(texts(host, '.qb-ts')).toEqual(['2026-03-02T08:00:01Z', '[12:00:00.5]']);
  });

  it('renders the markdown dialect and folds 11 short lines', () => {
    const md = [
      '## Plan',
      '- [x] ship',
      '- [ ] test',
      '1. one',
      '> quoted',
      '| a | b |',
      '|:--|--:|',
      '| 1 | 2 |',
      '```',
      '**not bold**',
      '```',
      'see [docs](https://example.com/d) and [bad](javascript:alert(1)) `a**b**`',
    ].join('\n');
    const { host } = tileDom('markdown', md);
    expect(host.querySelector('.qb-prose-fold[data-board-fold="prose"][data-expanded="false"]')).not.toBeNull();
    expect(Array.from(host.querySelectorAll('li.qb-task')).map((li) => li.getAttribute('data-done'))).toEqual([
      'true',
      'false',
    ]);
    expect(host.querySelector('ol li')?.textContent).toBe('one');
    expect(host.querySelector('td:last-child')?.getAttribute('style')).toBe('text-align:right');
    expect(host.querySelector('pre code')?.textContent).toBe('**not bold**');
    expect(Array.from(host.querySelectorAll('a')).map((a) => a.getAttribute('href'))).toEqual([
      'https://example.com/d',
    ]);
    expect(host.querySelector('p code')?.textContent).toBe('a**b**');
    const short = tileDom('markdown', 'a\nb\nc').host;
    expect(short.querySelector('[data-board-fold]')).toBeNull();
  });

  it('escapes every value, including in the embedded data', () => {
    const evil = '</script><img src=x onerror=alert(1)>';
    const { board, ctx, host } = tileDom('status', [{ name: evil, url: 'javascript:alert(1)', detail: evil }]);
    expect(host.querySelector('img')).toBeNull();
    expect(host.querySelector('a')).toBeNull();
    const doc = renderBoardDocument({
      board,
      tiles: board.manifest.tiles,
      ctx,
      htmlTiles: {},
      hidden: [],
      collapsed: [],
      paused: false,
      lang: 'en-US',
      enter: false,
    });
    const data = /<script type="application\/json" id="qv-board-data">(.*?)<\/script>/.exec(doc)![1]!;
    expect(data).not.toContain('<');
    expect(JSON.parse(data).s[0].name).toBe(evil);
  });
});

describe('folds', () => {
  it.each([
    ['status', 8, null],
    ['status', 9, { keep: null, filter: false }],
    ['status', 13, { keep: null, filter: true }],
    ['chart', 10, null],
    ['chart', 11, { keep: '8', filter: false }],
  ])('%s with %i items', (view, n, fold) => {
    const items = Array.from({ length: n }, (_, i) => ({ name: `r${i}`, label: `r${i}`, value: i + 1, state: 'ok' }));
    const { host } = tileDom(view, items);
    const collection = host.querySelector('.qb-collection[data-board-fold="rows"]');
    if (!fold) {
      expect(collection).toBeNull();
      expect(host.querySelector('[data-fold-items]')?.children).toHaveLength(n);
      return;
    }
    expect(collection?.getAttribute('data-expanded')).toBe('false');
    expect(collection?.getAttribute('data-keep')).toBe(fold.keep);
    expect(collection?.querySelector('[data-fold-items]')?.children).toHaveLength(n);
    expect(!!collection?.querySelector('input.qb-filter[type="search"][data-board-filter]')).toBe(fold.filter);
    expect(collection?.querySelector('button.qb-more[data-board-expand]')?.textContent).toContain(
      `View all ${n} items`,
    );
  });
});

describe('tiles, meta and slots', () => {
  const tile = (id: string, view: string, span: 1 | 2) => ({ id, view, span }) as BoardTile;

  it.each([
    [[tile('a', 'facts', 1), tile('b', 'gauge', 1)], { a: 'pair/pair/a', b: 'pair/pair/b' }],
    [[tile('a', 'facts', 1), tile('b', 'table', 1)], { a: 'wpair/pair/a', b: 'wpair/pair/b' }],
    [[tile('a', 'status', 2), tile('b', 'chart', 2)], { a: 'full/pair/-', b: 'full/pair/-' }],
    [[tile('a', 'table', 2), tile('b', 'chart', 2)], { a: 'full/full/-', b: 'full/full/-' }],
    [
      [tile('a', 'facts', 1), tile('b', 'facts', 1), tile('c', 'facts', 1)],
      { a: 'pair/pair/a', b: 'pair/pair/b', c: 'full/full/-' },
    ],
  ])('slots %#', (tiles, want) => {
    const slots = tileSlots(tiles);
    const got = Object.fromEntries(
      tiles.map((t) => [t.id, `${slots.get(t.id)!.w}/${slots.get(t.id)!.ww}/${slots.get(t.id)!.mp ?? '-'}`]),
    );
    expect(got).toEqual(want);
  });

  it('orders tiles by the stored order and spans', () => {
    const tiles = [tile('a', 'facts', 1), tile('b', 'facts', 1), tile('c', 'facts', 2)];
    const out = orderTiles(tiles, { tileOrder: ['c', 'x', 'a'], tileSpans: { b: 2 } });
    expect(out.map((t) => `${t.id}${t.span}`)).toEqual(['c2', 'a1', 'b2']);
  });

  it('hides the per-tile time of a single-source board until the value is stale', () => {
    const board = loaded({
      data: { s: { run: 'x.sh', refresh: 'background', every: '1m' } },
      tiles: [
        { id: 'a', view: 'facts', data: 's' },
        { id: 'b', view: 'log', data: 's', path: 'log' },
      ],
    });
    expect(showsSingleSource(board.manifest.tiles)).toBe(true);
    const at = (age: number) =>
      tileMeta(board.manifest.tiles[0]!, ctxFor(board, { s: state({}, {}, NOW - age) }, { singleSource: true }), false);
    expect(at(60_000)).toEqual({ text: '', title: 'Background · every 60s', stale: false });
    expect(at(151_000)).toMatchObject({ text: '2 minutes ago', stale: true });
    expect(at(151_000).title).toContain('No new data for over two refresh intervals');
    const two = ctxFor(board, { s: state({}, {}, NOW - 10_000) });
    expect(tileMeta(board.manifest.tiles[0]!, two, false).text).toBe('just now');
    expect(tileMeta(board.manifest.tiles[0]!, two, true).text).toBe('Background paused');
  });

  it.each([
    [{ failures: 0, running: false, error: 'exit 2: boom' }, true, ['Retry', 'Fix with AI'], 'exit 2: boom'],
    [{ failures: 0, running: false }, false, [], 'Waiting for your approval'],
    [{ failures: 0, running: false }, true, ['Load'], 'Load'],
  ])('a tile without a value: %j approved %s', (source, approved, buttons, text) => {
    const board = loaded({
      data: { s: { run: 'x.sh', refresh: 'manual' } },
      tiles: [{ id: 't', view: 'facts', data: 's' }],
    });
    const host = document.createElement('div');
    host.innerHTML = renderTileBody(
      board.manifest.tiles[0]!,
      ctxFor(board, { s: source }, { approved: () => approved }),
    );
    expect(texts(host, 'button')).toEqual(buttons);
    expect(host.textContent).toContain(text);
  });

  it('keeps the last value under a failing source and says when it tries again', () => {
    const { host } = tileDom('gauge', 10, {}, { error: 'timed out', failures: 3, backoffUntil: NOW + 240_000 });
    expect(host.querySelector('.qb-gauge')).not.toBeNull();
    expect(host.querySelector('.qb-msg:not(.qb-msg-solo)')?.textContent).toMatch(
      /^!Last OK \d\d:\d\d · timed out · 3 failures in a row, next try in 4m 00s/,
    );
  });

  it('summarises what each view holds', () => {
    expect(
      tileSummary(
        tileDom('status', [{ name: 'a', state: 'down' }, { name: 'b' }]).tile,
        tileDom('status', [{ name: 'a', state: 'down' }, { name: 'b' }]).ctx,
      ),
    ).toBe('1 need attention');
    const table = tileDom('table', { columns: ['a'], rows: [[1], [2]] });
    expect(tileSummary(table.tile, table.ctx)).toBe('2 rows');
    const log = tileDom('log', 'a\nb\nc\n');
    expect(tileSummary(log.tile, log.ctx)).toBe('3 log lines');
    const facts = tileDom('facts', { a: 1 });
    expect(tileSummary(facts.tile, facts.ctx)).toBe('');
  });
});

describe('the document in the frame bootstrap', () => {
  const board = loaded({
    data: { s: { run: 'x.sh' }, m: { run: 'm.sh' } },
    actions: [{ id: 'restart', title: 'Restart', run: ['r.sh', '{name}'], params: [{ id: 'name' }] }],
    tiles: [
      {
        id: 'svc',
        title: 'Services (production cluster)',
        view: 'status',
        data: 's',
        rowAction: { action: 'restart', params: { name: '{name}' } },
      },
      { view: 'facts', data: 'm' },
      { id: 'page', title: 'Page', view: 'html', src: 'page.html', data: 'm' },
    ],
  });
  const rows = Array.from({ length: 10 }, (_, i) => ({ name: `svc${i}`, state: i === 3 ? 'down' : 'ok' }));
  const ctx = ctxFor(board, { s: state(rows), m: state({ cpu: 1 }) });
  const text = renderBoardDocument({
    board,
    tiles: board.manifest.tiles,
    ctx,
    htmlTiles: { page: '<p id="own">own page</p>' },
    hidden: [],
    collapsed: ['page'],
    paused: false,
    lang: 'en-US',
    enter: true,
  });

  function mount() {
    const iframe = document.createElement('iframe');
    document.body.appendChild(iframe);
    const win = iframe.contentWindow as Window;
    win.document.open();
    win.document.write(text);
    win.document.close();
    const posted: Record<string, unknown>[] = [];
    const frame = startBoard(win, win.document, (msg) => posted.push(msg));
    const click = (el: Element) =>
      frame.click(el, new (win as unknown as typeof globalThis).Event('click', { cancelable: true }));
    return { doc: win.document, win, frame, posted, click };
  }

  it('writes the document frame', () => {
    const { doc } = mount();
    const html = doc.documentElement;
    expect([
      html.getAttribute('lang'),
      html.hasAttribute('data-qv-board'),
      html.hasAttribute('data-qv-ui'),
      html.className,
    ]).toEqual(['en-US', true, true, 'qb-enter']);
    expect(doc.title).toBe('Ops');
    expect(doc.querySelector('meta[name="viewport"]')?.getAttribute('content')).toBe(
      'width=device-width,initial-scale=1',
    );
    const svc = doc.querySelector('section.qb-tile[data-tile="svc"]')!;
    expect(svc.className).toBe('qb-tile qb-tile-attn');
    expect(svc.getAttribute('data-attn')).toBe('bad');
    expect(svc.querySelector('h3')?.textContent).toBe('Services');
    expect(svc.querySelector('h3')?.getAttribute('title')).toBe('Services (production cluster)');
    expect(svc.querySelector('.qb-subtitle')?.textContent).toBe('production cluster');
    expect(svc.querySelector('[data-summary]')?.textContent).toBe('1 need attention');
    const bare = doc.querySelector('section[data-view="facts"]')!;
    expect(bare.className).toBe('qb-tile qb-tile-bare qb-tile-flush');
    expect(bare.querySelector('header.qb-th.qb-th-bare [data-tile-cmd="ask"].qb-ai')).not.toBeNull();
    const page = doc.querySelector('section[data-tile="page"]')!;
    expect(page.getAttribute('data-collapsed')).toBe('true');
    expect(page.getAttribute('data-show-more')).toBe('Expand full content');
    expect(page.querySelector('#own')).not.toBeNull();
    expect(
      doc.defaultView && (doc.defaultView as unknown as { qvBoard: { data(id: string): unknown } }).qvBoard.data('m'),
    ).toEqual({ cpu: 1 });
  });

  it('turns clicks on its controls into board messages', () => {
    const { doc, posted, click } = mount();
    const fold = doc.querySelector('[data-tile="svc"] [data-board-fold="rows"]')!;
    expect(click(fold.querySelector('[data-board-expand]')!)).toBe(true);
    expect(fold.getAttribute('data-expanded')).toBe('true');
    expect(click(doc.querySelectorAll('[data-tile="svc"] .qb-row-btn')[0]!)).toBe(true);
    expect(click(doc.querySelector('[data-tile="svc"] [data-tile-cmd="refresh"]')!)).toBe(true);
    expect(click(doc.querySelector('[data-tile="page"] [data-board-collapse]')!)).toBe(true);
    const msgs = posted.map(({ type: _t, x: _x, y: _y, w: _w, h: _h, ...rest }) => rest);
    expect(msgs).toEqual([
      { cmd: 'fold', tile: 'svc', key: 'rows:0', expanded: true },
      { cmd: 'run', action: 'restart', params: { name: 'svc3' }, tile: 'svc' },
      { cmd: 'refresh', tile: 'svc' },
      { cmd: 'collapse', tile: 'page', collapsed: false },
    ]);
  });

  it('takes tile updates in place', () => {
    const { doc, frame } = mount();
    const tile = board.manifest.tiles[0]!;
    const next = ctxFor(board, { s: state([{ name: 'only', state: 'ok' }]), m: state({ cpu: 1 }) });
    frame.message({ type: 'board-tiles', tiles: { svc: tileUpdate(tile, next, false) } });
    const svc = doc.querySelector('[data-tile="svc"]')!;
    expect(texts(svc, '.qb-name')).toEqual(['only']);
    expect(svc.hasAttribute('data-attn')).toBe(false);
    expect(svc.querySelector('[data-summary]')?.textContent).toBe('1 item');
  });

  it('says so when no tile is shown', () => {
    const empty = renderBoardDocument({
      board,
      tiles: board.manifest.tiles,
      ctx,
      htmlTiles: {},
      hidden: board.manifest.tiles.map((t) => t.id),
      collapsed: [],
      paused: false,
      lang: 'en-US',
      enter: false,
    });
    expect(empty).toContain('<div class="qb-empty qb-none">This board has no tiles yet</div>');
    expect(empty).not.toContain('data-qv-ui');
  });

  it('matches the stored document', () => {
    expect(text.replace(BOARD_CSS, '')).toMatchSnapshot();
  });
});

describe('stored bodies of the nine views', () => {
  it.each([
    ['facts', [{ label: 'Users', value: 12345, unit: '$', delta: '-3%', hint: 'daily', trend: [1, 3, 2, '4'] }]],
    ['status', [{ name: 'api', state: 'running', sub: 'v2', detail: 'ok', value: 3, spark: [1, 2] }]],
    ['list', [{ title: 'a.ts', file: 'src/a.ts', tag: 'new', time: '2026-03-01T08:00:00Z' }]],
    ['table', { columns: [{ name: 'svc' }, 'p95'], rows: [['api', '12 ms'], { svc: 'db', p95: '3 ms' }] }],
    [
      'chart',
      {
        kind: 'line',
        x: ['a', 'b', 'c'],
        series: [
          { name: 'x', values: [1, 4, 2] },
          { name: 'y', values: [2, 2, 3] },
        ],
      },
    ],
    [
      'gauge',
      [
        { label: 'disk', value: 80, warn: 70 },
        { label: 'mem', value: 2, max: 8, unit: 'GB' },
      ],
    ],
    ['log', '08:00:01 INFO up\n08:00:02 ERROR down'],
    ['markdown', '**hi** ~~no~~'],
    ['html', null],
  ])('%s', (view, value) => {
    if (view === 'html') {
      const { tile, ctx } = tileDom('html', {});
      expect(renderTileBody(tile, ctx)).toMatchSnapshot();
      return;
    }
    expect(tileDom(view, value).host.innerHTML).toMatchSnapshot();
  });
});
