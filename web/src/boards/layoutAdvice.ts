/**
 * Advice on how a board will look, for the agent after `check`: suggestions for titles, spans,
 * row counts and charts, and a text preview of where the renderer places the tiles.
 */
import type { BoardManifest, BoardTile } from './manifest';
import { normTone, tileSlots } from './render';
import { readValuePath } from './values';

type Obj = Record<string, unknown>;
const isObject = (value: unknown): value is Obj => typeof value === 'object' && value !== null && !Array.isArray(value);

/** Display width: CJK and full-width characters count 2. */
export function textWidth(text: string): number {
  let width = 0;
  for (const ch of text) {
    const code = ch.codePointAt(0)!;
    const wide =
      (code >= 0x2e80 && code <= 0x9fff) || (code >= 0xac00 && code <= 0xd7af) || (code >= 0xff00 && code <= 0xffef);
    width += wide ? 2 : 1;
  }
  return width;
}

/** The value a tile shows: its path in the source's value, for status and list an object's items. */
export function tileValue(tile: BoardTile, valueOf: (sourceId: string) => unknown): unknown {
  const source = tile.data[0];
  if (!source) return undefined;
  const whole = valueOf(source);
  if (whole === undefined || whole === null) return undefined;
  const value = readValuePath(whole, tile.path);
  if ((tile.view === 'status' || tile.view === 'list') && isObject(value) && Array.isArray(value.items))
    return value.items;
  return value;
}

const PARENTHESISED = /[(（][^()（）]{6,}[)）]/;

function factCount(value: unknown): number {
  if (Array.isArray(value)) return value.length;
  if (isObject(value)) return Object.keys(value).length;
  return 0;
}

function chartSeries(value: unknown): { kind?: string; series: number[][]; labels: string[]; format?: string } {
  if (Array.isArray(value))
    return { series: [value.map((v) => (isObject(v) ? Number(v.value) : Number(v)))], labels: [] };
  if (!isObject(value)) return { series: [], labels: [] };
  const kind = typeof value.kind === 'string' ? value.kind : undefined;
  const format = typeof value.format === 'string' ? value.format : undefined;
  if (Array.isArray(value.items))
    return {
      ...(kind ? { kind } : {}),
      ...(format ? { format } : {}),
      series: [value.items.map((i) => (isObject(i) ? Number(i.value) : Number(i)))],
      labels: value.items.map((i) => (isObject(i) ? String(i.label ?? '') : '')),
    };
  const series = Array.isArray(value.series)
    ? value.series
        .filter(isObject)
        .map((s) => (Array.isArray(s.values ?? s.data) ? ((s.values ?? s.data) as unknown[]).map(Number) : []))
    : Array.isArray(value.values)
      ? [value.values.map(Number)]
      : [];
  const labels = Array.isArray(value.x) ? value.x.map((x) => String(x)) : [];
  return { ...(kind ? { kind } : {}), ...(format ? { format } : {}), series, labels };
}

