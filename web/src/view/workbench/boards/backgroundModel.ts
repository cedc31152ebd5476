/**
 * The board's background activity, free of React: the sources that refresh by themselves (or
 * have gone stale) and the scheduled actions, each with its rhythm, last and next moment, and
 * whether it is paused, running or failing.
 */
import type { BoardView } from '../../../boards/host';
import type { BoardRun } from '../../../boards/runs';
import { sourceName, staleSources } from './paneModel';

export interface BackgroundSourceRow {
  id: string;
  name: string;
  /** The source as the host describes its refresh ("Background · every 5 min"). */
  source: BoardView['board']['manifest']['data'][string];
  last?: number;
  running: boolean;
  error?: string;
  stale: boolean;
  /** Paused by itself (the board-wide pause is reported once for the whole view). */
  paused: boolean;
}

export interface BackgroundScheduleRow {
  id: string;
  title: string;
  at: string;
  next?: number;
  lastRun?: BoardRun;
  paused: boolean;
}

export interface BackgroundActivity {
  /** Nothing runs by itself: the board or every board is paused. */
  pausedAll: boolean;
  sources: BackgroundSourceRow[];
  schedules: BackgroundScheduleRow[];
}

/**
 * Sources listed: the non-file sources refreshing in the background, and any stale source
 * (so the stale button's names are all here), in manifest order. Schedules: every action with
 * one, its newest scheduled run and the next time the runs plan for it.
 */
export function backgroundActivity(
  view: BoardView,
  input: { now: number; pausedAll: boolean; nextScheduledAt(actionId: string): number | undefined },
): BackgroundActivity {
  const { manifest } = view.board;
  const stale = new Set(staleSources(view, input.now, input.pausedAll));
  const pausedSources = new Set(view.prefs.pausedSources ?? []);
  const pausedSchedules = new Set(view.prefs.pausedSchedules ?? []);
  const sources: BackgroundSourceRow[] = [];
  for (const source of Object.values(manifest.data)) {
    const background = source.refresh === 'background' && !source.file;
    if (!background && !stale.has(source.id)) continue;
    const state = view.sources[source.id];
    sources.push({
      id: source.id,
      name: sourceName(manifest, source.id),
      source,
      ...(state?.last ? { last: state.last.at } : {}),
      running: !!state?.running,
      ...(state?.error ? { error: state.error } : {}),
      stale: stale.has(source.id),
      paused: pausedSources.has(source.id),
    });
  }
  const runs = view.runs as BoardRun[];
  const schedules: BackgroundScheduleRow[] = [];
  for (const action of manifest.actions) {
    if (!action.schedule) continue;
    const lastRun = runs.find((r) => r.action === action.id && r.trigger?.by === 'schedule');
    const paused = pausedSchedules.has(action.id);
    const next = paused ? undefined : input.nextScheduledAt(action.id);
    schedules.push({
      id: action.id,
      title: action.title,
      at: action.schedule.at,
      ...(next !== undefined ? { next } : {}),
      ...(lastRun ? { lastRun } : {}),
      paused,
    });
  }
  return { pausedAll: input.pausedAll || !!view.prefs.paused, sources, schedules };
}
