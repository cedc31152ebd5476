/**
 * How a board's runs read outside its tiles: which run the strip follows, a run's status text,
 * failures and their acknowledgement, and the header widgets' stats and overflow.
 */
import type { BoardPrefs, BoardView, SourceState } from '../../../boards/host';
import type { HeaderStatItem } from '../../../boards/manifest';
import type { BoardRun } from '../../../boards/runs';
import { thresholdTone, worseHealth } from '../../../boards/health';
import { orderHeader } from '../../../boards/render';
import { fillBoardTemplate, formatBoardValue, readValuePath } from '../../../boards/values';

export type Tone = 'ok' | 'warn' | 'bad';

export const RECENT_RUN_MS = 2 * 60_000;
const FAILED = new Set(['error', 'skipped', 'interrupted']);

export const isFailedRun = (run: Pick<BoardRun, 'status'>): boolean => FAILED.has(run.status);

/** Acknowledged: dismissed in this pane, or stored as its action's acknowledged failure. */
export function isAcknowledged(run: BoardRun, dismissed: ReadonlySet<string>, prefs: BoardPrefs): boolean {
  return dismissed.has(run.id) || prefs.ackedFailures?.[run.action] === run.id;
}

/** Runs are kept newest first. */
export function runningRunOf(runs: readonly BoardRun[], action: string): BoardRun | undefined {
  return runs.find((r) => r.action === action && r.status === 'running');
}

export function failedRunOf(
  runs: readonly BoardRun[],
  action: string,
  dismissed: ReadonlySet<string>,
  prefs: BoardPrefs,
): BoardRun | undefined {
  const newest = runs
    .filter((r) => r.action === action && r.status !== 'running')
    .sort((a, b) => b.startedAt - a.startedAt)[0];
  return newest && isFailedRun(newest) && !isAcknowledged(newest, dismissed, prefs) ? newest : undefined;
}

/** The run the strip shows, if any. */
export function stripRun(
  runs: readonly BoardRun[],
  now: number,
  dismissed: ReadonlySet<string>,
  prefs: BoardPrefs,
  hidden: { detailRunId?: string; stripDismissed?: ReadonlySet<string> } = {},
): BoardRun | undefined {
  let shown = runs.find((r) => r.status === 'running');
  if (!shown) {
    const actions = [...new Set(runs.map((r) => r.action))];
    const failed = actions
      .map((a) => failedRunOf(runs, a, dismissed, prefs))
      .filter((r): r is BoardRun => !!r)
      .sort((a, b) => b.startedAt - a.startedAt)[0];
    const recent = runs
      .filter((r) => r.status !== 'running' && r.finishedAt !== undefined)
      .sort((a, b) => (b.finishedAt ?? 0) - (a.finishedAt ?? 0))[0];
    const fresh =
      recent && now - (recent.finishedAt ?? 0) < RECENT_RUN_MS && !isAcknowledged(recent, dismissed, prefs)
        ? recent
        : undefined;
    shown = fresh && (!failed || fresh.startedAt > failed.startedAt) ? fresh : failed;
  }
  if (!shown || shown.id === hidden.detailRunId || hidden.stripDismissed?.has(shown.id)) return undefined;
  return shown;
}

/** The acknowledgement a dismissed failure stores in the board's preferences. */
export function ackedFailuresAfterDismiss(prefs: BoardPrefs, run: BoardRun): Record<string, string> {
  return { ...(prefs.ackedFailures ?? {}), [run.action]: run.id };
}

export type RunStatusKey = 'running' | 'ok' | 'error' | 'cancelled' | 'interrupted' | 'skipped' | 'missed';

export function runDuration(run: BoardRun, now: number): string {
  return formatBoardValue(Math.max(0, (run.finishedAt ?? now) - run.startedAt), 'dur', now);
}

/** The status text of a run, with a translator for the texts. */
export function runStatusText(
  run: BoardRun,
  now: number,
  t: (key: string, params?: Record<string, unknown>) => string,
): string {
  const duration = runDuration(run, now);
  if (run.status === 'ok') return t('status.okFor', { duration });
  if (run.status === 'error')
    return t('status.errorFor', { exit: typeof run.exitCode === 'number' ? run.exitCode : '?', duration });
  return t(`status.${run.status}`);
}

