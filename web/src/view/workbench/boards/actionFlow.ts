/**
 * The run flow of one board action, free of React: what a click does, the button's state, the
 * parameter fields and their problem texts, and the values remembered per action this session.
 */
import type { BoardView } from '../../../boards/host';
import type { BoardAction } from '../../../boards/manifest';
import type { BoardRun, ParamProblem, RunLive } from '../../../boards/runs';
import { actionOptions, SECRET_MASK } from '../../../boards/runs';
import { boardUiState } from './boardUiState';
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

/** Where an action button sits: the pane's dock (default), its action grid, the phone dock, the
 *  chat header's widgets or a glance card of the empty chat. */
export type ActionButtonVariant = 'grid' | 'phone' | 'header' | 'glance';

/** A live address without its web scheme, and on this machine without the host: ":5173/app". */
export function liveUrlLabel(url: string): string {
  const bare = url.replace(/^https?:\/\//i, '');
  const loopback = /^(localhost|127\.0\.0\.1)(?=[:/]|$)/i;
  return loopback.test(bare) ? bare.replace(loopback, '') || '/' : bare;
}

export interface ActionButtonFace {
  label: string;
  /** The run's short state after the label: the live address, the elapsed time or "Failed". */
  trailing: string;
  disabled: boolean;
}

/**
 * What an action button reads in its place. A phone tile names the elapsed time instead of the
 * title while a task runs and cannot be pressed while unapproved unless a failure waits to be
 * seen; the others keep the title and add the run's state after it.
 */
export function actionButtonFace(input: {
  variant?: ActionButtonVariant | undefined;
  state: ActionButtonState;
  approved: boolean;
  action: Pick<BoardAction, 'title' | 'kind'>;
  running?: { startedAt: number; url?: string | undefined } | undefined;
  now: number;
  failedText: string;
}): ActionButtonFace {
  const { state, action, running } = input;
  const service = action.kind === 'service';
  const elapsed = state === 'running' && running && !service ? elapsedText(input.now - running.startedAt) : '';
  if (input.variant === 'phone')
    return { label: elapsed || action.title, trailing: '', disabled: !input.approved && state !== 'failed' };
  const trailing =
    state === 'running' && running
      ? service
        ? running.url
          ? liveUrlLabel(running.url)
          : ''
        : elapsed
      : state === 'failed'
        ? input.failedText
        : '';
  return { label: action.title, trailing, disabled: false };
}

/**
 * An action's button as the board's runs have it now: its state and what it reads. The dock, the
 * grid, the header widgets, the glance and the dock's More menu all read their actions this way.
 */
export function actionRunLook(
  view: BoardView,
  action: Pick<BoardAction, 'id' | 'title' | 'kind'>,
  input: {
    variant?: ActionButtonVariant | undefined;
    approved: boolean;
    dismissed: ReadonlySet<string>;
    now: number;
    failedText: string;
  },
): { state: ActionButtonState; face: ActionButtonFace } {
  const state = actionButtonState(view, action.id, input.dismissed, input.now);
  const running = runningRunOf(view.runs as BoardRun[], action.id);
  const live = running ? (view.live?.[running.id] as RunLive | undefined) : undefined;
  const face = actionButtonFace({
    variant: input.variant,
    state,
    approved: input.approved,
    action,
    running: running ? { startedAt: running.startedAt, url: live?.url } : undefined,
    now: input.now,
    failedText: input.failedText,
  });
  return { state, face };
}

/** How the actions behind the dock's More button stand, for the button's icon and label. */
export interface DockOverflowState {
  /** A failure outranks a run in the icon; `running` and `failed` say which of them hold. */
  state: 'failed' | 'running' | 'idle';
  running: boolean;
  failed: boolean;
}

export function dockOverflowState(
  view: BoardView,
  actions: readonly string[],
  dismissed: ReadonlySet<string>,
): DockOverflowState {
  const runs = view.runs as BoardRun[];
  const running = actions.some((id) => !!runningRunOf(runs, id));
  const failed = actions.some((id) => !!failedRunOf(runs, id, dismissed, view.prefs));
  return { state: failed ? 'failed' : running ? 'running' : 'idle', running, failed };
}

/** One action in the dock's More menu: the dock button's state and trailing text. */
export interface DockOverflowItem {
  state: ActionButtonState;
  /** The elapsed time of a running task, a service's live address or the failure text. */
  trailing: string;
  /** An unreviewed action can only be chosen to see a failure that waits. */
  disabled: boolean;
}

export function dockOverflowItem(
  view: BoardView,
  action: Pick<BoardAction, 'id' | 'title' | 'kind'>,
  input: { approved: boolean; dismissed: ReadonlySet<string>; now: number; failedText: string },
): DockOverflowItem {
  const { state, face } = actionRunLook(view, action, input);
  const failure = failedRunOf(view.runs as BoardRun[], action.id, input.dismissed, view.prefs);
  return { state, trailing: face.trailing, disabled: !input.approved && !failure };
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

const memoryKey = (boardKey: string, action: string) => `${boardKey}\u0000${action}`;

export function rememberedValues(boardKey: string, action: string): Record<string, string> | undefined {
  return boardUiState.getState().remembered[memoryKey(boardKey, action)];
}

export function rememberValues(boardKey: string, action: string, values: Record<string, string>): void {
  const key = memoryKey(boardKey, action);
  boardUiState.setState((s) => ({ remembered: { ...s.remembered, [key]: { ...values } } }));
}

/** Each field's starting text: the merged value, else the default, else empty. */
export function fieldValues(action: BoardAction, merged: Record<string, string>): Record<string, string> {
  const out: Record<string, string> = {};
  for (const param of action.params) {
    // A run record keeps a secret as its mask: the field stays empty for the person to type it.
    const given = param.type === 'secret' && merged[param.id] === SECRET_MASK ? undefined : merged[param.id];
    out[param.id] = given ?? (param.default !== undefined ? String(param.default) : '');
  }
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

/** A box in the pane's body coordinates (the area under the toolbar and dock). */
export interface FlowAnchor {
  x: number;
  y: number;
  w: number;
  h: number;
}

export const FLOW_WIDTH = { failure: 360, other: 340 } as const;
const FLOW_MARGIN = 8;
const FLOW_GAP = 6;

export type FlowPlacement =
  | { kind: 'sheet' }
  | { kind: 'popover'; width: number; left: number; top: number }
  | { kind: 'popover'; width: number; left: number; bottom: number };

/** A request's anchor point: a mark one pixel high at (x, y), at least one pixel wide. */
export function requestMark(point?: { x: number; y: number; w?: number }): FlowAnchor {
  return { x: point?.x ?? 24, y: point?.y ?? 24, w: Math.max(1, point?.w ?? 1), h: 1 };
}

/**
 * Where the flow opens: a bottom sheet on phones; elsewhere a popover at the anchor (360 px for a
 * failure card, 340 px otherwise), below it unless the anchor sits in the lower half of the body,
 * kept inside the body horizontally. An unmeasured body (zero size) places it plainly below.
 */
export function flowPlacement(input: {
  phone: boolean;
  failure: boolean;
  anchor: FlowAnchor;
  area: { width: number; height: number };
}): FlowPlacement {
  if (input.phone) return { kind: 'sheet' };
  const { anchor, area } = input;
  const base = input.failure ? FLOW_WIDTH.failure : FLOW_WIDTH.other;
  const width = area.width > 0 ? Math.max(1, Math.min(base, area.width - 2 * FLOW_MARGIN)) : base;
  const maxLeft = area.width > 0 ? area.width - width - FLOW_MARGIN : Infinity;
  const left = Math.max(FLOW_MARGIN, Math.min(anchor.x, maxLeft));
  if (area.height > 0 && anchor.y + anchor.h / 2 > area.height / 2)
    return { kind: 'popover', width, left, bottom: Math.max(FLOW_MARGIN, area.height - anchor.y + FLOW_GAP) };
  return { kind: 'popover', width, left, top: Math.max(FLOW_MARGIN, anchor.y + anchor.h + FLOW_GAP) };
}

/** An element's box relative to the body element that holds the flow. */
export function anchorWithin(element: Element, body: Element): FlowAnchor {
  const a = element.getBoundingClientRect();
  const b = body.getBoundingClientRect();
  return { x: a.left - b.left, y: a.top - b.top, w: a.width, h: a.height };
}

/** The controls a flow started away from its button can open beside, as laid out now. */
export interface ActionControls {
  /** The action's own buttons (dock, grid or phone dock); a box without size is not shown. */
  own: readonly FlowAnchor[];
  /** The overflow "More" button, when the dock has one. */
  more?: FlowAnchor | undefined;
}

const shown = (box: FlowAnchor | undefined): box is FlowAnchor => !!box && (box.w > 0 || box.h > 0);

/**
 * Where a flow opens when it was not started by a click on the action's own button (an entry of
 * the "More" menu, the action's shortcut, a request without a place): beside the action's own
 * control when one is shown, else beside the "More" button that holds it, else at the corner mark.
 */
export function controlAnchor(controls: ActionControls): FlowAnchor {
  return controls.own.find(shown) ?? (shown(controls.more) ? controls.more : requestMark());
}
