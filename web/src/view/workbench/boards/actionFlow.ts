/**
 * The run flow of one board action, free of React: what a click does, the button's state, the
 * parameter fields and their problem texts, and the values remembered per action this session.
 */
import type { BoardView } from '../../../boards/host';
import type { BoardAction } from '../../../boards/manifest';
import type { BoardRun, ParamProblem } from '../../../boards/runs';
import { actionOptions } from '../../../boards/runs';
import { failedRunOf, runningRunOf } from './runModel';

export const JUST_DONE_MS = 1600;

export type ActionButtonState = 'running' | 'failed' | 'done' | 'idle';

export function actionButtonState(
  view: BoardView,
  action: string,
  dismissed: ReadonlySet<string>,
  now: number,
): ActionButtonState {
  const runs = view.runs as BoardRun[];
  if (runningRunOf(runs, action)) return 'running';
  if (failedRunOf(runs, action, dismissed, view.prefs)) return 'failed';
  const newest = runs.filter((r) => r.action === action && r.status !== 'running')[0];
  if (newest?.status === 'ok' && newest.finishedAt !== undefined && now - newest.finishedAt < JUST_DONE_MS)
    return 'done';
  return 'idle';
}

export type ClickOutcome =
  | { kind: 'service'; run: BoardRun }
  | { kind: 'details'; run: BoardRun }
  | { kind: 'failure'; run: BoardRun }
  | { kind: 'begin' };

/** A running run shows itself (a service's card, else its details); an unseen failure its card. */
export function actionClick(view: BoardView, action: BoardAction, dismissed: ReadonlySet<string>): ClickOutcome {
  const runs = view.runs as BoardRun[];
  const running = runningRunOf(runs, action.id);
  if (running) return action.kind === 'service' ? { kind: 'service', run: running } : { kind: 'details', run: running };
  const failed = failedRunOf(runs, action.id, dismissed, view.prefs);
  if (failed) return { kind: 'failure', run: failed };
  return { kind: 'begin' };
}

/** The last submitted values per board and action, for this run of the app. */
const remembered = new Map<string, Record<string, string>>();
const memoryKey = (boardKey: string, action: string) => `${boardKey}\u0000${action}`;

export function rememberedValues(boardKey: string, action: string): Record<string, string> | undefined {
  return remembered.get(memoryKey(boardKey, action));
}

export function rememberValues(boardKey: string, action: string, values: Record<string, string>): void {
  remembered.set(memoryKey(boardKey, action), { ...values });
}

export function _forgetValuesForTest(): void {
  remembered.clear();
}

/** Each field's starting text: the merged value, else the default, else empty. */
export function fieldValues(action: BoardAction, merged: Record<string, string>): Record<string, string> {
  const out: Record<string, string> = {};
  for (const param of action.params)
    out[param.id] = merged[param.id] ?? (param.default !== undefined ? String(param.default) : '');
  return out;
}

export type FieldKind = 'segmented' | 'list' | 'toggle' | 'password' | 'number' | 'text';

export const SEGMENT_MAX_OPTIONS = 4;
export const SEGMENT_MAX_CHARS = 14;

/** How a parameter is asked: a select with at most 4 short options is a segmented control. */
export function fieldKind(
  action: BoardAction,
  paramId: string,
  view: BoardView,
): { kind: FieldKind; options: string[] } {
  const param = action.params.find((p) => p.id === paramId)!;
  if (param.type === 'select') {
    const options = actionOptions(param, (id) => view.sources[id]?.last?.value);
    const segmented =
      options.length > 0 &&
      options.length <= SEGMENT_MAX_OPTIONS &&
      options.every((o) => [...o].length <= SEGMENT_MAX_CHARS);
    return { kind: segmented ? 'segmented' : 'list', options };
  }
  if (param.type === 'toggle') return { kind: 'toggle', options: [] };
  if (param.type === 'secret') return { kind: 'password', options: [] };
  if (param.type === 'number') return { kind: 'number', options: [] };
  return { kind: 'text', options: [] };
}

export type T = (key: string, params?: Record<string, unknown>) => string;

export function paramProblemText(t: T, problem: ParamProblem): string {
  switch (problem.code) {
    case 'option':
      return problem.options?.length
        ? t('flow.problem.option', { options: problem.options.slice(0, 12).join(' / ') })
        : t('flow.problem.noOptions');
    case 'long':
      return t('flow.problem.long', { max: problem.max ?? 2000 });
    case 'missing':
      return t('flow.required');
    default:
      return t(`flow.problem.${problem.code}`);
  }
}

/** Elapsed time as "m:ss", or "h:mm:ss" from one hour on. */
export function elapsedText(ms: number): string {
  const total = Math.max(0, Math.floor(ms / 1000));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = String(total % 60).padStart(2, '0');
  return h ? `${h}:${String(m).padStart(2, '0')}:${s}` : `${m}:${s}`;
}