function valueSuggestions(tile: BoardTile, value: unknown): string[] {
  const out: string[] = [];
  const at = `tiles.${tile.id}`;
  if (tile.view === 'facts') {
    const n = factCount(value);
    if (n > 6)
      out.push(
        `${at}: ${n} facts; keep the 2–4 numbers that answer the question and move the rest to a status or table tile.`,
      );
  } else if (tile.view === 'table' && isObject(value)) {
    const columns = Array.isArray(value.columns) ? value.columns.length : 0;
    const rows = Array.isArray(value.rows) ? value.rows.length : 0;
    if (columns > 6)
      out.push(
        `${at}: ${columns} columns do not fit a side panel; keep at most 6 (drop or merge the least useful ones).`,
      );
    if (rows > 30)
      out.push(
        `${at}: ${rows} rows; only 6 show until the user expands. Output the rows that matter (≤ 30) and put the totals in a facts tile.`,
      );
  } else if ((tile.view === 'status' || tile.view === 'list') && Array.isArray(value)) {
    if (value.length > 30)
      out.push(
        `${at}: ${value.length} rows; only 6 show until the user expands. Output the rows that need attention first and cap the list (≤ 30); summarize the rest in a fact or the subtitle.`,
      );
    if (tile.view === 'status') {
      const rows = value.filter(isObject);
      const stateless = rows.filter((r) => r.state === undefined || r.state === null || r.state === '').length;
      if (stateless)
        out.push(
          `${at}: ${stateless} row(s) without "state" get a grey dot. Give every row a state: ok / warn / bad / off / running.`,
        );
      const unknown = [
        ...new Set(
          rows
            .map((r) => r.state)
            .filter((s): s is string => typeof s === 'string' && s !== '' && normTone(s) === undefined),
        ),
      ];
      if (unknown.length)
        out.push(
          `${at}: state word(s) ${unknown
            .slice(0, 4)
            .map((w) => `"${w}"`)
            .join(', ')} are not recognized and get a grey dot. Use ok / warn / bad / off / running.`,
        );
    }
  } else if (tile.view === 'chart') {
    const chart = chartSeries(value);
    const longest = Math.max(0, ...chart.series.map((s) => s.length));
    const trend = !chart.kind || chart.kind === 'line' || chart.kind === 'area';
    if (trend && longest < 4)
      out.push(
        `${at}: a trend with ${longest} point(s) says little; output 12–48 points, or show the numbers as facts.`,
      );
    const numbers = chart.series.flat().filter((n) => Number.isFinite(n));
    const max = numbers.length ? Math.max(...numbers.map(Math.abs)) : 0;
    if (chart.format === 'pct' && max > 1.5)
      out.push(
        `${at}: "format": "pct" multiplies by 100, but the values (up to ${max}) are already percentages. Use "format": "percent" (the app draws it that way for now).`,
      );
    const labels = chart.labels;
    if (
      chart.kind === 'bar' &&
      chart.series.length === 1 &&
      labels.length > 5 &&
      labels.some((label) => textWidth(label) > 8)
    )
      out.push(
        `${at}: ${labels.length} bars with long category names; the names do not fit under the bars. Use {"kind": "hbar", "items": [{label, value}]} for rankings.`,
      );
  }
  return out;
}

/** Suggestions that make a working board read better; each line starts with "- ". */
export function boardLayoutSuggestions(manifest: BoardManifest, valueOf: (sourceId: string) => unknown): string[] {
  const out: string[] = [];
  const tiles = manifest.tiles;
  if (tiles.length > 10)
    out.push(
      `${tiles.length} tiles: a board reads best with 4–8. Merge related tiles or move rarely-read ones to a second board.`,
    );
  const slots = tileSlots(tiles);
  const actions = new Map(manifest.actions.map((a) => [a.id, a]));
  tiles.forEach((tile, index) => {
    const at = `tiles.${tile.id}`;
    const title = tile.title?.trim();
    if (title && (textWidth(title) > 32 || PARENTHESISED.test(title)))
      out.push(
        `${at}: the title "${title}" is a sentence. Keep 2–6 words and move the scope or caveat into "subtitle".`,
      );
    if (!title && tile.view === 'facts' && index > 0)
      out.push(
        `${at}: an untitled facts tile in the middle of the board floats between cards. Give it a title, or move it to the top as the board's opening numbers.`,
      );
    else if (!title && tile.view !== 'facts')
      out.push(
        `${at}: no title, so it cannot be collapsed and its refresh / ask buttons only show on hover. Give it a 2–6 word title.`,
      );
    if (tile.subtitle && textWidth(tile.subtitle) > 90)
      out.push(
        `${at}: the subtitle is clipped after two lines in a side panel. Keep it under ~45 CJK or ~90 Latin characters.`,
      );
    if (tile.span === 1 && slots.get(tile.id)?.w === 'full')
      out.push(
        `${at}: "span": 1 with no half-width neighbour is drawn full width. Put two half-width tiles next to each other, or drop "span".`,
      );
    if (tile.rowAction && !tile.rowAction.label) {
      const actionTitle = actions.get(tile.rowAction.action)?.title ?? tile.rowAction.action;
      if (textWidth(actionTitle) > 12)
        out.push(
          `${at}.rowAction: the row button shows "${actionTitle}" on every row. Add a short "label" (one verb, e.g. "Restart").`,
        );
    }
    if (tile.view !== 'html') {
      const value = tileValue(tile, valueOf);
      if (value !== undefined) out.push(...valueSuggestions(tile, value));
    }
  });
  for (const action of manifest.actions)
    if (textWidth(action.title) > 24)
      out.push(
        `actions.${action.id}: the button "${action.title}" is too long for the action bar (it moves into "More"). Keep it under ~12 CJK or ~24 Latin characters; details go in SKILL.md.`,
      );
  manifest.header.forEach((item, i) => {
    if (item.kind !== 'stat') return;
    const shown = item.text.replace(/\{[^{}]*\}/g, 'xxxxxx');
    if (textWidth(shown) > 24)
      out.push(
        `header[${i}]: "${item.text}" is long for a header widget; keep it under ~12 CJK or ~24 Latin characters with the value.`,
      );
    const whole = valueOf(item.data);
    const value = item.path ? readValuePath(whole, item.path) : whole;
    for (const match of item.text.matchAll(/\{([^{}|]+)\|pct\}/g)) {
      const field = match[1]!.trim();
      const picked = field === '.' ? value : isObject(value) ? readValuePath(value, field) : undefined;
      if (typeof picked === 'number' && Math.abs(picked) > 1.5)
        out.push(`header[${i}]: "|pct" multiplies by 100 but ${field} is ${picked}; use "|percent".`);
    }
  });
  return out.map((line) => `- ${line}`);
}

