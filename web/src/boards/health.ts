/** A board's health: failed sources, toned values, rows that need attention, failed runs. */
import { toneClass, toneOf, type SourceValue, type Tone } from './command';
import type { BoardManifest, BoardTile } from './manifest';
import { readValuePath } from './values';

export interface AttentionItem {
  health: Tone;
  text: string;
  tile?: string;
}

/** The fields of a run record that health reads. */
export interface RunOutcome {
  id: string;
  actionId: string;
  status: string;
  startedAt: number;
}

export interface BoardHealth<R extends RunOutcome = RunOutcome> {
  health: Tone;
  attention: AttentionItem[];
  failedRun?: R;
  failedSources: string[];
}

export interface SourceStateLike {
  last?: SourceValue;
  error?: string;
}

const RANK: Record<string, number> = { ok: 0, unknown: 0, warn: 1, bad: 2 };

export function healthRank(health: string | undefined): number {
  return RANK[health ?? 'ok'] ?? 0;
}

export function worseHealth<T extends string>(first: T, second: T): T {
  return healthRank(second) > healthRank(first) ? second : first;
}

export function thresholdTone(n: number, limits: { warn?: number; bad?: number; lowerIsWorse?: boolean }): Tone {
  const reached = (limit: number | undefined) => limit !== undefined && (limits.lowerIsWorse ? n <= limit : n >= limit);
  if (reached(limits.bad)) return 'bad';
  if (reached(limits.warn)) return 'warn';
  return 'ok';
}

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

const LIST_KEYS: Partial<Record<BoardTile['view'], string[]>> = {
  facts: ['facts', 'items'],
  status: ['items', 'rows', 'data'],
  list: ['items', 'rows', 'data'],
  gauge: ['items', 'gauges', 'meters'],
};

function asList(value: unknown, view: BoardTile['view']): unknown {
  if (!isObject(value)) return value;
  for (const key of LIST_KEYS[view] ?? []) if (Array.isArray(value[key])) return value[key];
  return value;
}

const textOf = (value: unknown) => (value === undefined || value === null ? '' : String(value));

function rowText(row: Record<string, unknown>): string {
  const name = textOf(row.name ?? row.title ?? row.label);
  const detail = row.detail ?? row.sub ?? row.value;
  return detail !== undefined && detail !== null && detail !== '' ? `${name} · ${textOf(detail)}` : name;
}

function numeric(value: unknown): number | undefined {
  if (typeof value === 'number' && Number.isFinite(value)) return value;
  if (typeof value === 'string' && value.trim() !== '' && Number.isFinite(Number(value))) return Number(value);
  return undefined;
}

/** The rows of one tile's value that are not ok. */
export function tileAttention(tile: BoardTile, value: unknown): AttentionItem[] {
  const list = asList(readValuePath(value, tile.path), tile.view);
  const items: AttentionItem[] = [];
  if (tile.view === 'status' || tile.view === 'list') {
    if (!Array.isArray(list)) return items;
    for (const row of list) {
      if (!isObject(row)) continue;
      const word = tile.view === 'status' ? row.state : row.tone;
      if (word === undefined) continue;
      const health = toneOf(word);
      if (health !== 'ok') items.push({ health, text: rowText(row), tile: tile.id });
    }
  } else if (tile.view === 'facts') {
    if (!Array.isArray(list)) return items;
    for (const item of list) {
      if (!isObject(item) || item.tone === undefined) continue;
      const health = toneOf(item.tone);
      if (health !== 'ok') items.push({ health, text: `${textOf(item.label)} ${textOf(item.value)}`, tile: tile.id });
    }
  } else if (tile.view === 'gauge') {
    const entries = Array.isArray(list) ? list : [list];
    const several = entries.length > 1;
    for (const raw of entries) {
      const item = isObject(raw) ? raw : typeof raw === 'number' ? { value: raw } : undefined;
      if (!item) continue;
      const n = numeric(item.value);
      if (n === undefined) continue;
      const health =
        item.tone !== undefined
          ? toneOf(item.tone)
          : thresholdTone(n, {
              warn: numeric(item.warn) ?? tile.thresholds?.warn,
              bad: numeric(item.bad) ?? tile.thresholds?.bad,
              lowerIsWorse: item.lowerIsWorse === true || tile.thresholds?.lowerIsWorse === true,
            });
      if (health === 'ok') continue;
      const label = several ? textOf(item.label ?? item.name) : (tile.title ?? textOf(item.label));
      items.push({ health, text: `${label} ${n}${textOf(item.unit)}`.trim(), tile: tile.id });
    }
  }
  return items;
}

const isToned = (state: SourceStateLike | undefined) => !!state?.last?.tone && toneClass(state.last.tone) !== 'unknown';

export function boardHealth<R extends RunOutcome>(
  manifest: BoardManifest,
  sources: Record<string, SourceStateLike>,
  runs: R[],
  ackedFailures: Record<string, string> = {},
): BoardHealth<R> {
  let health: Tone = 'ok';
  const attention: AttentionItem[] = [];
  const failedSources: string[] = [];
  for (const id of Object.keys(manifest.data)) {
    const state = sources[id];
    if (state?.error) {
      failedSources.push(id);
      health = worseHealth(health, 'warn');
    }
    if (isToned(state)) {
      const tone = state!.last!.tone!;
      health = worseHealth(health, tone);
      if (tone !== 'ok' && state!.last!.summary) {
        const tile = manifest.tiles.find((t) => t.data.includes(id));
        attention.push({ health: tone, text: state!.last!.summary, ...(tile ? { tile: tile.id } : {}) });
      }
    }
  }
  for (const tile of manifest.tiles) {
    const first = tile.data[0];
    if (!first) continue;
    const state = sources[first];
    if (isToned(state) || !state?.last) continue;
    for (const item of tileAttention(tile, state.last.value)) {
      attention.push(item);
      health = worseHealth(health, item.health);
    }
  }
  let failedRun: R | undefined;
  const latestByAction = new Map<string, R>();
  for (const run of runs) {
    if (run.status === 'running' || run.status === 'queued') continue;
    const seen = latestByAction.get(run.actionId);
    if (!seen || run.startedAt > seen.startedAt) latestByAction.set(run.actionId, run);
  }
  for (const run of latestByAction.values()) {
    if (run.status !== 'error' || ackedFailures[run.actionId] === run.id) continue;
    if (!failedRun || run.startedAt > failedRun.startedAt) failedRun = run;
  }
  if (failedRun) health = 'bad';
  const order = attention.map((item, index) => ({ item, index }));
  order.sort((a, b) => healthRank(b.item.health) - healthRank(a.item.health) || a.index - b.index);
  return {
    health,
    attention: order.map((o) => o.item),
    ...(failedRun ? { failedRun } : {}),
    failedSources,
  };
}
