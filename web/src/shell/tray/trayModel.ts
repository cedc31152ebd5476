/**
 * What the tray menu shows, computed from a snapshot of the page's stores: the texts and states
 * of the live items, the tooltip, the attention dot and the boards section.
 */
import type { UpdateChannel, UpdateStage } from '../../core/update/updateStore';

export interface ItemState {
  text: string;
  enabled: boolean;
}

export interface CheckState extends ItemState {
  checked: boolean;
}

export interface TrayBoardItem {
  /** "open:<board>", "run:<board>#<action>", or "" for a separator. */
  id: string;
  text: string;
  enabled: boolean;
}

export interface TrayBoards {
  text: string;
  items: TrayBoardItem[];
}

export interface TrayMenuModel {
  tooltip: string;
  runs: ItemState;
  tasks: ItemState;
  remote: CheckState;
  notices: ItemState;
  update: ItemState;
  attention: boolean;
  boards?: TrayBoards;
}

export interface TrayTask {
  status: string;
  /** Epoch milliseconds; 0 or absent when unknown. */
  nextFireAt?: number;
}

export interface RemoteStatus {
  enabled: boolean;
  authed: boolean;
  paused: boolean;
  socket: string;
  lastError?: string | null;
}

export interface TraySnapshot {
  runningCount: number;
  tasks: { loaded: boolean; list: readonly TrayTask[] };
  /** The device this desktop currently controls, when it controls another one. */
  controlledDevice?: string | null;
  remote: RemoteStatus;
  notices: { unread: number; attention: boolean };
  update: { channel: UpdateChannel; stage: UpdateStage };
  now: number;
}

export type Translate = (key: string, params?: Record<string, unknown>) => string;

const REASON_MAX = 40;

const pad2 = (n: number) => String(n).padStart(2, '0');

function sameDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

/** The next run's time as the tasks item shows it, in local time. */
export function formatNextFire(at: number, now: number, t: Translate): string {
  if (at <= now) return t('tray:nextFire.imminent');
  const when = new Date(at);
  const time = `${pad2(when.getHours())}:${pad2(when.getMinutes())}`;
  const today = new Date(now);
  if (sameDay(when, today)) return time;
  const tomorrow = new Date(today.getFullYear(), today.getMonth(), today.getDate() + 1);
  if (sameDay(when, tomorrow)) return t('tray:nextFire.tomorrow', { time });
  return `${when.getMonth() + 1}/${when.getDate()} ${time}`;
}

function tasksItem(s: TraySnapshot, t: Translate): ItemState {
  const enabled = true;
  if (s.controlledDevice) return { text: t('tray:tasks.remote', { device: s.controlledDevice }), enabled };
  if (!s.tasks.loaded) return { text: t('tray:menu.tasks'), enabled };
  const active = s.tasks.list.filter((task) => task.status === 'active');
  if (active.length === 0) return { text: t('tray:tasks.noneActive'), enabled };
  const upcoming = active.map((task) => task.nextFireAt ?? 0).filter((at) => at > 0);
  if (upcoming.length === 0) return { text: t('tray:tasks.active', { count: active.length }), enabled };
  const next = formatNextFire(Math.min(...upcoming), s.now, t);
  return { text: t('tray:tasks.activeNext', { count: active.length, next }), enabled };
}

function remoteItem(r: RemoteStatus, t: Translate): CheckState {
  if (!r.authed) return { text: t('tray:remote.signedOut'), enabled: false, checked: r.enabled };
  if (!r.enabled) return { text: t('tray:menu.remote'), enabled: true, checked: false };
  let text: string;
  if (r.paused) text = t('tray:remote.paused');
  else if (r.socket === 'ready') text = t('tray:remote.online');
  else if (r.socket === 'off') text = t('tray:remote.notStarted');
  else if (r.lastError) {
    const chars = Array.from(r.lastError);
    const reason = chars.length > REASON_MAX ? `${chars.slice(0, REASON_MAX).join('')}…` : r.lastError;
    text = t('tray:remote.connectingWithReason', { reason });
  } else text = t('tray:remote.connecting');
  return { text, enabled: true, checked: true };
}