// ---- header widgets ------------------------------------------------------------------------

export const STAT_TEXT_MAX = 24;
export const SPARK_POINTS = 24;

export interface StatWidget {
  text: string;
  tone: Tone;
  error?: string;
  spark?: number[];
}

const TONES: Record<string, Tone> = {
  ok: 'ok',
  good: 'ok',
  success: 'ok',
  info: 'ok',
  warn: 'warn',
  warning: 'warn',
  bad: 'bad',
  error: 'bad',
  danger: 'bad',
  fail: 'bad',
  failed: 'bad',
  critical: 'bad',
};
const normalizeTone = (v: unknown): Tone | undefined => (typeof v === 'string' ? TONES[v.toLowerCase()] : undefined);
const isObj = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

function cut(text: string): string {
  const chars = Array.from(text);
  return chars.length > STAT_TEXT_MAX ? `${chars.slice(0, STAT_TEXT_MAX - 1).join('')}…` : text;
}

/** One header stat of a board; undefined when it shows nothing. */
export function evaluateStat(
  item: HeaderStatItem,
  source: SourceState | undefined,
  approved: boolean,
  now: number,
): StatWidget | undefined {
  if (!approved) return undefined;
  const last = source?.last;
  if (!last) {
    if (source?.error) return { text: cut(item.label ?? item.data), tone: 'bad', error: source.error };
    return undefined;
  }
  const value = item.path ? readValuePath(last.value, item.path) : last.value;
  const text = cut(fillBoardTemplate(item.text, value, now).trim() || '—');
  let tone: Tone = item.path ? 'ok' : (normalizeTone(last.tone) ?? 'ok');
  if (item.path && item.tone === undefined && isObj(value))
    tone = normalizeTone(value.tone) ?? normalizeTone(value.state) ?? tone;
  const field = item.tone ? /^\{(.+)\}$/.exec(item.tone)?.[1] : undefined;
  if (field) {
    const own = isObj(value) ? normalizeTone(readValuePath(value, field)) : undefined;
    const whole = normalizeTone(readValuePath(last.value, field));
    for (const found of [own, whole]) if (found) tone = worseHealth(tone, found);
  } else if (item.tone) {
    tone = normalizeTone(item.tone) ?? tone;
  }
  const n = typeof value === 'number' ? value : typeof value === 'string' && value.trim() ? Number(value) : NaN;
  if (Number.isFinite(n) && (item.warn !== undefined || item.bad !== undefined))
    tone = worseHealth(
      tone,
      thresholdTone(n, {
        ...(item.warn !== undefined ? { warn: item.warn } : {}),
        ...(item.bad !== undefined ? { bad: item.bad } : {}),
        lowerIsWorse: item.lowerIsWorse,
      }) as Tone,
    );
  if (source?.error) tone = worseHealth(tone, 'warn');
  const out: StatWidget = { text, tone, ...(source?.error ? { error: source.error } : {}) };
  if (item.spark) {
    const list = readValuePath(last.value, item.spark);
    const points = Array.isArray(list)
      ? list.filter((x): x is number => typeof x === 'number' && Number.isFinite(x)).slice(-SPARK_POINTS)
      : [];
    if (points.length >= 2) out.spark = points;
  }
  return out;
}

export interface HeaderWidget {
  id: string;
  boardKey: string;
  priority: number;
  attention: boolean;
  kind: 'stat' | 'action';
  item: HeaderStatItem | { kind: 'action'; key: string; action: string; label?: string };
  stat?: StatWidget;
  run?: BoardRun;
}

