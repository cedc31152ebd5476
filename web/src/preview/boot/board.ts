// The in-frame half of workspace boards: live tile updates, folds, filters, table sorting, size
// reports and the `window.qvBoard` page interface. Buttons only carry ids: running an action,
// refreshing or asking the agent is decided and confirmed by the host, never by the page.
import { morphChildren } from './morph';

type Msg = Record<string, unknown>;
type Post = (msg: Msg) => void;

export const BOARD_ASK_MAX_CHARS = 2000;
const HTML_FOLD_MIN_PX = 340;
const REVEAL_MS = 400;

interface FoldMemory {
  kind: string;
  expanded: string | null;
  open: boolean;
}

interface SortState {
  col: number;
  dir: 'asc' | 'desc';
}

export interface BoardFrame {
  /** Handles a host message of a board type; false for any other message. */
  message(data: Msg): boolean;
  /** Board controls get the first look at a click; true when one took it. */
  click(target: Element, e: Event): boolean;
  /** The board steps of the layout pass (html-tile folds, clamped notes). */
  layout(): void;
  /** Starts the size reports (on ready) and sends the one after load. */
  ready(): void;
  loaded(): void;
}

const arr = <T extends Node>(list: NodeListOf<T> | HTMLCollection): T[] => Array.prototype.slice.call(list) as T[];

function rect(el: Element): { x: number; y: number; w: number; h: number } {
  const r = el.getBoundingClientRect();
  return { x: Math.round(r.left), y: Math.round(r.bottom), w: Math.round(r.width), h: Math.round(r.height) };
}

function tileIdOf(el: Element): string {
  const tile = el.closest('[data-tile]');
  return tile ? tile.getAttribute('data-tile') || '' : '';
}