function updateItem(channel: UpdateChannel, stage: UpdateStage, t: Translate): ItemState {
  if (channel === 'none') return { text: t('tray:update.check'), enabled: false };
  switch (stage.phase) {
    case 'checking':
      return { text: t('tray:update.checking'), enabled: false };
    case 'available':
      return { text: t('tray:update.install', { version: stage.info.version }), enabled: true };
    case 'downloading':
      return stage.total > 0
        ? {
            text: t('tray:update.downloading', { percent: Math.floor((stage.downloaded / stage.total) * 100) }),
            enabled: false,
          }
        : { text: t('tray:update.downloadingIndeterminate'), enabled: false };
    case 'installing':
      return { text: t('tray:update.installing'), enabled: false };
    case 'ready':
      return { text: t('tray:update.relaunch'), enabled: true };
    default:
      return { text: t('tray:menu.update'), enabled: true };
  }
}

/** The model without its boards section. */
export function buildTrayModel(s: TraySnapshot, t: Translate): TrayMenuModel {
  const parts: string[] = [];
  if (s.runningCount > 0) parts.push(t('tray:tooltip.running', { count: s.runningCount }));
  if (s.notices.unread > 0) parts.push(t('tray:notices.unread', { count: s.notices.unread }));
  const notices: ItemState =
    s.notices.unread === 0
      ? { text: t('tray:menu.noticesPlaceholder'), enabled: false }
      : {
          text: t(s.notices.attention ? 'tray:notices.unreadAttention' : 'tray:notices.unread', {
            count: s.notices.unread,
          }),
          enabled: true,
        };
  return {
    tooltip: parts.length ? `Quorvik · ${parts.join(' · ')}` : 'Quorvik',
    runs:
      s.runningCount === 0
        ? { text: t('tray:menu.runsIdle'), enabled: false }
        : { text: t('tray:runs.stop', { count: s.runningCount }), enabled: true },
    tasks: tasksItem(s, t),
    remote: remoteItem(s.remote, t),
    notices,
    update: updateItem(s.update.channel, s.update.stage, t),
    attention: s.notices.attention,
  };
}

// --- Boards ---------------------------------------------------------------------------------

export type BoardTone = 'ok' | 'warn' | 'bad' | 'muted';

export interface TrayBoardAction {
  id: string;
  title: string;
  running: boolean;
  /** The board's approved execution surface permits it. */
  permitted: boolean;
}

export interface TrayBoardView {
  key: string;
  title: string;
  fatal?: boolean;
  health: { tone: BoardTone; label: string };
  /** The quick actions, already picked from the header widgets and glance actions. */
  actions: readonly TrayBoardAction[];
}

export interface TrayBoardsSource {
  active(): boolean;
  /** The boards of every workspace, in the boards store's order. */
  boards(): readonly TrayBoardView[];
}

const TONE_GLYPH: Record<BoardTone, string> = { ok: '●', warn: '▲', bad: '✕', muted: '○' };
export const TRAY_BOARD_ITEMS_MAX = 24;

/** The boards section, or nothing when the feature is off or no board shows anything. */
export function trayBoardsSection(source: TrayBoardsSource | undefined, t: Translate): TrayBoards | undefined {
  if (!source?.active()) return undefined;
  const items: TrayBoardItem[] = [];
  let first = true;
  for (const board of source.boards()) {
    if (items.length >= TRAY_BOARD_ITEMS_MAX) break;
    if (board.fatal) continue;
    if (!first) items.push({ id: '', text: '', enabled: false });
    first = false;
    items.push({
      id: `open:${board.key}`,
      text: `${TONE_GLYPH[board.health.tone]} ${board.title} · ${board.health.label}`,
      enabled: true,
    });
    for (const action of board.actions) {
      items.push({
        id: `run:${board.key}#${action.id}`,
        text: action.running ? t('boards:tray.running', { action: action.title }) : `    ${action.title}`,
        enabled: !action.running && action.permitted,
      });
    }
  }
  const kept = items.slice(0, TRAY_BOARD_ITEMS_MAX);
  return kept.length ? { text: t('boards:tray.title'), items: kept } : undefined;
}
