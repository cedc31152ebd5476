/**
 * The tile renderer: a board and its source states become one HTML document for the sandboxed
 * preview frame. The document carries no script; the frame's bootstrap adds folds, filters,
 * sorting and the page interface, and turns clicks into board messages. Pure: the same inputs
 * give the same text. Every value is escaped; links are written only for http(s) addresses.
 */
import { toneClass } from './command';
import { tileAttention, thresholdTone } from './health';
import type { LoadedBoard, SourceState, BoardPrefs } from './host';
import type { BoardSource, BoardTile, TileView } from './manifest';
import { fillBoardTemplate, formatBoardValue, readValuePath, trimZeros } from './values';
import { t } from '../core/i18n/i18n';

export interface RenderContext {
  board: LoadedBoard;
  sources: Record<string, SourceState>;
  approved(sourceId: string): boolean;
  now: number;
  singleSource: boolean;
  lang?: string;
}

export interface RenderInputs {
  board: LoadedBoard;
  tiles: BoardTile[];
  ctx: RenderContext;
  htmlTiles: Record<string, string>;
  hidden: string[];
  collapsed: string[];
  paused: boolean;
  lang: string;
  enter: boolean;
}

export interface TileUpdate {
  html: string;
  meta: string;
  metaTitle: string;
  stale: boolean;
  attention: 'warn' | 'bad' | '';
  summary: string;
}

export interface TileSlot {
  w: 'pair' | 'wpair' | 'full';
  ww: 'pair' | 'full';
  mp?: 'a' | 'b';
  wp?: 'a' | 'b';
}

type Obj = Record<string, unknown>;
type UiTone = 'ok' | 'warn' | 'bad' | 'info' | 'focus' | 'muted';

const isObject = (value: unknown): value is Obj => typeof value === 'object' && value !== null && !Array.isArray(value);

