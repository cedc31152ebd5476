/**
 * The page's side of the tray: sends the menu model whenever what it shows changes (bursts merged,
 * unchanged models not sent again), the labels once, and acts on the clicks that come back.
 */
import {
  buildTrayModel,
  trayBoardsSection,
  type TrayBoardsSource,
  type TrayMenuModel,
  type TraySnapshot,
  type Translate,
} from './trayModel';
import { pushTrayLabels, type TrayLabels } from './trayLabels';
import type { UpdateStage } from '../../core/update/updateStore';

export interface TrayNavigator {
  newChat(): void;
  tasks(): void;
  settings(tab?: string): void;
  notices(): void;
  board(boardKey: string, options: { action?: string; refused?: string }): void;
}

/** What a board action run started from the tray answers. */
export type TrayBoardRun =
  { status: 'needs-params' | 'needs-confirm' } | { status: 'refused'; reason: string } | { status: string };

/** What the click handler acts on besides navigation. */
export interface TrayActions {
  showWindow(): Promise<unknown>;
  stopRuns(): void;
  toggleRemote(): void;
  updateStage(): UpdateStage;
  installUpdate(): void;
  relaunch(): void;
  checkForUpdates(): void;
  runBoardAction?(boardKey: string, actionId: string): Promise<TrayBoardRun>;
}

export interface TraySyncOptions {
  navigator: TrayNavigator;
  actions: TrayActions;
  snapshot(): TraySnapshot;
  boards?: TrayBoardsSource;
  /** Each answers an unsubscribe; the model is rebuilt after every change. */
  subscriptions: ReadonlyArray<(listener: () => void) => () => void>;
  t: Translate;
  sync(model: TrayMenuModel): Promise<unknown>;
  sendLabels(labels: TrayLabels): Promise<unknown>;
  /** Listens to "tray-action"; answers the unsubscribe. */
  listenActions(handler: (id: string) => void): Promise<() => void>;
  clock?: {
    setTimeout: typeof setTimeout;
    clearTimeout: typeof clearTimeout;
    setInterval: typeof setInterval;
    clearInterval: typeof clearInterval;
  };
}

export const TRAY_REFRESH_MS = 60_000;

/** Starts the sync; the answer stops it. */
export function startTraySync(options: TraySyncOptions): () => void {
  const clock = options.clock ?? globalThis;
  let lastSent = '';
  let pending = false;
  let closed = false;

  const flush = () => {
    pending = false;
    if (closed) return;
    const model = buildTrayModel(options.snapshot(), options.t);
    const boards = trayBoardsSection(options.boards, options.t);
    if (boards) model.boards = boards;
    const text = JSON.stringify(model);
    if (text === lastSent) return;
    lastSent = text;
    options.sync(model).catch(() => {
      // Sent again at the next change, or by the minute timer.
      if (lastSent === text) lastSent = '';
    });
  };
  const schedule = () => {
    if (pending || closed) return;
    pending = true;
    clock.setTimeout(flush, 0);
  };

  const offs = options.subscriptions.map((subscribe) => subscribe(schedule));
  const timer = clock.setInterval(schedule, TRAY_REFRESH_MS);
  void pushTrayLabels(true, options.t, options.sendLabels);
  let unlisten: (() => void) | null = null;
  void options
    .listenActions((id) => {
      if (!closed) void handleTrayAction(id, options.navigator, options.actions);
    })
    .then((off) => {
      if (closed) off();
      else unlisten = off;
    });
  schedule();

  return () => {
    closed = true;
    clock.clearInterval(timer);
    for (const off of offs) off();
    unlisten?.();
  };
}

/** Acts on one tray click. */
export async function handleTrayAction(id: string, nav: TrayNavigator, actions: TrayActions): Promise<void> {
  if (id.startsWith('board:')) return runTrayBoardItem(id.slice('board:'.length), nav, actions);
  switch (id) {
    case 'new-chat':
      return nav.newChat();
    case 'tasks':
      return nav.tasks();
    case 'settings':
      return nav.settings();
    case 'notices':
      return nav.notices();
    case 'stop-runs':
      return actions.stopRuns();
    case 'toggle-remote':
      return actions.toggleRemote();
    case 'update': {
      const phase = actions.updateStage().phase;
      if (phase === 'available') return actions.installUpdate();
      if (phase === 'ready') return actions.relaunch();
      await actions.showWindow().catch(() => undefined);
      nav.settings('about');
      return actions.checkForUpdates();
    }
    default:
      return;
  }
}

async function openBoard(nav: TrayNavigator, actions: TrayActions, key: string, action?: string, refused?: string) {
  await actions.showWindow().catch(() => undefined);
  nav.board(key, { action, refused });
}

/** The part of a click id after "board:": open a board, or run one of its quick actions. */
export async function runTrayBoardItem(rest: string, nav: TrayNavigator, actions: TrayActions): Promise<void> {
  if (rest.startsWith('open:')) return openBoard(nav, actions, rest.slice('open:'.length));
  if (!rest.startsWith('run:')) return;
  const target = rest.slice('run:'.length);
  const cut = target.lastIndexOf('#');
  if (cut < 0 || !actions.runBoardAction) return;
  const key = target.slice(0, cut);
  const actionId = target.slice(cut + 1);
  const result = await actions.runBoardAction(key, actionId);
  if (result.status === 'needs-params' || result.status === 'needs-confirm')
    return openBoard(nav, actions, key, actionId);
  if (result.status === 'refused' && 'reason' in result) return openBoard(nav, actions, key, undefined, result.reason);
}