/** Numbers as tables show them: grouping, blanks, currency, "%" and a trailing unit removed. */
export function sortNumber(text: string): number | undefined {
  const cleaned = text
    .replace(/\u2212/g, '-')
    .replace(/[\s,_'\u00a0\u202f]/g, '')
    .replace(/[$€£¥₹₩%‰]/g, '')
    .replace(/[A-Za-zμ/\u4e00-\u9fff]+$/, '');
  if (!/^[-+]?(\d+\.?\d*|\.\d+)(e[-+]?\d+)?$/i.test(cleaned)) return undefined;
  const n = Number(cleaned);
  return Number.isFinite(n) ? n : undefined;
}

const collator =
  typeof Intl !== 'undefined' ? new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' }) : undefined;

function compareCells(a: string, b: string): number {
  const x = sortNumber(a);
  const y = sortNumber(b);
  if (x !== undefined && y !== undefined) return x - y;
  return collator ? collator.compare(a, b) : a < b ? -1 : a > b ? 1 : 0;
}

export function startBoard(win: Window, doc: Document, post: Post): BoardFrame {
  const isBoard = (): boolean => doc.documentElement.hasAttribute('data-qv-board');
  const send = (cmd: string, fields: Msg): void => post({ type: 'board', cmd, ...fields });

  // Source values: the embedded JSON element is read once, on first use.
  let data: Record<string, unknown> | undefined;
  const values = (): Record<string, unknown> => {
    if (data) return data;
    data = {};
    const el = doc.getElementById('qv-board-data');
    if (el) {
      try {
        const parsed = JSON.parse(el.textContent || '{}') as unknown;
        if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) data = parsed as Record<string, unknown>;
      } catch {
        // a damaged element leaves no values
      }
    }
    return data;
  };
  const subscribers: Record<string, Array<(value: unknown) => void>> = {};
  const notify = (id: string): void => {
    const list = (subscribers[id] || []).slice();
    for (const fn of list) {
      try {
        fn(values()[id]);
      } catch (err) {
        try {
          (win as unknown as { console: Console }).console.error(err);
        } catch {
          // nothing to log to
        }
      }
    }
  };

  const api = {
    data: (id: string): unknown => values()[String(id)],
    on: (id: string, fn: unknown): (() => void) => {
      if (typeof fn !== 'function') return () => undefined;
      const key = String(id);
      const list = subscribers[key] || (subscribers[key] = []);
      const f = fn as (value: unknown) => void;
      list.push(f);
      return () => {
        const at = list.indexOf(f);
        if (at >= 0) list.splice(at, 1);
      };
    },
    run: (action: string, params?: unknown): void =>
      send('run', {
        action: String(action),
        params: params && typeof params === 'object' && !Array.isArray(params) ? params : {},
        page: true,
      }),
    refresh: (id: string): void => send('refresh-source', { source: String(id) }),
    ask: (text: string): void => send('ask', { text: String(text).slice(0, BOARD_ASK_MAX_CHARS) }),
  };
  try {
    Object.defineProperty(win, 'qvBoard', { value: Object.freeze(api), configurable: false, writable: false });
  } catch {
    // a page that defined its own keeps it
  }

  // Remembered view state, by tile.
  const folds: Record<string, Record<string, boolean>> = {};
  const filters: Record<string, string> = {};
  const sorts: Record<string, SortState | undefined> = {};
  let rowOrder = new WeakMap<Element, number>();

  const tileById = (id: string): HTMLElement | null =>
    doc.querySelector(`[data-tile="${id.replace(/["\\]/g, '')}"]`) as HTMLElement | null;

  const foldKeys = (tile: Element): Array<{ el: HTMLElement; key: string; kind: string }> =>
    arr<HTMLElement>(tile.querySelectorAll('[data-board-fold]')).map((el, index) => {
      const kind = el.getAttribute('data-board-fold') || '';
      return { el, kind, key: el.getAttribute('data-board-fold-key') || `${kind}:${index}` };
    });

  const replay = (el: HTMLElement, cls: string, ms: number): void => {
    el.classList.remove(cls);
    void el.offsetWidth;
    el.classList.add(cls);
    win.setTimeout(() => el.classList.remove(cls), ms);
  };

  // Filters and sorting of one tile, applied again after each live update.
  const applyFilter = (input: HTMLInputElement): void => {
    const collection = input.closest('[data-board-fold]') || input.closest('[data-tile]');
    if (!collection) return;
    const query = input.value.trim().toLowerCase();
    const items = collection.querySelector('[data-fold-items]');
    let matches = 0;
    for (const row of items ? arr<Element>(items.children) : []) {
      const hit = !query || (row.textContent || '').toLowerCase().indexOf(query) >= 0;
      if (hit) {
        row.removeAttribute('data-miss');
        matches++;
      } else row.setAttribute('data-miss', '');
    }
    if (query) collection.setAttribute('data-filtering', '');
    else collection.removeAttribute('data-filtering');
    const none = collection.querySelector('.qb-nomatch') as HTMLElement | null;
    if (none) none.hidden = !query || matches > 0;
  };

  const applySort = (tileId: string, table: HTMLTableElement): void => {
    const state = sorts[tileId];
    const body = table.tBodies[0];
    if (!body) return;
    const rows = arr<HTMLTableRowElement>(body.rows);
    rows.forEach((row, i) => {
      if (!rowOrder.has(row)) rowOrder.set(row, i);
    });
    const order = (row: Element) => rowOrder.get(row) ?? 0;
    const cellText = (row: HTMLTableRowElement, col: number) => {
      const cell = row.cells[col];
      return cell ? (cell.textContent || '').trim() : '';
    };
    const sorted = rows.slice().sort((a, b) => {
      if (state) {
        const c = compareCells(cellText(a, state.col), cellText(b, state.col));
        if (c !== 0) return state.dir === 'asc' ? c : -c;
      }
      return order(a) - order(b);
    });
    for (const row of sorted) body.appendChild(row);
    for (const th of arr<HTMLElement>(table.querySelectorAll('th[data-sort-col]'))) {
      const col = Number(th.getAttribute('data-sort-col'));
      th.setAttribute(
        'aria-sort',
        state && state.col === col ? (state.dir === 'asc' ? 'ascending' : 'descending') : 'none',
      );
    }
  };

  // A filter is remembered by its tile and the fold it filters.
  const filterKey = (tile: Element, input: Element): string => {
    const fold = foldKeys(tile).find((f) => f.el.contains(input));
    return (tile.getAttribute('data-tile') || '') + '\n' + (fold ? fold.key : '');
  };

  const reapply = (tile: HTMLElement, id: string): void => {
    for (const input of arr<HTMLInputElement>(tile.querySelectorAll('[data-board-filter]'))) {
      const key = filterKey(tile, input);
      if (filters[key] !== undefined && input.value !== filters[key]) input.value = filters[key]!;
      applyFilter(input);
    }
    for (const table of arr<HTMLTableElement>(tile.querySelectorAll('table'))) {
      if (table.querySelector('th[data-sort-col]')) applySort(id, table);
    }
  };

  const setFold = (el: HTMLElement, expanded: boolean): void => {
    el.setAttribute('data-expanded', expanded ? 'true' : 'false');
  };

  const setCollapsed = (tile: HTMLElement, collapsed: boolean): void => {
    if (collapsed) tile.setAttribute('data-collapsed', 'true');
    else tile.removeAttribute('data-collapsed');
    const toggle = tile.querySelector('[data-board-collapse]');
    if (toggle) {
      toggle.setAttribute('aria-expanded', collapsed ? 'false' : 'true');
      const label = toggle.getAttribute(collapsed ? 'data-label-expand' : 'data-label-collapse');
      if (label) toggle.setAttribute('aria-label', label);
    }
  };

  // Html tiles: responsive tables and the fold of a tall body.
  const setupHtmlTiles = (): void => {
    for (const tile of arr<HTMLElement>(doc.querySelectorAll('.qb-tile[data-view="html"]'))) {
      if (tile.getAttribute('data-collapsed') === 'true') continue;
      const body = tile.querySelector('.qb-body') as HTMLElement | null;
      if (!body) continue;
      for (const table of arr<HTMLTableElement>(body.querySelectorAll('table'))) {
        const heads = arr<HTMLElement>(table.querySelectorAll('thead th, tr:first-child th'));
        if (!heads.length) continue;
        table.setAttribute('data-board-responsive', '');
        const names = heads.map((th) => (th.textContent || '').trim());
        for (const body of arr<HTMLTableSectionElement>(table.tBodies)) {
          for (const row of arr<HTMLTableRowElement>(body.rows)) {
            let col = 0;
            for (const cell of arr<HTMLTableCellElement>(row.cells)) {
              if (cell.colSpan === 1 && names[col] && !cell.hasAttribute('data-label')) {
                cell.setAttribute('data-label', names[col]!);
              }
              col += cell.colSpan || 1;
            }
          }
        }
      }
      if (body.classList.contains('qb-html-fold') || body.scrollHeight <= HTML_FOLD_MIN_PX) continue;
      body.classList.add('qb-html-fold');
      const id = tile.getAttribute('data-tile') || '';
      const open = folds[id] ? folds[id]!.html === true : false;
      setFold(body, open);
      let more = tile.querySelector(':scope > .qb-more[data-board-html-fold]') as HTMLButtonElement | null;
      if (!more) {
        more = doc.createElement('button');
        more.type = 'button';
        more.className = 'qb-more';
        more.setAttribute('data-board-html-fold', '');
        const label = doc.createElement('span');
        const chevron = doc.createElement('span');
        chevron.className = 'qb-chevron';
        chevron.setAttribute('aria-hidden', 'true');
        more.appendChild(label);
        more.appendChild(chevron);
        body.insertAdjacentElement('afterend', more);
      }
      labelHtmlFold(tile, more, open);
    }
  };

  const labelHtmlFold = (tile: Element, more: Element, open: boolean): void => {
    const text = tile.getAttribute(open ? 'data-show-less' : 'data-show-more') || '';
    const label = more.firstElementChild || more;
    label.textContent = text;
    more.setAttribute('aria-expanded', open ? 'true' : 'false');
  };

  const measureNotes = (): void => {
    for (const note of arr<HTMLElement>(doc.querySelectorAll('.qb-detail[data-board-fold]'))) {
      const clamped = note.getAttribute('data-expanded') === 'true' || note.scrollWidth > note.clientWidth + 1;
      if (clamped) note.setAttribute('data-clamped', '');
      else note.removeAttribute('data-clamped');
    }
  };

  // Keeps the control under the pointer where it was while the content above it changes.
  const keepInPlace = (control: Element, change: () => void): void => {
    const before = control.getBoundingClientRect().top;
    change();
    const after = control.getBoundingClientRect().top;
    if (Math.abs(after - before) > 1) win.scrollBy(0, after - before);
  };

  const toggleFold = (fold: HTMLElement, control: Element): void => {
    const tile = tileIdOf(fold);
    const tileEl = fold.closest('[data-tile]');
    const entry = tileEl ? foldKeys(tileEl).find((f) => f.el === fold) : undefined;
    const expanded = fold.getAttribute('data-expanded') !== 'true';
    keepInPlace(control, () => setFold(fold, expanded));
    if (expanded) replay(fold, 'qb-reveal', REVEAL_MS);
    const key = entry ? entry.key : fold.getAttribute('data-board-fold-key') || '';
    (folds[tile] || (folds[tile] = {}))[key] = expanded;
    send('fold', { tile, key, expanded });
  };

  const click = (target: Element, e: Event): boolean => {
    if (!isBoard()) return false;
    const control = target.closest(
      '[data-board-run],[data-tile-cmd],[data-board-file],[data-board-expand],[data-board-collapse],[data-board-html-fold],th[data-sort-col]',
    );
    if (control) {
      e.preventDefault();
      const tile = tileIdOf(control);
      if (control.hasAttribute('data-board-run')) {
        let request: { action?: unknown; params?: unknown } = {};
        try {
          const parsed = JSON.parse(control.getAttribute('data-board-run') || '{}') as unknown;
          if (parsed && typeof parsed === 'object') request = parsed as typeof request;
        } catch {
          request = {};
        }
        const params =
          request.params && typeof request.params === 'object' && !Array.isArray(request.params) ? request.params : {};
        send('run', {
          action: typeof request.action === 'string' ? request.action : '',
          params,
          tile,
          ...rect(control),
        });
      } else if (control.hasAttribute('data-tile-cmd')) {
        send(control.getAttribute('data-tile-cmd') || '', { tile, ...rect(control) });
      } else if (control.hasAttribute('data-board-file')) {
        send('file', { path: control.getAttribute('data-board-file') || '', tile });
      } else if (control.hasAttribute('data-board-expand')) {
        const fold = control.closest('[data-board-fold]') as HTMLElement | null;
        if (fold) toggleFold(fold, control);
      } else if (control.hasAttribute('data-board-collapse')) {
        const tileEl = control.closest('[data-tile]') as HTMLElement | null;
        if (tileEl) {
          const collapsed = tileEl.getAttribute('data-collapsed') !== 'true';
          setCollapsed(tileEl, collapsed);
          layout();
          if (!collapsed) replay(tileEl, 'qb-reveal', REVEAL_MS);
          send('collapse', { tile, collapsed });
        }
      } else if (control.hasAttribute('data-board-html-fold')) {
        const tileEl = control.closest('[data-tile]') as HTMLElement | null;
        const body = tileEl ? (tileEl.querySelector('.qb-body') as HTMLElement | null) : null;
        if (tileEl && body) {
          const expanded = body.getAttribute('data-expanded') !== 'true';
          keepInPlace(control, () => setFold(body, expanded));
          labelHtmlFold(tileEl, control, expanded);
          if (expanded) replay(body, 'qb-reveal', REVEAL_MS);
          (folds[tile] || (folds[tile] = {})).html = expanded;
          send('fold', { tile, key: 'html', expanded });
        }
      } else {
        sortBy(control as HTMLElement, tile);
      }
      return true;
    }
    // A clamped or open note flips, unless the click was on a link or button inside it.
    const note = target.closest('.qb-detail[data-board-fold]') as HTMLElement | null;
    if (note && !target.closest('a,button') && note.hasAttribute('data-clamped')) {
      toggleFold(note, note);
      return true;
    }
    return false;
  };

  const sortBy = (th: HTMLElement, tile: string): void => {
    const table = th.closest('table') as HTMLTableElement | null;
    if (!table) return;
    const col = Number(th.getAttribute('data-sort-col'));
    const numeric = th.classList.contains('qb-num');
    const cycle: Array<SortState['dir'] | undefined> = numeric
      ? [undefined, 'desc', 'asc']
      : [undefined, 'asc', 'desc'];
    const current = sorts[tile];
    const at = current && current.col === col ? cycle.indexOf(current.dir) : 0;
    const dir = cycle[(at + 1) % cycle.length];
    sorts[tile] = dir ? { col, dir } : undefined;
    applySort(tile, table);
  };

  const onInput = (e: Event): void => {
    const input = e.target as HTMLInputElement | null;
    if (!input || !input.matches || !input.matches('[data-board-filter]')) return;
    const tileEl = input.closest('[data-tile]');
    if (!tileEl) return;
    filters[filterKey(tileEl, input)] = input.value;
    applyFilter(input);
  };
  doc.addEventListener('input', onInput, true);
  doc.addEventListener(
    'focusin',
    (e) => {
      const input = e.target as HTMLElement | null;
      if (!input || !input.matches || !input.matches('[data-board-filter]')) return;
      const touchOnly = win.matchMedia ? win.matchMedia('(hover: none)').matches : false;
      if (!touchOnly) return;
      win.setTimeout(() => {
        const top = input.getBoundingClientRect().top;
        win.scrollBy(0, top - 12);
      }, 350);
    },
    true,
  );

  const updateTiles = (tiles: Record<string, unknown>): void => {
    for (const id of Object.keys(tiles)) {
      const update = tiles[id] as Msg | null;
      const tile = tileById(id);
      if (!tile || !update || typeof update !== 'object') continue;
      const tileId = tile.getAttribute('data-tile') || '';
      if (typeof update.html === 'string') {
        const before: Record<string, FoldMemory> = {};
        for (const f of foldKeys(tile)) {
          before[f.key] = {
            kind: f.kind,
            expanded: f.el.getAttribute('data-expanded'),
            open: f.el.hasAttribute('open'),
          };
        }
        const body = tile.querySelector('.qb-body');
        if (body) {
          const incoming = new DOMParser().parseFromString(`<body>${update.html}</body>`, 'text/html');
          morphChildren(doc, body, incoming.body);
        }
        for (const f of foldKeys(tile)) {
          const was = before[f.key];
          if (!was || was.kind !== f.kind) continue;
          if (was.expanded === null) f.el.removeAttribute('data-expanded');
          else f.el.setAttribute('data-expanded', was.expanded);
          if (was.open) f.el.setAttribute('open', '');
          else f.el.removeAttribute('open');
        }
        // A live update brings rows in a new order of their own.
        rowOrder = new WeakMap();
        reapply(tile, tileId);
      }
      if (typeof update.meta === 'string') {
        const meta = tile.querySelector('[data-meta]') as HTMLElement | null;
        if (meta) {
          meta.textContent = update.meta;
          if (typeof update.metaTitle === 'string') meta.title = update.metaTitle;
          if (update.stale) meta.setAttribute('data-stale', '');
          else meta.removeAttribute('data-stale');
        }
      }
      if ('attention' in update) {
        const level = update.attention === true ? 'warn' : typeof update.attention === 'string' ? update.attention : '';
        tile.classList.toggle('qb-tile-attn', level !== '');
        if (level) tile.setAttribute('data-attn', level);
        else tile.removeAttribute('data-attn');
      }
      if (typeof update.summary === 'string') {
        const summary = tile.querySelector('[data-summary]');
        if (summary) summary.textContent = update.summary;
      }
    }
    layout();
  };

  const restoreFolds = (map: Record<string, unknown>): void => {
    for (const id of Object.keys(map)) {
      const entry = map[id];
      if (!entry || typeof entry !== 'object') continue;
      const remembered: Record<string, boolean> = {};
      for (const [key, value] of Object.entries(entry as Record<string, unknown>)) {
        if (typeof value === 'boolean') remembered[key] = value;
      }
      folds[id] = remembered;
      const tile = tileById(id);
      if (!tile) continue;
      for (const f of foldKeys(tile)) {
        if (f.kind === 'detail' || typeof remembered[f.key] !== 'boolean') continue;
        setFold(f.el, remembered[f.key]!);
      }
      if (typeof remembered.html === 'boolean') {
        const body = tile.querySelector('.qb-body.qb-html-fold') as HTMLElement | null;
        const more = tile.querySelector('.qb-more[data-board-html-fold]');
        if (body) setFold(body, remembered.html);
        if (more) labelHtmlFold(tile, more, remembered.html);
      }
    }
  };

  const flash = (id: string, report: boolean): void => {
    const tile = tileById(id);
    if (!tile) return;
    if (tile.getAttribute('data-collapsed') === 'true') {
      setCollapsed(tile, false);
      layout();
    }
    const rows = tile.querySelector('[data-board-fold="rows"]') as HTMLElement | null;
    if (rows) setFold(rows, true);
    if (typeof tile.scrollIntoView === 'function') {
      tile.scrollIntoView({ behavior: report ? 'auto' : 'smooth', block: 'nearest' });
    }
    replay(tile, 'qb-flash', 1200);
    if (report) {
      const ask = tile.querySelector('[data-tile-cmd="ask"]') || tile;
      send('tile-at', { tile: tile.getAttribute('data-tile') || '', ...rect(ask) });
    }
  };

  const message = (msg: Msg): boolean => {
    switch (msg.type) {
      case 'board-tiles':
        if (msg.tiles && typeof msg.tiles === 'object') updateTiles(msg.tiles as Record<string, unknown>);
        return true;
      case 'board-data':
        if (msg.data && typeof msg.data === 'object') {
          const incoming = msg.data as Record<string, unknown>;
          const current = values();
          for (const id of Object.keys(incoming)) current[id] = incoming[id];
          for (const id of Object.keys(incoming)) notify(id);
        }
        return true;
      case 'board-flash':
        if (typeof msg.tile === 'string') flash(msg.tile, msg.report === true);
        return true;
      case 'board-folds':
        if (msg.folds && typeof msg.folds === 'object') restoreFolds(msg.folds as Record<string, unknown>);
        return true;
      default:
        return false;
    }
  };

  const layout = (): void => {
    if (!isBoard()) return;
    setupHtmlTiles();
    measureNotes();
  };

  // Size reports: every change of 2 px or more of the body's height, and once after load.
  let lastHeight = -1;
  const reportSize = (force: boolean): void => {
    if (!isBoard() || !doc.body) return;
    const h = Math.ceil(doc.body.getBoundingClientRect().height);
    if (!force && Math.abs(h - lastHeight) < 2) return;
    lastHeight = h;
    send('size', { h });
  };
  const ready = (): void => {
    if (!isBoard() || !doc.body) return;
    const Observer = (win as unknown as { ResizeObserver?: typeof ResizeObserver }).ResizeObserver;
    if (typeof Observer === 'function') new Observer(() => reportSize(false)).observe(doc.body);
  };

  return { message, click, layout, ready, loaded: () => reportSize(true) };
}
