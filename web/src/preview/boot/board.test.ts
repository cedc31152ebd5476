import { isPreviewMessage, type PreviewMessage } from '../protocol';
import { sortNumber } from './board';
import { startPreviewFrame } from './bootstrap';

const BOARD = `<!doctype html><html data-qv-board lang="en"><head></head><body>
<script type="application/json" id="qv-board-data">{"svc":{"up":3},"other":1}</script>
<main class="qb-grid">
  <section class="qb-tile" data-tile="svc" data-view="status">
    <header class="qb-th"><button class="qb-toggle" data-board-collapse aria-expanded="true"
      data-label-collapse="Collapse tile" data-label-expand="Expand tile"></button><h3>Services</h3>
      <span class="qb-summary" data-summary>14 items</span>
      <span class="qb-th-end"><span class="qb-meta" data-meta>just now</span>
      <span class="qb-tools"><button data-tile-cmd="refresh">r</button><button data-tile-cmd="ask" class="qb-ai">a</button></span></span>
    </header>
    <div class="qb-body">
      <div class="qb-collection" data-board-fold="rows" data-expanded="false">
        <input class="qb-filter" type="search" data-board-filter><span class="qb-nomatch" hidden>No matches</span>
        <div data-fold-items><div class="r">api running</div><div class="r">db stopped</div><div class="r">web running</div></div>
        <button class="qb-more" data-board-expand>View all</button>
      </div>
      <p class="qb-detail" data-board-fold="detail" data-board-fold-key="api">long note</p>
      <button class="qb-row-btn" data-board-run='{"action":"restart","params":{"name":"api"}}'>Restart</button>
      <button class="qb-row-btn" id="bad-run" data-board-run='{oops'>Broken</button>
      <button data-board-file="src/app.ts">app.ts</button>
    </div>
  </section>
  <section class="qb-tile" data-tile="tbl" data-view="table"><div class="qb-body"><div class="qb-table"><table>
    <thead><tr><th data-sort-col="0">Name</th><th data-sort-col="1" class="qb-num">Size</th></tr></thead>
    <tbody><tr><td>b</td><td>1,200</td></tr><tr><td>a</td><td>−5</td></tr><tr><td>c</td><td>15%</td></tr><tr><td>a</td><td>3 ms</td></tr></tbody>
  </table></div></div></section>
</main></body></html>`;

async function boardFrame(html = BOARD) {
  const iframe = document.createElement('iframe');
  document.body.appendChild(iframe);
  const win = iframe.contentWindow as Window;
  win.document.open();
  win.document.write(html);
  win.document.close();
  const script = win.document.createElement('script');
  script.setAttribute('data-mode', 'doc');
  const got: PreviewMessage[] = [];
  const post = vi.spyOn(win.parent, 'postMessage').mockImplementation((data: unknown) => {
    if (isPreviewMessage(data)) got.push(data);
  });
  startPreviewFrame(win, script);
  const doc = win.document;
  const send = async (msg: Record<string, unknown>) => {
    win.dispatchEvent(
      new (win as unknown as typeof globalThis).MessageEvent('message', {
        data: { ...msg, __qv: 1 },
        source: win.parent,
      }),
    );
    await settle();
  };
  const click = (selector: string) => (doc.querySelector(selector) as HTMLElement).click();
  // Size reports come on their own schedule; the tests that care read them from `got`.
  const boardMsgs = () =>
    got.filter((m) => m.type === 'board' && m.cmd !== 'size').map(({ __qv: _, type: __, ...rest }) => rest);
  await settle();
  return { win, doc, got, send, click, boardMsgs, done: () => (post.mockRestore(), iframe.remove()) };
}

const settle = () => new Promise((r) => setTimeout(r, 20));
type QvBoard = {
  data(id: string): unknown;
  on(id: string, fn: unknown): () => void;
  run(action: string, params?: unknown): void;
  refresh(id: string): void;
  ask(text: string): void;
};