export function esc(text: unknown): string {
  return String(text ?? '')
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

const tr = (ctx: { lang?: string }, key: string, params: Obj = {}) =>
  t(`boards:tile.${key}`, { ...params, ...(ctx.lang ? { lng: ctx.lang } : {}) });

const textOf = (value: unknown): string =>
  value === undefined || value === null ? '' : typeof value === 'object' ? JSON.stringify(value) : String(value);

const isLink = (url: unknown): url is string => typeof url === 'string' && /^https?:\/\//i.test(url.trim());

// ---- tones and numbers ---------------------------------------------------------------------

const OWN_TONES: readonly string[] = ['ok', 'warn', 'bad', 'info', 'focus', 'muted'];
const CLASS_TONE: Record<string, UiTone> = {
  ok: 'ok',
  warn: 'warn',
  bad: 'bad',
  info: 'info',
  run: 'focus',
  off: 'muted',
  unknown: 'muted',
};

/** A tone word of an item field, or undefined outside the vocabulary. */
export function normTone(word: unknown): UiTone | undefined {
  if (typeof word !== 'string') return undefined;
  const key = word.trim().toLowerCase();
  if (OWN_TONES.includes(key)) return key as UiTone;
  const cls = toneClass(key);
  return cls ? CLASS_TONE[cls] : undefined;
}

const dotTone = (word: unknown): UiTone => normTone(word) ?? 'muted';
const toneRank = (tone: UiTone | undefined) => (tone === 'bad' ? 0 : tone === 'warn' ? 1 : 2);

export function numberOf(value: unknown): number | undefined {
  if (typeof value === 'number') return Number.isFinite(value) ? value : undefined;
  if (typeof value === 'string') {
    const cleaned = value.replace(/[,\s_]/g, '');
    if (!cleaned || !/^[-+]?(\d+\.?\d*|\.\d+)(e[-+]?\d+)?$/i.test(cleaned)) return undefined;
    return Number(cleaned);
  }
  return undefined;
}

const CURRENCY = ['¥', '$', '€', '£', '￥', '₩', '₹'];

export function formatNumber(n: number, lang = 'en-US'): string {
  const abs = Math.abs(n);
  const digits = abs >= 1000 ? 0 : abs >= 1 ? 2 : 3;
  return new Intl.NumberFormat(lang, { maximumFractionDigits: digits }).format(n);
}

export function withUnit(text: string, unit: unknown): string {
  if (typeof unit !== 'string' || !unit || !text) return text;
  if (CURRENCY.includes(unit)) return `${unit}${text}`;
  if (unit === '%') return `${text}%`;
  return `${text} ${unit}`;
}

/** A value as shown: numbers grouped, a named format applied, the unit placed. */
function showValue(value: unknown, ctx: RenderContext, unit?: unknown, format?: unknown): string {
  if (value === undefined || value === null || value === '') return '—';
  if (typeof format === 'string' && format) return withUnit(formatBoardValue(value, format, ctx.now, ctx.lang), unit);
  const n = typeof value === 'number' ? value : undefined;
  return withUnit(n !== undefined ? formatNumber(n, ctx.lang) : textOf(value), unit);
}

// ---- preferences, slots, freshness -----------------------------------------------------------

/** The tiles in display order with their stored spans. */
export function orderTiles(tiles: BoardTile[], prefs: BoardPrefs): BoardTile[] {
  const order = prefs.tileOrder ?? [];
  const listed = order.map((id) => tiles.find((tile) => tile.id === id)).filter((x): x is BoardTile => !!x);
  const rest = tiles.filter((tile) => !order.includes(tile.id));
  return [...new Set([...listed, ...rest])].map((tile) => {
    const span = prefs.tileSpans?.[tile.id];
    return span === 1 || span === 2 ? { ...tile, span } : tile;
  });
}

/** Header items in display order, hidden keys dropped. */
export function orderHeader<T extends { key: string }>(items: T[], prefs: BoardPrefs): T[] {
  const order = prefs.headerOrder ?? [];
  const listed = order.map((key) => items.find((item) => item.key === key)).filter((x): x is T => !!x);
  const rest = items.filter((item) => !order.includes(item.key));
  const hidden = new Set(prefs.hiddenHeader ?? []);
  return [...new Set([...listed, ...rest])].filter((item) => !hidden.has(item.key));
}

const PAIR_VIEWS: readonly TileView[] = ['facts', 'gauge', 'chart'];
const WIDE_PAIR_VIEWS: readonly TileView[] = ['status', 'list', 'gauge', 'chart', 'markdown'];

export function tileSlots(tiles: BoardTile[]): Map<string, TileSlot> {
  const slots = new Map<string, TileSlot>();
  for (let i = 0; i < tiles.length; i++) {
    const a = tiles[i]!;
    const b = tiles[i + 1];
    if (b && a.span === 1 && b.span === 1) {
      const w = PAIR_VIEWS.includes(a.view) && PAIR_VIEWS.includes(b.view) ? 'pair' : 'wpair';
      slots.set(a.id, { w, ww: 'pair', mp: 'a', wp: 'a' });
      slots.set(b.id, { w, ww: 'pair', mp: 'b', wp: 'b' });
      i++;
    } else if (
      b &&
      a.span === 2 &&
      b.span === 2 &&
      WIDE_PAIR_VIEWS.includes(a.view) &&
      WIDE_PAIR_VIEWS.includes(b.view)
    ) {
      slots.set(a.id, { w: 'full', ww: 'pair', wp: 'a' });
      slots.set(b.id, { w: 'full', ww: 'pair', wp: 'b' });
      i++;
    } else slots.set(a.id, { w: 'full', ww: 'full' });
  }
  return slots;
}

/** Whether the tiles with data all read one source. */
export function showsSingleSource(tiles: BoardTile[]): boolean {
  return new Set(tiles.filter((tile) => tile.data.length > 0).map((tile) => tile.data[0])).size <= 1;
}

function everyText(ms: number, ctx: { lang?: string }): string {
  const s = Math.max(1, Math.round(ms / 1000));
  if (s % 86_400 === 0) return s === 86_400 ? tr(ctx, 'every.daily') : tr(ctx, 'every.days', { n: s / 86_400 });
  if (s % 3600 === 0) return tr(ctx, 'every.hours', { n: s / 3600 });
  if (s % 60 === 0 && s >= 120) return tr(ctx, 'every.minutes', { n: s / 60 });
  return tr(ctx, 'every.seconds', { n: s });
}

export function refreshText(source: BoardSource, lang?: string): string {
  const ctx = { lang };
  if (source.file) return tr(ctx, 'refreshOf.file');
  if (source.builtin) return tr(ctx, 'refreshOf.builtin');
  if (source.refresh === 'background')
    return tr(ctx, 'refreshOf.background', { every: everyText(source.everyMs, ctx) });
  if (source.refresh === 'visible') return tr(ctx, 'refreshOf.visible', { every: everyText(source.everyMs, ctx) });
  if (source.refresh === 'open') return tr(ctx, 'refreshOf.open');
  return tr(ctx, 'refreshOf.manual');
}

/** How old a value may get before it counts as stale; undefined for sources that never go stale. */
export function staleLimit(source: BoardSource): number | undefined {
  if (!source.command || (source.refresh !== 'background' && source.refresh !== 'visible')) return undefined;
  if (!(source.everyMs > 0)) return undefined;
  return Math.max(2 * source.everyMs, source.everyMs + 90_000);
}

const firstSource = (tile: BoardTile, ctx: RenderContext): BoardSource | undefined =>
  tile.data[0] !== undefined ? ctx.board.manifest.data[tile.data[0]] : undefined;

function relativeTime(at: number, ctx: RenderContext): string {
  if (ctx.now - at < 60_000) return tr(ctx, 'justNow');
  return formatBoardValue(at, 'ago', ctx.now, ctx.lang);
}

export function tileMeta(
  tile: BoardTile,
  ctx: RenderContext,
  paused: boolean,
): { text: string; title: string; stale: boolean } {
  const source = firstSource(tile, ctx);
  if (!source) return { text: '', title: '', stale: false };
  const refresh = refreshText(source, ctx.lang);
  if (paused && source.refresh === 'background') return { text: tr(ctx, 'paused'), title: refresh, stale: false };
  const last = ctx.sources[source.id]?.last;
  if (!last) return { text: '', title: refresh, stale: false };
  const limit = staleLimit(source);
  const stale = limit !== undefined && ctx.now - last.at > limit;
  if (ctx.singleSource && !stale) return { text: '', title: refresh, stale: false };
  return {
    text: relativeTime(last.at, ctx),
    title: stale ? `${refresh} · ${tr(ctx, 'staleTitle')}` : refresh,
    stale,
  };
}

// ---- collections and small parts -----------------------------------------------------------

const LIST_KEYS: Partial<Record<TileView, string[]>> = {
  facts: ['facts', 'items'],
  status: ['items', 'rows', 'data'],
  list: ['items', 'rows', 'data'],
  gauge: ['items', 'gauges', 'meters'],
};

function listOf(value: unknown, view: TileView): unknown[] | undefined {
  if (Array.isArray(value)) return value;
  if (isObject(value)) for (const key of LIST_KEYS[view] ?? []) if (Array.isArray(value[key])) return value[key];
  return undefined;
}

/** A list that folds past 8 items (10 when it keeps 8), with a filter past 12. */
function folded(
  ctx: RenderContext,
  items: string[],
  container: { tag: string; cls: string; attrs?: string },
  keep8 = false,
  wrap?: (inner: string) => string,
): string {
  const attrs = container.attrs ? ` ${container.attrs}` : '';
  const inner = `<${container.tag} class="${container.cls}" data-fold-items${attrs}>${items.join('')}</${container.tag}>`;
  const body = wrap ? wrap(inner) : inner;
  if (items.length <= (keep8 ? 10 : 8)) return body;
  const count = items.length;
  const filter =
    count > 12
      ? `<input class="qb-filter" type="search" data-board-filter placeholder="${esc(tr(ctx, 'filter', { count }))}" aria-label="${esc(tr(ctx, 'filter', { count }))}"><span class="qb-nomatch" hidden>${esc(tr(ctx, 'noMatches'))}</span>`
      : '';
  return (
    `<div class="qb-collection" data-board-fold="rows" data-expanded="false"${keep8 ? ' data-keep="8"' : ''}>` +
    filter +
    body +
    `<button type="button" class="qb-more" data-board-expand><span class="qb-more-all">${esc(tr(ctx, 'viewAll', { count }))}</span><span class="qb-more-less">${esc(tr(ctx, 'showLess'))}</span><span class="qb-chevron" aria-hidden="true"></span></button>` +
    '</div>'
  );
}

function sparkPoints(raw: unknown): number[] {
  if (!Array.isArray(raw)) return [];
  return raw.map(numberOf).filter((n): n is number => n !== undefined);
}

/** A monotone cubic through the points, as an SVG path in a width × height box. */
export function monotonePath(points: Array<[number, number]>): string {
  const n = points.length;
  if (n < 2) return '';
  const f = (v: number) => trimZeros(v.toFixed(2));
  const dx: number[] = [];
  const slope: number[] = [];
  for (let i = 0; i < n - 1; i++) {
    dx.push(points[i + 1]![0] - points[i]![0]);
    slope.push(dx[i] === 0 ? 0 : (points[i + 1]![1] - points[i]![1]) / dx[i]!);
  }
  const m: number[] = [slope[0]!];
  for (let i = 1; i < n - 1; i++) m.push(slope[i - 1]! * slope[i]! <= 0 ? 0 : (slope[i - 1]! + slope[i]!) / 2);
  m.push(slope[n - 2]!);
  for (let i = 0; i < n - 1; i++) {
    if (slope[i] === 0) {
      m[i] = 0;
      m[i + 1] = 0;
      continue;
    }
    const a = m[i]! / slope[i]!;
    const b = m[i + 1]! / slope[i]!;
    const s = a * a + b * b;
    if (s > 9) {
      const k = 3 / Math.sqrt(s);
      m[i] = k * a * slope[i]!;
      m[i + 1] = k * b * slope[i]!;
    }
  }
  let d = `M${f(points[0]![0])} ${f(points[0]![1])}`;
  for (let i = 0; i < n - 1; i++) {
    const [x0, y0] = points[i]!;
    const [x1, y1] = points[i + 1]!;
    const h = dx[i]! / 3;
    d += `C${f(x0 + h)} ${f(y0 + m[i]! * h)} ${f(x1 - h)} ${f(y1 - m[i + 1]! * h)} ${f(x1)} ${f(y1)}`;
  }
  return d;
}

function sparkline(raw: unknown, tone: UiTone | undefined): string {
  const values = sparkPoints(raw);
  if (values.length < 2) return '';
  let min = Math.min(...values);
  let max = Math.max(...values);
  const span = max - min;
  const pad = span > 0 ? span * 0.14 : Math.max(...values.map(Math.abs)) * 0.1 || 1;
  min -= pad;
  max += pad;
  const points = values.map((v, i): [number, number] => [
    (i / (values.length - 1)) * 100,
    30 - ((v - min) / (max - min)) * 30,
  ]);
  const toneAttr = tone && tone !== 'muted' ? ` data-tone="${tone}"` : '';
  return `<svg class="qb-spark"${toneAttr} data-qv-own-size viewBox="0 0 100 30" preserveAspectRatio="none" aria-hidden="true"><path d="${monotonePath(points)}"/></svg>`;
}

function rowButton(tile: BoardTile, row: Obj, ctx: RenderContext): string {
  const ra = tile.rowAction;
  if (!ra) return '';
  const action = ctx.board.manifest.actions.find((a) => a.id === ra.action);
  if (!action) return '';
  const params: Record<string, string> = {};
  for (const [key, template] of Object.entries(ra.params))
    params[key] = fillBoardTemplate(template, row, ctx.now, ctx.lang);
  const label = ra.label ?? action.title;
  return `<button type="button" class="qb-row-btn" data-board-run="${esc(JSON.stringify({ action: action.id, params }))}" title="${esc(action.title)}">${esc(label)}</button>`;
}

function shapeError(tile: BoardTile, ctx: RenderContext, list = false): string {
  const want: Record<TileView, string> = {
    facts: '[{label, value}]',
    status: '[{name, state, detail}]',
    list: '[{title, time, detail}]',
    table: '{columns, rows}',
    chart: '{kind, x, series: [{name, values}]}',
    gauge: list ? '{value, max, warn, bad} or [{label, value, max}]' : '{value, max, warn, bad}',
    log: 'text',
    markdown: 'text',
    html: '',
  };
  return (
    `<div class="qb-msg" data-tone="warn" data-shape-error><span class="qb-msg-t">${esc(tr(ctx, 'shape', { view: tile.view, want: want[tile.view] }))}</span>` +
    `<span class="qb-msg-btns"><button type="button" class="qb-btn qb-btn-ai" data-tile-cmd="fix">${esc(tr(ctx, 'fix'))}</button></span></div>`
  );
}

const emptyBlock = (text: string) => `<div class="qb-empty">${esc(text)}</div>`;

// ---- views ---------------------------------------------------------------------------------

function factsView(tile: BoardTile, value: unknown, ctx: RenderContext): string | null {
  let items: unknown[];
  const list = listOf(value, 'facts');
  if (list) items = list;
  else if (isObject(value)) items = Object.entries(value).map(([label, v]) => ({ label, value: v }));
  else return null;
  const facts = items.slice(0, 12).map((raw) => {
    const item: Obj = isObject(raw) ? raw : { value: raw };
    const tone = normTone(item.tone);
    const shown = showValue(item.value, ctx, item.unit, item.format);
    let delta = '';
    if (item.delta !== undefined && item.delta !== null && item.delta !== '') {
      const text = textOf(item.delta).trim();
      const down = /^[-−–]/.test(text);
      const up = text.startsWith('+');
      const dt = down ? (normTone(item.deltaTone) ?? 'warn') : up ? 'ok' : 'muted';
      const arrow = down ? '↓' : up ? '↑' : '';
      delta = `<span class="qb-delta" data-tone="${dt}">${arrow}${esc(down || up ? text.slice(1) : text)}</span>`;
    }
    const hint = item.hint !== undefined ? `<p class="qb-fact-h">${esc(textOf(item.hint))}</p>` : '';
    const spark = sparkline(item.trend ?? item.spark ?? item.history, tone);
    const tip = [textOf(item.label), shown, textOf(item.hint)].filter(Boolean).join(' · ');
    return (
      `<div class="qb-fact"${tone ? ` data-tone="${tone}"` : ''} title="${esc(tip)}">` +
      `<span class="qb-fact-l">${esc(textOf(item.label))}</span>` +
      `<div class="qb-fact-v">${esc(shown)}${delta}</div>${hint}${spark}</div>`
    );
  });
  return `<div class="qb-facts" data-n="${facts.length}">${facts.join('')}</div>`;
}

function noteOf(text: string, key: string): string {
  return `<p class="qb-detail" data-board-fold="detail" data-board-fold-key="${esc(key)}" data-expanded="false">${esc(text)}</p>`;
}

function rowEnd(tile: BoardTile, row: Obj, ctx: RenderContext, tone: UiTone | undefined, time?: string): string {
  const spark = sparkline(row.trend ?? row.spark, tone);
  const value =
    row.value !== undefined
      ? `<span class="qb-val">${esc(showValue(row.value, ctx, row.unit, row.format))}</span>`
      : '';
  const button = rowButton(tile, row, ctx);
  return spark || value || button || time
    ? `<span class="qb-row-end">${spark}${value}${button}${time ?? ''}</span>`
    : '';
}

function statusView(tile: BoardTile, value: unknown, ctx: RenderContext): string | null {
  const list = listOf(value, 'status');
  if (!list) return null;
  if (!list.length) return emptyBlock(tile.empty ?? tr(ctx, 'nothing'));
  const rows = list
    .map((raw, index) => ({ row: isObject(raw) ? raw : { name: raw }, index }))
    .map((entry) => ({ ...entry, tone: dotTone(entry.row.state) }))
    .sort((a, b) => toneRank(a.tone) - toneRank(b.tone) || a.index - b.index)
    .map(({ row, tone }) => {
      const cls = toneClass(row.state);
      const name = textOf(row.name);
      const title = isLink(row.url)
        ? `<a class="qb-name" href="${esc(row.url)}">${esc(name)}</a>`
        : `<span class="qb-name">${esc(name)}</span>`;
      const sub = row.sub !== undefined ? `<span class="qb-sub">${esc(textOf(row.sub))}</span>` : '';
      const detail = row.detail !== undefined && row.detail !== '' ? noteOf(textOf(row.detail), name) : '';
      const dot = `<span class="qb-dot" data-dot="${tone}"${cls === 'run' ? ' data-run' : ''}${cls === 'off' ? ' data-off' : ''} role="img" aria-label="${esc(typeof row.state === 'string' && row.state ? row.state : '—')}"></span>`;
      const toneAttr = tone === 'warn' || tone === 'bad' ? ` data-tone="${tone}"` : '';
      return `<div class="qb-row"${toneAttr}>${dot}<div class="qb-row-main"><div class="qb-row-head">${title}${sub}</div>${detail}</div>${rowEnd(tile, row, ctx, tone)}</div>`;
    });
  return folded(ctx, rows, { tag: 'div', cls: 'qb-rows' });
}

function timeText(value: unknown, ctx: RenderContext): string {
  if (typeof value === 'number') return relativeTime(value, ctx);
  if (typeof value === 'string' && /^\d{4}-/.test(value) && Number.isFinite(Date.parse(value)))
    return relativeTime(Date.parse(value), ctx);
  return textOf(value);
}

function listView(tile: BoardTile, value: unknown, ctx: RenderContext): string | null {
  const list = listOf(value, 'list');
  if (!list) return null;
  if (!list.length) return emptyBlock(tile.empty ?? tr(ctx, 'nothing'));
  let entries = list.map((raw, index) => ({ row: isObject(raw) ? raw : { title: raw }, index }));
  if (!entries.some((e) => e.row.time !== undefined))
    entries = entries.sort(
      (a, b) => toneRank(normTone(a.row.tone)) - toneRank(normTone(b.row.tone)) || a.index - b.index,
    );
  const rows = entries.map(({ row }) => {
    const tone = dotTone(row.tone ?? row.state);
    const text = textOf(row.title ?? row.name ?? row.model ?? row.label);
    const title = isLink(row.url)
      ? `<a class="qb-name" href="${esc(row.url)}">${esc(text)}</a>`
      : typeof row.file === 'string' && row.file
        ? `<button type="button" class="qb-name qb-file" data-board-file="${esc(row.file)}">${esc(text)}</button>`
        : `<span class="qb-name">${esc(text)}</span>`;
    const tag = row.tag !== undefined ? `<span class="qb-tag">${esc(textOf(row.tag))}</span>` : '';
    const sub = row.sub !== undefined ? `<span class="qb-sub">${esc(textOf(row.sub))}</span>` : '';
    const note = row.detail ?? row.group;
    const detail = note !== undefined && note !== '' ? noteOf(textOf(note), text) : '';
    const time = row.time !== undefined ? `<span class="qb-time">${esc(timeText(row.time, ctx))}</span>` : '';
    const toneAttr = tone === 'warn' || tone === 'bad' ? ` data-tone="${tone}"` : '';
    return `<div class="qb-row"${toneAttr}><span class="qb-node" data-dot="${tone}"></span><div class="qb-row-main"><div class="qb-row-head">${title}${tag}${sub}</div>${detail}</div>${rowEnd(tile, row, ctx, tone, time)}</div>`;
  });
  return folded(ctx, rows, { tag: 'div', cls: 'qb-rows qb-timeline' });
}

const NUMERIC_CELL =
  /^[-+−]?[¥$€£￥₩₹]?(\d{1,3}(,\d{3})+|\d+)(\.\d+)?\s*(%|‰|[A-Za-zμ]{1,4}|ms|\/s|[万亿千个次条家天秒])?$/;

export function isNumericCell(value: unknown): boolean {
  if (typeof value === 'number') return Number.isFinite(value);
  return typeof value === 'string' && NUMERIC_CELL.test(value.trim());
}

function cellParts(cell: unknown): { text: unknown; tone?: unknown } {
  if (isObject(cell) && ('value' in cell || 'text' in cell)) return { text: cell.value ?? cell.text, tone: cell.tone };
  return { text: cell };
}

function tableView(tile: BoardTile, value: unknown, ctx: RenderContext): string | null {
  let columns: string[];
  let rows: unknown[][];
  if (isObject(value) && Array.isArray(value.columns) && Array.isArray(value.rows)) {
    columns = value.columns.map((c) => (isObject(c) ? textOf(c.name ?? c.label) : textOf(c)));
    rows = value.rows.map((r) => (Array.isArray(r) ? r : isObject(r) ? columns.map((c) => r[c]) : [r]));
  } else if (Array.isArray(value) && value.every(isObject)) {
    if (!value.length) return emptyBlock(tile.empty ?? tr(ctx, 'nothing'));
    columns = Object.keys(value[0] as Obj);
    rows = (value as Obj[]).map((r) => columns.map((c) => r[c]));
  } else return null;
  if (!rows.length) return null;
  const numeric = columns.map((_, col) => {
    const cells = rows.map((r) => cellParts(r[col]).text).filter((v) => v !== undefined && v !== null && v !== '');
    return cells.length > 0 && cells.filter(isNumericCell).length / cells.length >= 0.7;
  });
  const sortable = rows.length > 3;
  const head = columns
    .map((name, col) => {
      const cls = numeric[col] ? ' class="qb-num"' : '';
      return sortable
        ? `<th${cls} data-sort-col="${col}" aria-sort="none" title="${esc(tr(ctx, 'sort'))}">${esc(name)}</th>`
        : `<th${cls}>${esc(name)}</th>`;
    })
    .join('');
  const hasAction = !!tile.rowAction && ctx.board.manifest.actions.some((a) => a.id === tile.rowAction!.action);
  const body = rows.map((r) => {
    const asObject: Obj = {};
    columns.forEach((c, i) => (asObject[c] = cellParts(r[i]).text));
    const cells = columns.map((name, col) => {
      const { text, tone } = cellParts(r[col]);
      const shown = typeof text === 'number' ? formatNumber(text, ctx.lang) : textOf(text);
      const cls = numeric[col] ? ' class="qb-num"' : '';
      const word = toneClass(shown);
      if (typeof text === 'string' && word && shown.length <= 12) {
        const pill = normTone(tone) ?? CLASS_TONE[word] ?? 'muted';
        return `<td${cls} data-label="${esc(name)}"><span class="qb-pill" data-tone="${pill}">${esc(shown)}</span></td>`;
      }
      const toneAttr = normTone(tone) ? ` data-tone="${normTone(tone)}"` : '';
      return `<td${cls}${toneAttr} data-label="${esc(name)}">${esc(shown)}</td>`;
    });
    if (hasAction) cells.push(`<td class="qb-row-act">${rowButton(tile, asObject, ctx)}</td>`);
    return `<tr>${cells.join('')}</tr>`;
  });
  const label = tr(ctx, 'rows', { count: rows.length });
  return folded(
    ctx,
    body,
    { tag: 'tbody', cls: 'qb-tbody' },
    false,
    (inner) =>
      `<div class="qb-table" data-cols="${Math.min(columns.length, 8)}" tabindex="0" role="region" aria-label="${esc(label)}"><table><thead><tr>${head}${hasAction ? '<th class="qb-row-act"></th>' : ''}</tr></thead>${inner}</table></div>`,
  );
}

// ---- charts --------------------------------------------------------------------------------

type ChartKind = 'line' | 'area' | 'bar' | 'hbar' | 'donut';
const KIND_ALIASES: Record<string, ChartKind> = {};
for (const [kind, words] of Object.entries({
  line: 'line lines spline trend',
  area: 'area',
  bar: 'bar bars column columns histogram',
  hbar: 'hbar barh rank ranking horizontal top',
  donut: 'donut pie ring share',
}))
  for (const word of words.split(' ')) KIND_ALIASES[word] = kind as ChartKind;

interface Series {
  name: string;
  values: Array<number | undefined>;
  tone?: UiTone;
}

interface Chart {
  kind: ChartKind;
  labels: string[];
  series: Series[];
  tones: Array<UiTone | undefined>;
  unit?: string;
  format?: string;
  note?: string;
  stacked: boolean;
}

export function normalizeChart(value: unknown): Chart | null {
  const obj = isObject(value) ? value : {};
  const rawKind = textOf(obj.kind ?? obj.type).toLowerCase();
  let kind: ChartKind | undefined = KIND_ALIASES[rawKind];
  const list = Array.isArray(value) ? value : Array.isArray(obj.items) ? obj.items : undefined;
  const labels: string[] = [];
  const series: Series[] = [];
  const tones: Array<UiTone | undefined> = [];
  if (list) {
    const values: Array<number | undefined> = [];
    list.forEach((raw, i) => {
      const item: Obj = isObject(raw) ? raw : { value: raw };
      labels.push(textOf(item.label ?? item.name ?? item.x ?? item.title ?? i + 1));
      values.push(numberOf(item.value ?? item.y ?? item.count));
      tones.push(normTone(item.tone));
    });
    series.push({ name: '', values });
    if (!kind) kind = list.some(isObject) || Array.isArray(obj.items) ? 'hbar' : values.length > 12 ? 'line' : 'bar';
  } else if (isObject(value)) {
    const x = obj.x ?? obj.labels ?? obj.categories;
    if (Array.isArray(x)) labels.push(...x.map(textOf));
    if (Array.isArray(obj.series))
      for (const raw of obj.series) {
        if (!isObject(raw)) continue;
        const data = raw.values ?? raw.data;
        series.push({
          name: textOf(raw.name ?? raw.label),
          values: Array.isArray(data) ? data.map(numberOf) : [],
          ...(normTone(raw.tone) ? { tone: normTone(raw.tone) } : {}),
        });
      }
    else if (Array.isArray(obj.values)) series.push({ name: '', values: obj.values.map(numberOf) });
    if (!kind) kind = (series[0]?.values.length ?? 0) > 12 ? 'line' : 'bar';
  } else return null;
  if (!series.some((s) => s.values.some((v) => v !== undefined))) return null;
  const length = Math.max(...series.map((s) => s.values.length));
  for (let i = labels.length; i < length; i++) labels.push(String(i + 1));
  let format = typeof obj.format === 'string' ? obj.format : undefined;
  const unit = typeof obj.unit === 'string' ? obj.unit : undefined;
  if (format === 'pct') {
    const biggest = Math.max(...series.flatMap((s) => s.values.map((v) => Math.abs(v ?? 0))));
    if ((biggest > 1.5 && unit === '%') || biggest > 5) format = 'percent';
  }
  return {
    kind,
    labels,
    series,
    tones,
    ...(unit ? { unit } : {}),
    ...(format ? { format } : {}),
    ...(typeof obj.note === 'string' ? { note: obj.note } : {}),
    stacked: obj.stacked === true,
  };
}

function chartValue(n: number | undefined, chart: Chart, ctx: RenderContext, axis = false): string {
  if (n === undefined) return '—';
  if (chart.format && ['pct', 'percent', 'bytes', 'dur'].includes(chart.format))
    return formatBoardValue(n, chart.format, ctx.now, ctx.lang);
  const text =
    axis && Math.abs(n) >= 10_000 ? formatBoardValue(n, 'compact', ctx.now, ctx.lang) : formatNumber(n, ctx.lang);
  return withUnit(text, chart.unit);
}

/** The smallest "nice" step (1, 2, 2.5, 5 or 10 × 10^k) at or above the given size. */
export function niceStep(size: number): number {
  if (!(size > 0)) return 1;
  const power = 10 ** Math.floor(Math.log10(size));
  for (const m of [1, 2, 2.5, 5, 10]) if (m * power >= size - 1e-12) return m * power;
  return 10 * power;
}

const seriesColor = (s: Series, i: number) => (s.tone ? `var(--qb-tone-${s.tone})` : `var(--qb-c${(i % 6) + 1})`);

function pickLabels(count: number): number[] {
  if (count <= 6) return Array.from({ length: count }, (_, i) => i);
  return [...new Set([0, Math.round((count - 1) / 3), Math.round(((count - 1) * 2) / 3), count - 1])];
}

function lineChart(chart: Chart, ctx: RenderContext): string {
  const all = chart.series.flatMap((s) => s.values).filter((v): v is number => v !== undefined);
  let min = Math.min(...all);
  let max = Math.max(...all);
  if (min >= 0 && min <= max * 0.45) min = 0;
  if (max === min) max = min + (Math.abs(min) || 1);
  const step = niceStep((max - min) / 3);
  const lo = Math.floor(min / step) * step;
  const hi = Math.ceil(max / step) * step;
  const count = chart.labels.length;
  const x = (i: number) => (count <= 1 ? 50 : (i / (count - 1)) * 100);
  const y = (v: number) => 60 - ((v - lo) / (hi - lo || 1)) * 60;
  const grid: string[] = [];
  for (let v = lo; v <= hi + step / 2; v += step)
    grid.push(
      `<div class="qb-grid-l" style="bottom:${trimZeros((((v - lo) / (hi - lo || 1)) * 100).toFixed(2))}%"><span>${esc(chartValue(v, chart, ctx, true))}</span></div>`,
    );
  const paths = chart.series.map((s, i) => {
    const pts = s.values
      .map((v, j): [number, number] | null => (v === undefined ? null : [x(j), y(v)]))
      .filter((p): p is [number, number] => p !== null);
    const d = monotonePath(pts.length === 1 ? [pts[0]!, pts[0]!] : pts);
    const fill =
      (chart.kind === 'area' || chart.series.length === 1) && pts.length > 1
        ? `<path class="qb-area" d="${d}L${pts[pts.length - 1]![0]} 60L${pts[0]![0]} 60Z" style="fill:${seriesColor(s, i)}"/>`
        : '';
    return `${fill}<path class="qb-line" d="${d}" style="stroke:${seriesColor(s, i)}"/>`;
  });
  const dots = chart.series.map((s, i) => {
    const last = s.values.reduce<number>((at, v, j) => (v === undefined ? at : j), -1);
    return last < 0
      ? ''
      : `<span class="qb-dot-end" style="left:${trimZeros(x(last).toFixed(2))}%;top:${trimZeros(((y(s.values[last]!) / 60) * 100).toFixed(2))}%;background:${seriesColor(s, i)}"></span>`;
  });
  const zones = chart.labels.map((label, j) => {
    const tip = [label, ...chart.series.map((s) => `${s.name}  ${chartValue(s.values[j], chart, ctx)}`.trim())].join(
      '\n',
    );
    return `<span class="qb-zone" title="${esc(tip)}"></span>`;
  });
  const xLabels = pickLabels(count).map(
    (i) => `<span style="left:${trimZeros(x(i).toFixed(2))}%">${esc(chart.labels[i])}</span>`,
  );
  const legend =
    chart.series.length >= 2
      ? `<div class="qb-legend">${chart.series
          .map((s, i) => {
            const last = [...s.values].reverse().find((v) => v !== undefined);
            return `<span class="qb-leg"><i style="background:${seriesColor(s, i)}"></i>${esc(s.name)} <b>${esc(chartValue(last, chart, ctx))}</b></span>`;
          })
          .join('')}</div>`
      : '';
  return (
    `<div class="qb-chart qb-chart-line" data-kind="${chart.kind}"><div class="qb-plot">${grid.join('')}` +
    `<svg data-qv-own-size viewBox="0 0 100 60" preserveAspectRatio="none" aria-hidden="true">${paths.join('')}</svg>` +
    `${dots.join('')}<div class="qb-zones">${zones.join('')}</div></div><div class="qb-xlabels">${xLabels.join('')}</div>${legend}</div>`
  );
}

function barChart(chart: Chart, ctx: RenderContext): string {
  const count = chart.labels.length;
  const totals = chart.labels.map((_, j) =>
    chart.stacked
      ? chart.series.reduce((sum, s) => sum + Math.max(0, s.values[j] ?? 0), 0)
      : Math.max(0, ...chart.series.map((s) => s.values[j] ?? 0)),
  );
  const negatives = chart.series.flatMap((s) => s.values).filter((v): v is number => v !== undefined && v < 0);
  const hi = Math.max(0, ...totals);
  const lo = Math.min(0, ...negatives);
  const range = hi - lo || 1;
  const pct = (v: number) => {
    const h = (Math.abs(v) / range) * 100;
    return trimZeros((v !== 0 ? Math.max(1.5, h) : 0).toFixed(2));
  };
  const bars = chart.labels.map((label, j) => {
    const parts = chart.series.map((s, i) => {
      const v = s.values[j];
      if (v === undefined) return '';
      const color = chart.stacked
        ? `var(--qb-s${(i % 6) + 1})`
        : chart.tones[j]
          ? `var(--qb-tone-${chart.tones[j]})`
          : seriesColor(s, i);
      return `<span class="qb-bar" style="height:${pct(v)}%;background:${color}" title="${esc(`${label} · ${s.name ? s.name + ' ' : ''}${chartValue(v, chart, ctx)}`)}"></span>`;
    });
    return `<div class="qb-col">${parts.join('')}</div>`;
  });
  let peak = '';
  if (chart.series.length === 1 && count >= 6) {
    const values = chart.series[0]!.values.map((v) => v ?? 0);
    const max = Math.max(...values);
    const avg = values.reduce((a, b) => a + b, 0) / values.length;
    if (avg > 0 && max > 1.6 * avg) {
      const at = values.indexOf(max);
      peak = `<p class="qb-peak">${esc(tr(ctx, 'peak', { value: chartValue(max, chart, ctx), x: chart.labels[at] }))}</p>`;
    }
  }
  const shown = count <= 16 ? Array.from({ length: count }, (_, i) => i) : pickLabels(count);
  const xLabels = chart.labels.map((label, i) => `<span>${shown.includes(i) ? esc(label) : ''}</span>`);
  return (
    `<div class="qb-chart qb-chart-bar" data-kind="bar"${chart.stacked ? ' data-stacked' : ''}${count > 32 ? ' data-dense' : ''}>${peak}` +
    `<div class="qb-bars">${bars.join('')}</div><div class="qb-xlabels qb-xcats">${xLabels.join('')}</div></div>`
  );
}

function hbarChart(chart: Chart, ctx: RenderContext): string {
  const s = chart.series[0]!;
  const items = chart.labels.map((label, i) => ({ label, v: s.values[i] ?? 0, tone: chart.tones[i] }));
  const max = Math.max(0, ...items.map((item) => item.v)) || 1;
  const total = items.reduce((sum, item) => sum + Math.max(0, item.v), 0);
  const rows = items.map((item) => {
    const width = trimZeros(Math.max(0.8, (Math.max(0, item.v) / max) * 100).toFixed(2));
    const share =
      items.length > 1 && total > 0
        ? `<span class="qb-share">${trimZeros(((item.v / total) * 100).toFixed(1))}%</span>`
        : '';
    return (
      `<div class="qb-hbar"${item.tone ? ` data-tone="${item.tone}"` : ''}><span class="qb-hbar-l">${esc(item.label)}</span>` +
      `<span class="qb-hbar-v">${esc(chartValue(item.v, chart, ctx))}${share}</span>` +
      `<span class="qb-hbar-track"><span class="qb-hbar-fill" style="width:${width}%"></span></span></div>`
    );
  });
  return folded(ctx, rows, { tag: 'div', cls: 'qb-hbars' }, true);
}

function donutChart(chart: Chart, ctx: RenderContext, emptyText: string): string {
  const s = chart.series[0]!;
  let items = chart.labels
    .map((label, i) => ({ label, v: s.values[i] ?? 0, tone: chart.tones[i] as UiTone | undefined }))
    .filter((item) => item.v > 0);
  if (items.length > 6) {
    const rest = items.slice(5).reduce((sum, item) => sum + item.v, 0);
    items = [...items.slice(0, 5), { label: tr(ctx, 'other'), v: rest, tone: 'muted' }];
  }
  const total = items.reduce((sum, item) => sum + item.v, 0);
  if (!(total > 0)) return emptyBlock(emptyText);
  const r = 15.915;
  let offset = 0;
  const gap = items.length > 1 ? 1.2 : 0;
  const color = (item: { tone?: UiTone }, i: number) =>
    item.tone ? `var(--qb-tone-${item.tone})` : `var(--qb-c${(i % 6) + 1})`;
  const rings = items.map((item, i) => {
    const share = (item.v / total) * 100;
    const length = Math.max(0, share - gap);
    const ring = `<circle r="${r}" cx="21" cy="21" fill="none" stroke-width="5" style="stroke:${color(item, i)}" stroke-dasharray="${trimZeros(length.toFixed(3))} ${trimZeros((100 - length).toFixed(3))}" stroke-dashoffset="${trimZeros((25 - offset).toFixed(3))}"/>`;
    offset += share;
    return ring;
  });
  const legend = items.map((item, i) => {
    const share = (item.v / total) * 100;
    const text = share < 10 ? share.toFixed(1) : Math.round(share).toString();
    return `<span class="qb-leg"><i style="background:${color(item, i)}"></i>${esc(item.label)} <b>${esc(chartValue(item.v, chart, ctx))}</b> <em>${text}%</em></span>`;
  });
  return (
    `<div class="qb-chart qb-donut" data-kind="donut"><div class="qb-ring"><svg data-qv-own-size viewBox="0 0 42 42" aria-hidden="true">${rings.join('')}</svg>` +
    `<div class="qb-ring-c"><b>${esc(chartValue(total, chart, ctx))}</b><span>${esc(tr(ctx, 'total'))}</span></div></div><div class="qb-legend">${legend.join('')}</div></div>`
  );
}

function chartView(tile: BoardTile, value: unknown, ctx: RenderContext): string | null {
  const chart = normalizeChart(value);
  if (!chart) return null;
  const note = chart.note ? `<p class="qb-note">${esc(chart.note)}</p>` : '';
  const emptyText = tile.empty ?? tr(ctx, 'nothing');
  switch (chart.kind) {
    case 'line':
    case 'area':
      return lineChart(chart, ctx) + note;
    case 'hbar':
      return hbarChart(chart, ctx) + note;
    case 'donut':
      return donutChart(chart, ctx, emptyText) + note;
    default:
      return barChart(chart, ctx) + note;
  }
}

// ---- gauge, log, markdown ------------------------------------------------------------------

function gaugeView(tile: BoardTile, value: unknown, ctx: RenderContext): string | null {
  const list = listOf(value, 'gauge');
  const raw = list ?? [value];
  const items = raw.map((entry) => (isObject(entry) ? entry : typeof entry === 'number' ? { value: entry } : null));
  if (!items.length || items.some((item) => !item || numberOf(item.value) === undefined)) return null;
  const parts = (items as Obj[]).map((item) => {
    const n = numberOf(item.value)!;
    const maxRaw = numberOf(item.max);
    const max = maxRaw !== undefined && maxRaw > 0 ? maxRaw : 100;
    const warn = numberOf(item.warn) ?? tile.thresholds?.warn;
    const bad = numberOf(item.bad) ?? tile.thresholds?.bad;
    const lowerIsWorse =
      item.lowerIsWorse === true || (item.lowerIsWorse === undefined && tile.thresholds?.lowerIsWorse === true);
    const given = normTone(item.tone);
    const tone: UiTone | undefined =
      given === 'warn' || given === 'bad'
        ? given
        : warn !== undefined || bad !== undefined || given
          ? thresholdTone(n, { warn, bad, lowerIsWorse })
          : undefined;
    const unit = typeof item.unit === 'string' ? item.unit : undefined;
    const percentMode = unit === '%' || (max === 100 && !unit);
    const share = Math.max(0, Math.min(100, (n / max) * 100));
    const big = percentMode ? `${trimZeros(n.toFixed(1))}%` : withUnit(formatNumber(n, ctx.lang), unit);
    const label = textOf(item.label ?? item.name);
    const hintText = item.hint ?? item.detail;
    const hint = hintText !== undefined ? `<p class="qb-gauge-h">${esc(textOf(hintText))}</p>` : '';
    const marks = [warn, bad]
      .map((mark, i) =>
        mark !== undefined && mark > 0 && mark < max
          ? `<span class="qb-mark" data-mark="${i ? 'bad' : 'warn'}" style="left:${trimZeros(((mark / max) * 100).toFixed(2))}%"></span>`
          : '',
      )
      .join('');
    const bar = `<div class="qb-gauge-bar"><span class="qb-gauge-fill" style="width:${trimZeros(share.toFixed(2))}%"></span>${marks}</div>`;
    return { tone, label, big, percentMode, max, unit, share, bar, hint };
  });
  const toneAttr = (tone: UiTone | undefined) => (tone ? ` data-tone="${tone}"` : '');
  if (!list) {
    const g = parts[0]!;
    const of = g.percentMode
      ? ''
      : `<span class="qb-gauge-of">/ ${esc(withUnit(formatNumber(g.max, ctx.lang), g.unit))} · ${Math.round(g.share)}%</span>`;
    return `<div class="qb-gauge"${toneAttr(g.tone)}>${g.label ? `<span class="qb-gauge-l">${esc(g.label)}</span>` : ''}<div class="qb-gauge-v"><b>${esc(g.big)}</b>${of}</div>${g.bar}${g.hint}</div>`;
  }
  const meters = parts.map((g) => {
    const right = g.percentMode ? g.big : `${g.big} / ${withUnit(formatNumber(g.max, ctx.lang), g.unit)}`;
    return `<div class="qb-meter"${toneAttr(g.tone)}><div class="qb-meter-head"><span class="qb-gauge-l">${esc(g.label)}</span><span class="qb-meter-v">${esc(right)}</span></div>${g.bar}${g.hint}</div>`;
  });
  return folded(ctx, meters, { tag: 'div', cls: 'qb-meters' });
}

const BAD_WORD = /\b(ERROR|ERR|FATAL|CRITICAL|CRIT|PANIC|Traceback|Exception|FAILED|FAIL)\b/;
const WARN_WORD = /\b(WARN|WARNING)\b/;
const DIM_WORD = /\b(DEBUG|TRACE)\b/;
const STAMP =
  /^(\[?\d{4}-\d{2}-\d{2}[T ]\d{2}:\d{2}(?::\d{2}(?:[.,]\d+)?)?(?:Z|[+-]\d{2}:?\d{2})?\]?|\[?\d{2}:\d{2}:\d{2}(?:[.,]\d+)?\]?)/;

export function logLevel(line: string): 'bad' | 'warn' | 'dim' | '' {
  if (BAD_WORD.test(line)) return 'bad';
  if (WARN_WORD.test(line)) return 'warn';
  if (DIM_WORD.test(line)) return 'dim';
  return '';
}

function logLines(value: unknown): string[] | null {
  if (Array.isArray(value)) return value.map(textOf);
  if (typeof value === 'string') {
    const lines = value.split(/\r?\n/);
    if (lines.length && lines[lines.length - 1] === '') lines.pop();
    return lines;
  }
  return null;
}

function logView(value: unknown): string | null {
  const lines = logLines(value);
  if (!lines) return null;
  const rows = lines.map((line) => {
    const level = logLevel(line);
    const stamp = STAMP.exec(line);
    const body = stamp ? `<span class="qb-ts">${esc(stamp[0])}</span>${esc(line.slice(stamp[0].length))}` : esc(line);
    return `<div class="qb-log-l"${level ? ` data-level="${level}"` : ''}>${body}</div>`;
  });
  return `<div class="qb-logbox"><div class="qb-log-in">${rows.join('')}</div></div>`;
}

function inline(text: string): string {
  // text is already escaped; code spans are set aside so nothing inside them is marked up
  const codes: string[] = [];
  let out = text.replace(/`([^`]+)`/g, (_m, code: string) => {
    codes.push(`<code>${code}</code>`);
    return `\u0000${codes.length - 1}\u0000`;
  });
  out = out
    .replace(/\*\*([^*]+)\*\*/g, '<strong>$1</strong>')
    .replace(/~~([^~]+)~~/g, '<del>$1</del>')
    .replace(/\[([^\]]+)\]\((https?:\/\/[^)\s"]+)\)/g, '<a href="$2">$1</a>');
  return out.replace(/\u0000(\d+)\u0000/g, (_m, i: string) => codes[Number(i)]!);
}

export function renderMarkdown(source: string): string {
  const lines = esc(source).split(/\r?\n/);
  const out: string[] = [];
  let para: string[] = [];
  const flush = () => {
    if (para.length) out.push(`<p>${inline(para.join(' '))}</p>`);
    para = [];
  };
  const cells = (line: string) =>
    line
      .trim()
      .replace(/^\|/, '')
      .replace(/\|$/, '')
      .split('|')
      .map((c) => c.trim());
  const ALIGN_ROW = /^\s*\|?\s*:?-{2,}:?\s*(\|\s*:?-{2,}:?\s*)*\|?\s*$/;
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i]!;
    const trimmed = line.trim();
    if (/^```/.test(trimmed)) {
      flush();
      const code: string[] = [];
      i++;
      while (i < lines.length && !/^```/.test(lines[i]!.trim())) code.push(lines[i++]!);
      out.push(`<pre><code>${code.join('\n')}</code></pre>`);
      continue;
    }
    if (trimmed.includes('|') && i + 1 < lines.length && ALIGN_ROW.test(lines[i + 1]!) && lines[i + 1]!.includes('-')) {
      flush();
      const head = cells(line);
      const align = cells(lines[i + 1]!).map((c) =>
        c.startsWith(':') && c.endsWith(':') ? 'center' : c.endsWith(':') ? 'right' : c.startsWith(':') ? 'left' : '',
      );
      const style = (col: number) => (align[col] ? ` style="text-align:${align[col]}"` : '');
      const rows: string[] = [];
      i += 2;
      while (i < lines.length && lines[i]!.includes('|') && lines[i]!.trim()) {
        rows.push(
          `<tr>${cells(lines[i]!)
            .map((c, col) => `<td${style(col)}>${inline(c)}</td>`)
            .join('')}</tr>`,
        );
        i++;
      }
      i--;
      out.push(
        `<table><thead><tr>${head.map((c, col) => `<th${style(col)}>${inline(c)}</th>`).join('')}</tr></thead><tbody>${rows.join('')}</tbody></table>`,
      );
      continue;
    }
    const heading = /^(#{1,4})\s+(.*)$/.exec(trimmed);
    if (heading) {
      flush();
      out.push(`<h4 data-l="${heading[1]!.length}">${inline(heading[2]!)}</h4>`);
      continue;
    }
    if (/^(-{3,}|\*{3,}|_{3,})$/.test(trimmed)) {
      flush();
      out.push('<hr>');
      continue;
    }
    if (trimmed.startsWith('&gt;')) {
      flush();
      const quote: string[] = [];
      while (i < lines.length && lines[i]!.trim().startsWith('&gt;'))
        quote.push(lines[i++]!.trim().replace(/^&gt;\s?/, ''));
      i--;
      out.push(`<blockquote>${inline(quote.join(' '))}</blockquote>`);
      continue;
    }
    const bullet = /^([-*+]|\d+[.)])\s+/;
    if (bullet.test(trimmed)) {
      flush();
      const ordered = /^\d/.test(trimmed);
      const items: string[] = [];
      while (i < lines.length && bullet.test(lines[i]!.trim()) && /^\d/.test(lines[i]!.trim()) === ordered) {
        const text = lines[i++]!.trim().replace(bullet, '');
        const task = /^\[([ xX])\]\s+(.*)$/.exec(text);
        items.push(
          task
            ? `<li class="qb-task" data-done="${task[1] !== ' '}">${inline(task[2]!)}</li>`
            : `<li>${inline(text)}</li>`,
        );
      }
      i--;
      out.push(ordered ? `<ol>${items.join('')}</ol>` : `<ul>${items.join('')}</ul>`);
      continue;
    }
    if (!trimmed) flush();
    else para.push(trimmed);
  }
  flush();
  return out.join('');
}

function markdownView(value: unknown, ctx: RenderContext): string {
  const text = typeof value === 'string' ? value : JSON.stringify(value, null, 2);
  const body = typeof value === 'string' ? renderMarkdown(text) : `<pre><code>${esc(text)}</code></pre>`;
  const long = text.length > 420 || text.split(/\r?\n/).length > 10;
  if (!long) return `<div class="qb-md">${body}</div>`;
  return (
    `<div class="qb-prose-fold" data-board-fold="prose" data-expanded="false"><div class="qb-md">${body}</div>` +
    `<button type="button" class="qb-more" data-board-expand><span class="qb-more-all">${esc(tr(ctx, 'expandFull'))}</span><span class="qb-more-less">${esc(tr(ctx, 'showLess'))}</span><span class="qb-chevron" aria-hidden="true"></span></button></div>`
  );
}

// ---- tiles ---------------------------------------------------------------------------------

function skeleton(view: TileView): string {
  const h = ['status', 'list', 'table', 'chart'].includes(view) ? 168 : view === 'gauge' ? 96 : 88;
  return `<div class="qb-skel" data-view="${view}" style="height:${h}px" aria-hidden="true"></div>`;
}

function messageBlock(ctx: RenderContext, text: string, solo: boolean): string {
  return (
    `<div class="qb-msg${solo ? ' qb-msg-solo' : ''}" data-tone="${solo ? 'bad' : 'warn'}"><span class="qb-msg-i" aria-hidden="true">!</span><span class="qb-msg-t">${esc(text)}</span>` +
    `<span class="qb-msg-btns"><button type="button" class="qb-btn" data-tile-cmd="refresh">${esc(tr(ctx, 'retry'))}</button>` +
    `<button type="button" class="qb-btn qb-btn-ai" data-tile-cmd="fix">${esc(tr(ctx, 'fix'))}</button></span></div>`
  );
}

function viewBody(tile: BoardTile, value: unknown, ctx: RenderContext): string | null {
  switch (tile.view) {
    case 'facts':
      return factsView(tile, value, ctx);
    case 'status':
      return statusView(tile, value, ctx);
    case 'list':
      return listView(tile, value, ctx);
    case 'table':
      return tableView(tile, value, ctx);
    case 'chart':
      return chartView(tile, value, ctx);
    case 'gauge':
      return gaugeView(tile, value, ctx);
    case 'log':
      return logView(value);
    case 'markdown':
      return markdownView(value, ctx);
    default:
      return null;
  }
}

export function renderTileBody(tile: BoardTile, ctx: RenderContext, htmlTileText?: string): string {
  if (tile.view === 'html') return htmlTileText ?? skeleton('html');
  const source = firstSource(tile, ctx);
  const state = source ? ctx.sources[source.id] : undefined;
  const last = state?.last;
  if (!last) {
    if (state?.error) return messageBlock(ctx, state.error, true);
    if (source && !ctx.approved(source.id))
      return `<div class="qb-empty qb-wait">${esc(tr(ctx, 'waitingApproval'))}</div>`;
    if (source?.refresh === 'manual' && !state?.running)
      return `<div class="qb-empty"><button type="button" class="qb-btn" data-tile-cmd="refresh">${esc(tr(ctx, 'load'))}</button></div>`;
    return skeleton(tile.view);
  }
  const value = readValuePath(last.value, tile.path);
  const listy = tile.view === 'status' || tile.view === 'list';
  let body: string;
  if (value === undefined || value === null || (Array.isArray(value) && value.length === 0 && !listy)) {
    body = emptyBlock(tile.empty ?? source?.empty ?? tr(ctx, 'nothing'));
  } else body = viewBody(tile, value, ctx) ?? shapeError(tile, ctx, Array.isArray(value));
  if (state?.error) {
    const at = new Date(last.at);
    const hhmm = `${String(at.getHours()).padStart(2, '0')}:${String(at.getMinutes()).padStart(2, '0')}`;
    let text = `${tr(ctx, 'lastOk', { time: hhmm })} · ${state.error}`;
    if (state.backoffUntil !== undefined && state.backoffUntil > ctx.now)
      text += tr(ctx, 'backoff', {
        failures: state.failures,
        wait: formatBoardValue(state.backoffUntil - ctx.now, 'dur', ctx.now, ctx.lang),
      });
    body += messageBlock(ctx, text, false);
  }
  return body;
}

export function tileAttentionLevel(tile: BoardTile, ctx: RenderContext): 'warn' | 'bad' | '' {
  const source = firstSource(tile, ctx);
  const state = source ? ctx.sources[source.id] : undefined;
  const items = tileAttention(tile, state?.last?.value);
  if (items.some((item) => item.health === 'bad')) return 'bad';
  if (items.some((item) => item.health === 'warn') || state?.error) return 'warn';
  return '';
}

export function tileSummary(tile: BoardTile, ctx: RenderContext): string {
  if (tile.view === 'html') return '';
  const source = firstSource(tile, ctx);
  const value = source ? ctx.sources[source.id]?.last?.value : undefined;
  const attention = tileAttention(tile, value);
  if (attention.length) return tr(ctx, 'needAttention', { count: attention.length });
  if (tile.view === 'facts' || tile.view === 'chart' || tile.view === 'markdown') return '';
  const at = readValuePath(value, tile.path);
  if (at === undefined || at === null) return '';
  if (tile.view === 'gauge') {
    const list = listOf(at, 'gauge');
    return list ? tr(ctx, 'items', { count: list.length }) : '';
  }
  if (tile.view === 'log') {
    const lines = logLines(at);
    return lines ? tr(ctx, 'logLines', { count: lines.length }) : '';
  }
  if (tile.view === 'table') {
    const rows = isObject(at) && Array.isArray(at.rows) ? at.rows : Array.isArray(at) ? at : undefined;
    return rows ? tr(ctx, 'rows', { count: rows.length }) : '';
  }
  const list = listOf(at, tile.view);
  return list ? tr(ctx, 'items', { count: list.length }) : '';
}

/** Everything the shown document needs to bring one tile up to date. */
export function tileUpdate(tile: BoardTile, ctx: RenderContext, paused: boolean, htmlTileText?: string): TileUpdate {
  const meta = tileMeta(tile, ctx, paused);
  return {
    html: renderTileBody(tile, ctx, htmlTileText),
    meta: meta.text,
    metaTitle: meta.title,
    stale: meta.stale,
    attention: tileAttentionLevel(tile, ctx),
    summary: tileSummary(tile, ctx),
  };
}

export function splitTitle(tile: BoardTile): { title?: string; subtitle?: string } {
  if (!tile.title) return {};
  if (tile.subtitle) return { title: tile.title, subtitle: tile.subtitle };
  const m = /^(.{3,}?)\s*[(（]([^()（）]{4,})[)）]$/u.exec(tile.title);
  if (tile.title.length > 14 && m && m[1]!.trim().length >= 3) return { title: m[1]!.trim(), subtitle: m[2]!.trim() };
  return { title: tile.title };
}

function tileSection(tile: BoardTile, index: number, slot: TileSlot, inputs: RenderInputs, ctx: RenderContext): string {
  const { title, subtitle } = splitTitle(tile);
  const collapsed = !!title && inputs.collapsed.includes(tile.id);
  const attention = tileAttentionLevel(tile, ctx);
  const meta = tileMeta(tile, ctx, inputs.paused);
  const attrs = [
    `class="qb-tile${attention ? ' qb-tile-attn' : ''}${title ? '' : ' qb-tile-bare'}${!title && tile.view === 'facts' && !subtitle ? ' qb-tile-flush' : ''}"`,
    `data-tile="${esc(tile.id)}"`,
    `data-span="${tile.span}"`,
    `data-w="${slot.w}"`,
    `data-ww="${slot.ww}"`,
    slot.mp ? `data-mp="${slot.mp}"` : '',
    slot.wp ? `data-wp="${slot.wp}"` : '',
    `data-view="${tile.view}"`,
    attention ? `data-attn="${attention}"` : '',
    collapsed ? 'data-collapsed="true"' : '',
    `style="--i:${Math.min(index, 10)}"`,
    tile.view === 'html'
      ? `data-show-more="${esc(tr(ctx, 'expandFull'))}" data-show-less="${esc(tr(ctx, 'showLess'))}"`
      : '',
  ].filter(Boolean);
  const metaEl = `<span class="qb-meta" data-meta${meta.stale ? ' data-stale' : ''} title="${esc(meta.title)}">${esc(meta.text)}</span>`;
  const tools =
    `<span class="qb-tools"><button type="button" class="qb-icon" data-tile-cmd="refresh" title="${esc(tr(ctx, 'refresh'))}" aria-label="${esc(tr(ctx, 'refresh'))}">↻</button>` +
    `<button type="button" class="qb-icon qb-ai" data-tile-cmd="ask" title="${esc(tr(ctx, 'ask'))}" aria-label="${esc(tr(ctx, 'ask'))}">✦</button></span>`;
  const end = `<span class="qb-th-end">${metaEl}${tools}</span>`;
  let head: string;
  if (title) {
    const collapseLabel = tr(ctx, 'collapse');
    const expandLabel = tr(ctx, 'expand');
    head =
      `<header class="qb-th"><button type="button" class="qb-toggle" data-board-collapse aria-expanded="${collapsed ? 'false' : 'true'}" aria-label="${esc(collapsed ? expandLabel : collapseLabel)}" data-label-collapse="${esc(collapseLabel)}" data-label-expand="${esc(expandLabel)}">` +
      `<h3 title="${esc(tile.title)}">${esc(title)}</h3><span class="qb-chevron" aria-hidden="true"></span></button>` +
      `<span class="qb-summary" data-summary>${esc(tileSummary(tile, ctx))}</span>${end}</header>` +
      (subtitle ? `<p class="qb-subtitle">${esc(subtitle)}</p>` : '');
  } else {
    head =
      `<header class="qb-th qb-th-bare">${end}</header>` +
      (subtitle ? `<p class="qb-subtitle">${esc(subtitle)}</p>` : '');
  }
  const body = `<div class="qb-body">${renderTileBody(tile, ctx, inputs.htmlTiles[tile.id])}</div>`;
  return `<section ${attrs.join(' ')}>${head}${body}</section>`;
}

/** The embedded source values, safe inside a script element. */
export function boardDataJson(sources: Record<string, SourceState>): string {
  const data: Obj = {};
  for (const [id, state] of Object.entries(sources)) if (state.last) data[id] = state.last.value;
  return JSON.stringify(data).replace(/</g, '\\u003c');
}

export function renderBoardDocument(inputs: RenderInputs): string {
  const { board, ctx } = inputs;
  const shown = inputs.tiles.filter((tile) => !inputs.hidden.includes(tile.id));
  const slots = tileSlots(shown);
  const ui = shown.some((tile) => tile.view === 'html');
  const htmlAttrs = [
    `lang="${esc(inputs.lang)}"`,
    'data-qv-board',
    ui ? 'data-qv-ui' : '',
    inputs.enter ? 'class="qb-enter"' : '',
  ]
    .filter(Boolean)
    .join(' ');
  const grid = shown.length
    ? `<main class="qb-grid">${shown.map((tile, i) => tileSection(tile, i, slots.get(tile.id)!, inputs, ctx)).join('')}</main>`
    : `<div class="qb-empty qb-none">${esc(tr(ctx, 'noTiles'))}</div>`;
  return (
    `<!doctype html><html ${htmlAttrs}><head><meta charset="utf-8">` +
    '<meta name="viewport" content="width=device-width,initial-scale=1">' +
    `<title>${esc(board.manifest.title)}</title><style>${BOARD_CSS}</style></head><body>` +
    `<script type="application/json" id="qv-board-data">${boardDataJson(ctx.sources)}</script>` +
    `${grid}</body></html>`
  );
}

export const BOARD_CSS = `
:root{--qb-fg:var(--qv-fg,#1f2328);--qb-muted:var(--qv-muted,#6b7280);--qb-accent:var(--qv-accent,#3b82f6);--qb-surface:var(--qv-surface,#fff);
--qb-text:color-mix(in srgb,var(--qb-fg) 72%,transparent);--qb-line:color-mix(in srgb,var(--qb-fg) 9%,transparent);--qb-line2:color-mix(in srgb,var(--qb-fg) 5.5%,transparent);
--qb-fill:color-mix(in srgb,var(--qb-fg) 4%,transparent);--qb-fill2:color-mix(in srgb,var(--qb-fg) 8%,transparent);--qb-solid:color-mix(in srgb,var(--qb-fg) 6%,var(--qb-surface));
--qb-tone-ok:var(--qv-success,#16a34a);--qb-tone-warn:var(--qv-warning,#d97706);--qb-tone-bad:var(--qv-danger,#dc2626);--qb-tone-info:var(--qv-info,#0284c7);--qb-tone-focus:var(--qb-accent);--qb-tone-muted:var(--qb-muted);
--qb-c1:var(--qb-accent);--qb-c2:color-mix(in srgb,var(--qb-fg) 55%,transparent);--qb-c3:var(--qb-tone-info);--qb-c4:color-mix(in srgb,var(--qb-fg) 35%,transparent);--qb-c5:var(--qv-think,#8b5cf6);--qb-c6:color-mix(in srgb,var(--qb-fg) 20%,transparent);
--qb-s1:var(--qb-accent);--qb-s2:color-mix(in srgb,var(--qb-accent) 80%,var(--qb-surface));--qb-s3:color-mix(in srgb,var(--qb-accent) 62%,var(--qb-surface));--qb-s4:color-mix(in srgb,var(--qb-accent) 46%,var(--qb-surface));--qb-s5:color-mix(in srgb,var(--qb-accent) 32%,var(--qb-surface));--qb-s6:color-mix(in srgb,var(--qb-accent) 20%,var(--qb-surface))}
*{box-sizing:border-box}body{margin:0;padding:12px;font:13px/1.45 var(--qv-font,system-ui,sans-serif);color:var(--qb-fg);background:transparent}
[data-tone]{--tone:var(--qb-muted)}[data-tone=ok]{--tone:var(--qb-tone-ok)}[data-tone=warn]{--tone:var(--qb-tone-warn)}[data-tone=bad]{--tone:var(--qb-tone-bad)}[data-tone=info]{--tone:var(--qb-tone-info)}[data-tone=focus]{--tone:var(--qb-tone-focus)}[data-tone=muted]{--tone:var(--qb-tone-muted)}
.qb-grid{display:grid;grid-template-columns:1fr;gap:12px;max-width:1600px;margin:0 auto}
.qb-tile{position:relative;border-radius:12px;box-shadow:inset 0 0 0 1px var(--qb-line);background:var(--qb-surface);padding:16px;container-type:inline-size;min-width:0}
.qb-enter .qb-tile{animation:qb-in .3s ease both;animation-delay:calc(var(--i) * 24ms)}@keyframes qb-in{from{opacity:0;transform:translateY(4px)}}
@media (max-width:439px){.qb-tile{padding:14px}}
@media (min-width:440px){.qb-grid{grid-template-columns:1fr 1fr}.qb-tile{grid-column:1/-1}.qb-tile[data-w=pair]{grid-column:auto}}
@media (min-width:720px){.qb-tile[data-w=wpair]{grid-column:auto}}
@media (min-width:1100px){.qb-tile[data-ww=pair]{grid-column:auto}}
.qb-tile[data-collapsed=true],.qb-tile[data-collapsed=true]+.qb-tile[data-mp=b],.qb-tile[data-mp=a]:has(+.qb-tile[data-collapsed=true]){grid-column:1/-1}
.qb-tile[data-collapsed=true] .qb-body,.qb-tile[data-collapsed=true] .qb-subtitle{display:none}
.qb-th{display:flex;align-items:center;gap:8px;margin:-4px 0 8px}.qb-th-bare{position:absolute;top:8px;right:8px;margin:0;z-index:1}
.qb-toggle{display:flex;align-items:center;gap:6px;border:0;background:none;padding:0;color:inherit;font:inherit;cursor:pointer;min-width:0}
.qb-toggle h3{margin:0;font-size:13px;font-weight:600;white-space:nowrap;overflow:hidden;text-overflow:ellipsis}
.qb-chevron{width:8px;height:8px;border-right:1.5px solid var(--qb-muted);border-bottom:1.5px solid var(--qb-muted);transform:rotate(45deg);opacity:.6}
[data-collapsed=true] .qb-toggle .qb-chevron,[data-expanded=true]>.qb-more .qb-chevron{transform:rotate(-135deg)}
.qb-summary{color:var(--qb-muted);font-size:12px;white-space:nowrap}.qb-tile-attn .qb-summary{color:var(--tone,var(--qb-tone-warn))}
.qb-tile-attn[data-attn=bad] .qb-summary::before,.qb-tile-attn[data-attn=warn] .qb-summary::before{content:"";display:inline-block;width:6px;height:6px;border-radius:50%;margin-right:5px;background:var(--qb-tone-warn)}
.qb-tile-attn[data-attn=bad] .qb-summary::before{background:var(--qb-tone-bad)}
.qb-th-end{margin-left:auto;display:flex;align-items:center;gap:6px}.qb-meta{color:var(--qb-muted);font-size:11px}.qb-meta[data-stale]{color:var(--qb-tone-warn)}
.qb-tools{display:flex;gap:2px;opacity:0;transition:opacity .15s}.qb-tile:hover .qb-tools,.qb-tile:focus-within .qb-tools{opacity:1}
.qb-icon{border:0;background:none;color:var(--qb-muted);width:24px;height:24px;border-radius:6px;cursor:pointer}.qb-icon:hover{background:var(--qb-fill2)}
.qb-subtitle{margin:-4px 0 10px;color:var(--qb-muted);font-size:12px}
.qb-empty{color:var(--qb-muted);padding:12px 0;text-align:center}.qb-none{padding:48px 0}
.qb-skel{border-radius:8px;background:linear-gradient(90deg,var(--qb-fill),var(--qb-fill2),var(--qb-fill));background-size:200% 100%;animation:qb-sh 1.4s linear infinite}@keyframes qb-sh{to{background-position:-200% 0}}
.qb-msg{display:flex;flex-wrap:wrap;align-items:center;gap:8px;margin-top:10px;padding:8px 10px;border-radius:8px;background:color-mix(in srgb,var(--tone) 9%,transparent);color:var(--tone)}
.qb-msg-solo{margin-top:0}.qb-msg-t{flex:1;min-width:0;color:var(--qb-fg)}.qb-msg-btns{display:flex;gap:6px}
.qb-btn,.qb-row-btn{border:0;border-radius:6px;padding:3px 10px;background:var(--qb-fill2);color:var(--qb-fg);font:inherit;font-size:12px;cursor:pointer}.qb-btn-ai{color:var(--qb-accent)}
.qb-facts{display:grid;grid-template-columns:1fr 1fr;gap:1px;background:var(--qb-line2);border-radius:8px;overflow:hidden}.qb-facts[data-n="1"]{grid-template-columns:1fr}.qb-facts[data-n="3"]{grid-template-columns:repeat(3,1fr)}
@container (min-width:460px){.qb-facts:is([data-n="5"],[data-n="6"],[data-n="9"],[data-n="10"],[data-n="11"],[data-n="12"]){grid-template-columns:repeat(3,1fr)}}
@container (min-width:600px){.qb-facts:is([data-n="4"],[data-n="7"],[data-n="8"],[data-n="10"],[data-n="11"],[data-n="12"]){grid-template-columns:repeat(4,1fr)}}
@container (min-width:900px){.qb-facts[data-n="5"]{grid-template-columns:repeat(5,1fr)}.qb-facts[data-n="6"]{grid-template-columns:repeat(6,1fr)}}
@container (max-width:299px){.qb-facts[data-n="3"]{grid-template-columns:1fr}}
.qb-fact{background:var(--qb-surface);padding:10px 12px;min-width:0}.qb-tile-flush .qb-facts{margin:-16px;border-radius:12px}
.qb-fact-l{color:var(--qb-muted);font-size:12px}.qb-fact-v{font-size:20px;font-weight:600;color:var(--tone,var(--qb-fg));font-variant-numeric:tabular-nums}
.qb-fact-h{margin:2px 0 0;color:var(--qb-muted);font-size:12px;display:-webkit-box;-webkit-line-clamp:2;-webkit-box-orient:vertical;overflow:hidden}
.qb-delta{margin-left:6px;font-size:12px;font-weight:500;color:var(--tone)}
.qb-spark{display:block;width:100%;height:30px;margin-top:4px}.qb-spark path{fill:none;stroke:var(--tone,var(--qb-c2));stroke-width:1.5;vector-effect:non-scaling-stroke}
.qb-row-end .qb-spark{width:64px;height:18px;margin:0}
.qb-rows{display:flex;flex-direction:column}.qb-row{display:flex;align-items:flex-start;gap:10px;padding:7px 0;border-top:1px solid var(--qb-line2)}.qb-row:first-child{border-top:0}
.qb-dot,.qb-node{flex:none;width:8px;height:8px;margin-top:6px;border-radius:50%;background:var(--qb-tone-muted)}
[data-dot=ok]{background:var(--qb-tone-ok)}[data-dot=warn]{background:var(--qb-tone-warn)}[data-dot=bad]{background:var(--qb-tone-bad)}[data-dot=info]{background:var(--qb-tone-info)}[data-dot=focus]{background:var(--qb-tone-focus)}[data-dot=muted]{opacity:.5}
.qb-dot[data-run]{animation:qb-br 1.6s ease-in-out infinite}@keyframes qb-br{50%{opacity:.35}}.qb-dot[data-off]{background:none;box-shadow:inset 0 0 0 1.5px var(--qb-muted)}
.qb-row-main{flex:1;min-width:0}.qb-row-head{display:flex;gap:6px;align-items:baseline;min-width:0}.qb-name{font-weight:500;color:inherit;text-decoration:none;white-space:nowrap;overflow:hidden;text-overflow:ellipsis}
button.qb-name{border:0;background:none;padding:0;font:inherit;cursor:pointer}a.qb-name:hover,button.qb-name:hover{text-decoration:underline}
.qb-sub,.qb-time{color:var(--qb-muted);font-size:12px;white-space:nowrap}.qb-tag{font-size:11px;padding:0 6px;border-radius:4px;background:var(--qb-fill2)}
.qb-detail{margin:2px 0 0;color:var(--qb-text);font-size:12px;white-space:nowrap;overflow:hidden;text-overflow:ellipsis}.qb-detail[data-clamped]{cursor:pointer}.qb-detail[data-expanded=true]{white-space:normal}
.qb-row-end{display:flex;align-items:center;gap:8px;flex:none}.qb-val{font-variant-numeric:tabular-nums}
.qb-row-btn{opacity:0}.qb-row:hover .qb-row-btn,tr:hover .qb-row-btn,.qb-row-btn:focus{opacity:1}
.qb-timeline .qb-node{box-shadow:0 0 0 3px var(--qb-surface)}
.qb-collection[data-expanded=false]:not([data-filtering]) [data-fold-items]>:nth-child(n+7){display:none}
.qb-collection[data-keep="8"][data-expanded=false]:not([data-filtering]) [data-fold-items]>:nth-child(n+7){display:revert}
.qb-collection[data-keep="8"][data-expanded=false]:not([data-filtering]) [data-fold-items]>:nth-child(n+9){display:none}
[data-miss]{display:none!important}.qb-filter{width:100%;margin:0 0 8px;padding:5px 8px;border:1px solid var(--qb-line);border-radius:6px;background:transparent;color:inherit;font:inherit}
.qb-nomatch{display:block;color:var(--qb-muted);padding:8px 0}
.qb-more{display:flex;align-items:center;gap:6px;margin:8px auto 0;border:0;background:none;color:var(--qb-muted);font:inherit;font-size:12px;cursor:pointer}
.qb-more-less,[data-expanded=true]>.qb-more .qb-more-all{display:none}[data-expanded=true]>.qb-more .qb-more-less{display:inline}
.qb-table{overflow:auto;max-width:100%}.qb-table table{width:100%;border-collapse:collapse;font-variant-numeric:tabular-nums}
.qb-table th{text-align:left;font-weight:500;color:var(--qb-muted);font-size:12px;padding:4px 8px;border-bottom:1px solid var(--qb-line)}.qb-table th[data-sort-col]{cursor:pointer}
.qb-table td{padding:6px 8px;border-bottom:1px solid var(--qb-line2)}.qb-table td[data-tone]{color:var(--tone)}.qb-num{text-align:right!important}
.qb-pill{font-size:11px;padding:1px 8px;border-radius:999px;background:color-mix(in srgb,var(--tone) 14%,transparent);color:var(--tone)}
@container (max-width:559px){.qb-table[data-cols="6"],.qb-table[data-cols="7"],.qb-table[data-cols="8"]{--stack:1}}
@container (max-width:479px){.qb-table[data-cols="5"]{--stack:1}}@container (max-width:399px){.qb-table[data-cols="4"]{--stack:1}}
@container (max-width:279px){.qb-table[data-cols="2"],.qb-table[data-cols="3"]{--stack:1}}
@container (max-width:559px){.qb-table[data-cols="6"] :is(table,tbody,tr,td),.qb-table[data-cols="7"] :is(table,tbody,tr,td),.qb-table[data-cols="8"] :is(table,tbody,tr,td){display:block}.qb-table[data-cols="6"] thead,.qb-table[data-cols="7"] thead,.qb-table[data-cols="8"] thead{display:none}}
@container (max-width:479px){.qb-table[data-cols="5"] :is(table,tbody,tr,td){display:block}.qb-table[data-cols="5"] thead{display:none}}
@container (max-width:399px){.qb-table[data-cols="4"] :is(table,tbody,tr,td){display:block}.qb-table[data-cols="4"] thead{display:none}}
@container (max-width:279px){.qb-table:is([data-cols="2"],[data-cols="3"]) :is(table,tbody,tr,td){display:block}.qb-table:is([data-cols="2"],[data-cols="3"]) thead{display:none}}
.qb-chart{position:relative}.qb-plot{position:relative;height:140px;margin-left:36px}.qb-plot svg{position:absolute;inset:0;width:100%;height:100%;overflow:visible}
.qb-line{fill:none;stroke-width:1.6;vector-effect:non-scaling-stroke}.qb-area{opacity:.12;stroke:none}
.qb-grid-l{position:absolute;left:0;right:0;border-top:1px dashed var(--qb-line2)}.qb-grid-l span{position:absolute;right:100%;margin-right:6px;transform:translateY(-50%);font-size:10px;color:var(--qb-muted)}
.qb-dot-end{position:absolute;width:6px;height:6px;margin:-3px;border-radius:50%}.qb-zones{position:absolute;inset:0;display:flex}.qb-zone{flex:1}.qb-zone:hover{background:var(--qb-fill)}
.qb-xlabels{position:relative;height:16px;margin-left:36px;font-size:10px;color:var(--qb-muted)}.qb-xlabels span{position:absolute;transform:translateX(-50%);white-space:nowrap}
.qb-xcats{display:flex;margin-left:0}.qb-xcats span{position:static;transform:none;flex:1;text-align:center;overflow:hidden;text-overflow:ellipsis}
.qb-bars{display:flex;align-items:flex-end;gap:4px;height:140px}.qb-col{flex:1;display:flex;flex-direction:column-reverse;height:100%;justify-content:flex-start}
.qb-chart-bar:not([data-stacked]) .qb-col{flex-direction:row;align-items:flex-end;gap:2px}.qb-chart-bar:not([data-stacked]) .qb-bar{flex:1}
.qb-bar{display:block;min-width:2px;border-radius:3px 3px 0 0}[data-dense] .qb-bars{gap:1px}.qb-peak{margin:0 0 6px;font-size:12px;color:var(--qb-muted)}
.qb-hbars{display:flex;flex-direction:column;gap:8px}.qb-hbar{display:grid;grid-template-columns:1fr auto;gap:2px 8px}.qb-hbar-l{overflow:hidden;text-overflow:ellipsis;white-space:nowrap}
.qb-hbar-v{font-variant-numeric:tabular-nums}.qb-share{margin-left:6px;color:var(--qb-muted);font-size:12px}
.qb-hbar-track{grid-column:1/-1;height:6px;border-radius:3px;background:var(--qb-fill2)}.qb-hbar-fill{display:block;height:100%;border-radius:3px;background:var(--tone,var(--qb-c1))}
.qb-donut{display:flex;gap:16px;align-items:center;flex-wrap:wrap}.qb-ring{position:relative;width:120px;height:120px}.qb-ring svg{width:100%;height:100%;transform:rotate(0)}
.qb-ring-c{position:absolute;inset:0;display:flex;flex-direction:column;align-items:center;justify-content:center}.qb-ring-c span{font-size:11px;color:var(--qb-muted)}
.qb-legend{display:flex;flex-wrap:wrap;gap:4px 12px;font-size:12px}.qb-leg i{display:inline-block;width:8px;height:8px;border-radius:2px;margin-right:5px}.qb-leg em{color:var(--qb-muted);font-style:normal}
.qb-gauge-v b{font-size:26px;font-weight:600;color:var(--tone,var(--qb-fg))}.qb-gauge-of{margin-left:6px;color:var(--qb-muted)}
.qb-gauge-bar{position:relative;height:8px;border-radius:4px;background:var(--qb-fill2);margin:6px 0}.qb-gauge-fill{display:block;height:100%;border-radius:4px;background:var(--tone,var(--qb-accent))}
.qb-mark{position:absolute;top:-2px;bottom:-2px;width:2px;background:var(--qb-tone-warn)}.qb-mark[data-mark=bad]{background:var(--qb-tone-bad)}
.qb-gauge-l{color:var(--qb-muted);font-size:12px}.qb-gauge-h{margin:0;color:var(--qb-muted);font-size:12px}.qb-meters{display:flex;flex-direction:column;gap:10px}
.qb-meter-head{display:flex;justify-content:space-between;gap:8px}.qb-meter-v{font-variant-numeric:tabular-nums;color:var(--tone,var(--qb-fg))}
.qb-logbox{max-height:248px;overflow:auto;display:flex;flex-direction:column-reverse;font:12px/1.5 var(--qv-mono,ui-monospace,monospace);background:var(--qb-fill);border-radius:8px;padding:8px}
.qb-log-l{white-space:pre-wrap;word-break:break-word}.qb-log-l[data-level=bad]{color:var(--qb-tone-bad)}.qb-log-l[data-level=warn]{color:var(--qb-tone-warn)}.qb-log-l[data-level=dim]{opacity:.55}
.qb-ts{color:var(--qb-muted);margin-right:6px}
.qb-md{color:var(--qb-text)}.qb-md h4{margin:10px 0 4px;color:var(--qb-fg)}.qb-md h4[data-l="1"]{font-size:16px}.qb-md h4[data-l="2"]{font-size:14px}.qb-md p{margin:6px 0}
.qb-md code{font-family:var(--qv-mono,monospace);background:var(--qb-fill2);padding:0 4px;border-radius:4px}.qb-md pre{background:var(--qb-fill);padding:8px;border-radius:8px;overflow:auto}.qb-md pre code{background:none;padding:0}
.qb-md table{border-collapse:collapse}.qb-md td,.qb-md th{border:1px solid var(--qb-line);padding:3px 8px}.qb-md blockquote{margin:6px 0;padding-left:10px;border-left:3px solid var(--qb-line);color:var(--qb-muted)}
.qb-task{list-style:none}.qb-task::before{content:"☐ ";}.qb-task[data-done=true]::before{content:"☑ ";}.qb-task[data-done=true]{color:var(--qb-muted);text-decoration:line-through}
.qb-prose-fold[data-expanded=false]>.qb-md{max-height:220px;overflow:hidden;mask-image:linear-gradient(#000 70%,transparent)}
.qb-note{margin:6px 0 0;color:var(--qb-muted);font-size:12px}
.qb-html-fold[data-expanded=false]{max-height:340px;overflow:hidden}
.qb-flash{animation:qb-flash 1.2s ease}@keyframes qb-flash{30%{box-shadow:inset 0 0 0 2px var(--qb-accent)}}
.qb-reveal{animation:qb-in .4s ease}
html[data-board-snapshot] .qb-tools,html[data-board-snapshot] .qb-row-btn,html[data-board-snapshot] .qb-row-act,html[data-board-snapshot] .qb-filter,html[data-board-snapshot] .qb-msg-btns,html[data-board-snapshot] .qb-more{display:none!important}
html[data-board-snapshot] [data-fold-items]>*{display:revert!important}html[data-board-snapshot] .qb-prose-fold>.qb-md{max-height:none;mask-image:none}html[data-board-snapshot] .qb-logbox{max-height:none}
@media (hover:none){.qb-tools,.qb-row-btn{opacity:1}.qb-icon,.qb-row-btn{min-width:32px;min-height:32px}}
@media (prefers-reduced-motion:reduce){*{animation:none!important;transition:none!important}}
`;