/** The widgets of a workspace's boards, in layout order. */
export function collectHeaderWidgets(
  views: readonly BoardView[],
  now: number,
  isApproved: (boardKey: string, sourceId: string) => boolean,
  dismissed: ReadonlySet<string> = new Set(),
): HeaderWidget[] {
  const out: HeaderWidget[] = [];
  for (const view of views) {
    if (view.trust === 'pending' || view.board.fatal) continue;
    const key = view.board.key;
    const items = orderHeader(view.board.manifest.header, view.prefs);
    const actions = new Set<string>();
    for (const item of items) {
      if (item.kind === 'stat') {
        const stat = evaluateStat(item, view.sources[item.data], isApproved(key, item.data), now);
        if (!stat) continue;
        const attention = stat.tone !== 'ok';
        if (item.show === 'attention' && !attention) continue;
        out.push({
          id: `${key}#${item.key}`,
          boardKey: key,
          priority: item.priority,
          attention,
          kind: 'stat',
          item,
          stat,
        });
        continue;
      }
      if (actions.has(item.action)) continue;
      actions.add(item.action);
      const runs = view.runs as BoardRun[];
      const run = runningRunOf(runs, item.action) ?? failedRunOf(runs, item.action, dismissed, view.prefs);
      const attention = !!run;
      if (item.show === 'attention' && !attention) continue;
      out.push({
        id: `${key}#action:${item.action}`,
        boardKey: key,
        priority: item.priority,
        attention,
        kind: 'action',
        item,
        ...(run ? { run } : {}),
      });
    }
  }
  return out;
}

export const WIDGET_GAP = 6;
export const MORE_BUTTON = 34;
export const UNMEASURED_WIDTH = 90;

/** The ids that stay visible in a header `room` pixels wide; the rest go into "+N". */
export function fitWidgets(
  widgets: readonly Pick<HeaderWidget, 'id' | 'priority' | 'attention'>[],
  widths: ReadonlyMap<string, number>,
  room: number,
): Set<string> {
  const width = (id: string) => (widths.get(id) ?? UNMEASURED_WIDTH) + WIDGET_GAP;
  const total = widgets.reduce((sum, w) => sum + width(w.id), 0);
  if (total <= room) return new Set(widgets.map((w) => w.id));
  const ranked = [...widgets].sort((a, b) => Number(b.attention) - Number(a.attention) || b.priority - a.priority);
  const visible = new Set<string>();
  let used = MORE_BUTTON;
  for (const w of ranked) {
    if (used + width(w.id) > room) break;
    used += width(w.id);
    visible.add(w.id);
  }
  return visible;
}

// ---- glance --------------------------------------------------------------------------------

export const GLANCE_MAX = 2;

export function glanceBoards(views: readonly BoardView[]): BoardView[] {
  return views.filter((view) => {
    if (view.trust === 'pending' || view.board.fatal) return false;
    const glance = view.board.manifest.glance;
    if (glance.show === 'never') return false;
    const hasValue = Object.values(view.sources).some((s) => {
      const v = s.last?.value;
      return v !== undefined && v !== null && v !== '' && !(Array.isArray(v) && v.length === 0);
    });
    if (!hasValue) return false;
    return glance.show === 'always' || view.health.health !== 'ok' || !!view.health.failedRun;
  });
}

export interface GlanceFact {
  label: string;
  value: string;
  unit?: string;
  tone?: Tone;
}

/** Up to two facts of the glance's facts tile. */
export function glanceFacts(view: BoardView, max = 2): GlanceFact[] {
  const tileId = view.board.manifest.glance.facts;
  const tile = tileId ? view.board.manifest.tiles.find((t) => t.id === tileId) : undefined;
  const first = tile?.data[0];
  if (!tile || !first) return [];
  const raw = readValuePath(view.sources[first]?.last?.value, tile.path);
  let list: unknown[] = [];
  if (Array.isArray(raw)) list = raw;
  else if (isObj(raw)) {
    if (Array.isArray(raw.facts)) list = raw.facts;
    else if (Array.isArray(raw.items)) list = raw.items;
    else list = Object.entries(raw).map(([label, value]) => ({ label, value }));
  }
  const out: GlanceFact[] = [];
  for (const entry of list) {
    if (!isObj(entry)) continue;
    const value = entry.value;
    if (value === undefined || value === null) continue;
    const tone = normalizeTone(entry.tone);
    out.push({
      label: typeof entry.label === 'string' ? entry.label : '',
      value: typeof value === 'object' ? JSON.stringify(value) : String(value),
      ...(typeof entry.unit === 'string' ? { unit: entry.unit } : {}),
      ...(tone ? { tone } : {}),
    });
    if (out.length >= max) break;
  }
  return out;
}