describe('board frames', () => {
  it('give the page its sources through qvBoard and send its requests to the host only as ids', async () => {
    const f = await boardFrame();
    const board = (f.win as unknown as { qvBoard: QvBoard }).qvBoard;
    expect(board.data('svc')).toEqual({ up: 3 });
    // The size after load.
    expect(f.got.filter((m) => m.type === 'board' && m.cmd === 'size')).toEqual([
      { type: 'board', cmd: 'size', h: 0, __qv: 1 },
    ]);
    const seen: unknown[] = [];
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const errorInFrame = vi
      .spyOn((f.win as unknown as { console: Console }).console, 'error')
      .mockImplementation(() => undefined);
    board.on('svc', () => {
      throw new Error('subscriber broke');
    });
    const off = board.on('svc', (v: unknown) => seen.push(v));
    expect(board.on('svc', 'not a function')()).toBeUndefined();
    await f.send({ type: 'board-data', data: { svc: { up: 4 } } });
    off();
    await f.send({ type: 'board-data', data: { svc: { up: 5 } } });
    expect(seen).toEqual([{ up: 4 }]);
    expect(board.data('svc')).toEqual({ up: 5 });
    expect(errorInFrame.mock.calls.length + error.mock.calls.length).toBeGreaterThan(0);
    error.mockRestore();
    errorInFrame.mockRestore();

    board.run('deploy', 'not an object');
    board.run('deploy', { env: 'prod' });
    board.refresh('svc');
    board.ask('x'.repeat(2500));
    expect(f.boardMsgs()).toEqual([
      { cmd: 'run', action: 'deploy', params: {}, page: true },
      { cmd: 'run', action: 'deploy', params: { env: 'prod' }, page: true },
      { cmd: 'refresh-source', source: 'svc' },
      { cmd: 'ask', text: 'x'.repeat(2000) },
    ]);
    f.done();
  });

  it('turn clicks on board controls into board messages before anything else sees them', async () => {
    const f = await boardFrame();
    f.click('[data-board-run]');
    f.click('#bad-run');
    f.click('[data-tile-cmd="ask"]');
    f.click('[data-board-file]');
    f.click('[data-board-expand]');
    f.click('[data-board-collapse]');
    const rect = { x: 0, y: 0, w: 0, h: 0 };
    expect(f.boardMsgs()).toEqual([
      { cmd: 'run', action: 'restart', params: { name: 'api' }, tile: 'svc', ...rect },
      { cmd: 'run', action: '', params: {}, tile: 'svc', ...rect },
      { cmd: 'ask', tile: 'svc', ...rect },
      { cmd: 'file', path: 'src/app.ts', tile: 'svc' },
      { cmd: 'fold', tile: 'svc', key: 'rows:0', expanded: true },
      { cmd: 'collapse', tile: 'svc', collapsed: true },
    ]);
    const tile = f.doc.querySelector('[data-tile="svc"]')!;
    const toggle = tile.querySelector('[data-board-collapse]')!;
    expect(tile.getAttribute('data-collapsed')).toBe('true');
    expect([toggle.getAttribute('aria-expanded'), toggle.getAttribute('aria-label')]).toEqual(['false', 'Expand tile']);
    f.click('[data-board-collapse]');
    expect(tile.hasAttribute('data-collapsed')).toBe(false);
    expect(toggle.getAttribute('aria-label')).toBe('Collapse tile');
    expect(f.got.some((m) => m.type === 'file-open' || m.type === 'open')).toBe(false);
    f.done();
  });

  it('filter rows, keep folds, filters and sorting across live updates, and update labels', async () => {
    const f = await boardFrame();
    const input = f.doc.querySelector('[data-board-filter]') as HTMLInputElement;
    const collection = f.doc.querySelector('[data-board-fold="rows"]')!;
    const misses = () => [...f.doc.querySelectorAll('[data-fold-items] > *')].map((r) => r.hasAttribute('data-miss'));
    const type = (text: string) => {
      input.value = text;
      input.dispatchEvent(new (f.win as unknown as typeof globalThis).Event('input', { bubbles: true }));
    };
    type('  RUNNING ');
    expect(misses()).toEqual([false, true, false]);
    expect(collection.hasAttribute('data-filtering')).toBe(true);
    type('zzz');
    expect((f.doc.querySelector('.qb-nomatch') as HTMLElement).hidden).toBe(false);
    type('run');
    f.click('[data-board-expand]');

    await f.send({
      type: 'board-tiles',
      tiles: {
        '"svc"': {
          html: `<div class="qb-collection" data-board-fold="rows" data-expanded="false">
            <input class="qb-filter" type="search" data-board-filter><span class="qb-nomatch" hidden>No matches</span>
            <div data-fold-items><div>api running</div><div>db stopped</div><div>web stopped</div><div>cache running</div></div>
            <button class="qb-more" data-board-expand>View all</button></div><script>window.ran = true</script>`,
          meta: '2 minutes ago',
          metaTitle: 'Every 5 min · No new data for over two refresh intervals',
          stale: true,
          attention: true,
          summary: '1 need attention',
        },
      },
    });
    const tile = f.doc.querySelector('[data-tile="svc"]')!;
    expect(tile.querySelector('[data-board-fold="rows"]')!.getAttribute('data-expanded')).toBe('true');
    expect(misses()).toEqual([false, true, true, false]);
    expect((tile.querySelector('[data-board-filter]') as HTMLInputElement).value).toBe('run');
    expect((f.win as unknown as { ran?: boolean }).ran).toBeUndefined();
    const meta = tile.querySelector('[data-meta]') as HTMLElement;
    expect([meta.textContent, meta.title, meta.hasAttribute('data-stale')]).toEqual([
      '2 minutes ago',
      'Every 5 min · No new data for over two refresh intervals',
      true,
    ]);
    expect([tile.classList.contains('qb-tile-attn'), tile.getAttribute('data-attn')]).toEqual([true, 'warn']);
    expect(tile.querySelector('[data-summary]')!.textContent).toBe('1 need attention');
    await f.send({ type: 'board-tiles', tiles: { svc: { attention: '' } } });
    expect([tile.classList.contains('qb-tile-attn'), tile.hasAttribute('data-attn')]).toEqual([false, false]);
    f.done();
  });

  it('sort text and number columns through their cycles, falling back to the order rows came in', async () => {
    const f = await boardFrame();
    const col = (i: number) => [...f.doc.querySelectorAll('tbody tr')].map((r) => r.children[i]!.textContent);
    const sortOf = () => [...f.doc.querySelectorAll('th')].map((th) => th.getAttribute('aria-sort'));
    const name = 'th[data-sort-col="0"]';
    const size = 'th[data-sort-col="1"]';
    f.click(name);
    expect(col(0)).toEqual(['a', 'a', 'b', 'c']);
    expect(col(1)).toEqual(['−5', '3 ms', '1,200', '15%']);
    expect(sortOf()).toEqual(['ascending', 'none']);
    f.click(name);
    expect(col(0)).toEqual(['c', 'b', 'a', 'a']);
    f.click(name);
    expect(col(1)).toEqual(['1,200', '−5', '15%', '3 ms']);
    expect(sortOf()).toEqual(['none', 'none']);
    f.click(size);
    expect(col(1)).toEqual(['1,200', '15%', '3 ms', '−5']);
    expect(sortOf()).toEqual(['none', 'descending']);
    f.click(size);
    expect(col(1)).toEqual(['−5', '3 ms', '15%', '1,200']);
    f.click(size);
    expect(col(1)).toEqual(['1,200', '−5', '15%', '3 ms']);
    f.done();
  });

  it('flash a tile (opening it and its rows), restore folds and fold a tall html tile', async () => {
    const f = await boardFrame(
      BOARD.replace(
        '</main>',
        `<section class="qb-tile" data-tile="page" data-view="html" data-show-more="Expand full content" data-show-less="Show less">
          <div class="qb-body"><table><thead><tr><th>Host</th><th>Load</th></tr></thead><tbody><tr><td>a</td><td>1</td></tr></tbody></table></div>
        </section></main>`,
      ),
    );
    f.click('[data-board-collapse]');
    await f.send({ type: 'board-flash', tile: 'svc', report: true });
    const svc = f.doc.querySelector('[data-tile="svc"]')!;
    expect(svc.hasAttribute('data-collapsed')).toBe(false);
    expect(svc.querySelector('[data-board-fold="rows"]')!.getAttribute('data-expanded')).toBe('true');
    expect(f.boardMsgs().at(-1)).toEqual({ cmd: 'tile-at', tile: 'svc', x: 0, y: 0, w: 0, h: 0 });
    await f.send({ type: 'board-flash', tile: 'svc', report: false });
    expect(f.boardMsgs().filter((m) => m.cmd === 'tile-at')).toHaveLength(1);

    await f.send({ type: 'board-folds', folds: { svc: { 'rows:0': false, api: true }, page: { html: true } } });
    expect(svc.querySelector('[data-board-fold="rows"]')!.getAttribute('data-expanded')).toBe('false');
    expect(svc.querySelector('[data-board-fold="detail"]')!.hasAttribute('data-expanded')).toBe(false);

    const page = f.doc.querySelector('[data-tile="page"]')!;
    const body = page.querySelector('.qb-body') as HTMLElement;
    expect(page.querySelector('td')!.getAttribute('data-label')).toBe('Host');
    expect(page.querySelector('table')!.hasAttribute('data-board-responsive')).toBe(true);
    expect(body.classList.contains('qb-html-fold')).toBe(false);
    Object.defineProperty(body, 'scrollHeight', { value: 900, configurable: true });
    await f.send({ type: 'board-tiles', tiles: { page: { summary: '' } } });
    expect(body.classList.contains('qb-html-fold')).toBe(true);
    expect(body.getAttribute('data-expanded')).toBe('true');
    const more = page.querySelector('.qb-more') as HTMLElement;
    expect(more.textContent).toBe('Show less');
    more.click();
    expect([body.getAttribute('data-expanded'), more.textContent]).toEqual(['false', 'Expand full content']);
    expect(f.boardMsgs().at(-1)).toEqual({ cmd: 'fold', tile: 'page', key: 'html', expanded: false });
    f.done();
  });

  it('leave other documents alone', async () => {
    const f = await boardFrame(BOARD.replace('data-qv-board', ''));
    f.click('[data-board-run]');
    expect(f.boardMsgs()).toEqual([]);
    f.done();
  });
});

describe('sortNumber', () => {
  it.each([
    ['1,200', 1200],
    ['−5', -5],
    ['15%', 15],
    ['3 ms', 3],
    ['$4.50', 4.5],
    ['12 万', 12],
    ['1 234', 1234],
    ['v2', undefined],
    ['', undefined],
    ['abc', undefined],
  ])('%j → %s', (text, expected) => {
    expect(sortNumber(text)).toBe(expected);
  });
});