function rowsDetail(n: number): string {
  return n > 8 ? `${n} rows, 6 shown` : `${n} rows`;
}

function tileDetail(tile: BoardTile, value: unknown): string | undefined {
  if (value === undefined) return undefined;
  switch (tile.view) {
    case 'facts':
      return `${factCount(value)} numbers`;
    case 'status':
    case 'list':
      return Array.isArray(value) ? rowsDetail(value.length) : undefined;
    case 'table':
      return isObject(value) && Array.isArray(value.rows) ? rowsDetail(value.rows.length) : undefined;
    case 'chart': {
      const chart = chartSeries(value);
      const items = isObject(value) && Array.isArray(value.items);
      const kind = chart.kind ?? (items || Array.isArray(value) ? 'hbar' : 'bar');
      const n = Math.max(0, ...chart.series.map((s) => s.length));
      return `${kind}, ${n} ${items || Array.isArray(value) ? 'items' : 'points'}`;
    }
    default:
      return undefined;
  }
}

/** Where the renderer places the tiles in each width, as lines for the agent. */
export function boardLayoutPreview(manifest: BoardManifest, valueOf: (sourceId: string) => unknown): string[] {
  const tiles = manifest.tiles;
  if (!tiles.length) return manifest.actions.length ? ['- No tiles: the actions fill the board as large buttons.'] : [];
  const slots = tileSlots(tiles);
  const describe = (tile: BoardTile) => {
    const detail = tileDetail(tile, tile.view === 'html' ? undefined : tileValue(tile, valueOf));
    return `"${tile.title?.trim() || tile.id}" (${tile.view}${detail ? `, ${detail}` : ''})`;
  };
  const panel: string[] = [];
  const wide: string[] = [];
  for (let i = 0; i < tiles.length; i++) {
    const tile = tiles[i]!;
    const next = tiles[i + 1];
    const slot = slots.get(tile.id)!;
    const paired = next && slot.ww === 'pair' && slots.get(next.id)?.wp === 'b' && slot.wp === 'a';
    if (!paired) {
      panel.push(describe(tile));
      wide.push(describe(tile));
      continue;
    }
    const pair = `[${describe(tile)} | ${describe(next)}]`;
    wide.push(pair);
    if (slot.w === 'pair') panel.push(pair);
    else if (slot.w === 'wpair') panel.push(`${pair} (side by side from 720 px)`);
    else panel.push(describe(tile), describe(next));
    i++;
  }
  return [
    '- Narrow (< 440 px, phones): one column, in declaration order.',
    `- Side panel (440–1099 px, the usual case): ${panel.join(' / ')}`,
    `- Wide window (≥ 1100 px): ${wide.join(' / ')}`,
  ];
}
