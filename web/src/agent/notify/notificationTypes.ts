/** The notification centre's records: kinds, categories, items and delivery decisions. */

export const NOTIFICATION_CATEGORIES = ['attention', 'result', 'task', 'remote', 'system'] as const;
export type NotificationCategory = (typeof NOTIFICATION_CATEGORIES)[number];

const KINDS_BY_CATEGORY: Record<NotificationCategory, readonly string[]> = {
  attention: ['approval.shell', 'approval.action', 'question', 'credits.exhausted', 'terminal.input'],
  result: ['turn.done', 'turn.error', 'custom'],
  task: [
    'scheduler.done',
    'scheduler.error',
    'background.exit',
    'monitor.event',
    'board.alert',
    'board.run',
    'subagent.done',
  ],
  remote: [
    'peer.offline',
    'peer.online',
    'control.replaced',
    'control.attached',
    'control.revoked',
    'executor.recovered',
  ],
  system: ['update.ready', 'hooks.changed', 'settings.changed', 'test'],
};

const CATEGORY_OF = new Map<string, NotificationCategory>(
  NOTIFICATION_CATEGORIES.flatMap((category) => KINDS_BY_CATEGORY[category].map((kind) => [kind, category] as const)),
);

/** Kinds that stay inside the app: never a system notification, never a push. */
export const IN_APP_ONLY: ReadonlySet<string> = new Set([
  'peer.online',
  'control.replaced',
  'control.revoked',
  'update.ready',
  'hooks.changed',
  'settings.changed',
]);

export function isCategory(value: unknown): value is NotificationCategory {
  return typeof value === 'string' && (NOTIFICATION_CATEGORIES as readonly string[]).includes(value);
}

/** The category of a kind; a "custom" or "test" item may bring its own valid one; unknown kinds are results. */
export function categoryOf(kind: string, requested?: unknown): NotificationCategory {
  if ((kind === 'custom' || kind === 'test') && isCategory(requested)) return requested;
  return CATEGORY_OF.get(kind) ?? 'result';
}

export interface NotificationTarget {
  sessionId?: string;
  deviceId?: string;
  route?: string;
}

export interface NotificationItem {
  id: string;
  kind: string;
  category: NotificationCategory;
  at: number;
  title: string;
  body?: string;
  target?: NotificationTarget;
  origin: { remoteInitiated?: boolean; deviceName?: string; [key: string]: unknown };
  dedupeKey?: string;
  read: boolean;
}

/** What a caller posts. */
export interface NotificationInput {
  kind: string;
  title: string;
  body?: string;
  id?: string;
  category?: string;
  target?: NotificationTarget;
  origin?: NotificationItem['origin'];
  dedupeKey?: string;
  runId?: string;
  /** Facts of the run that raised it: where it ran and how long it took. */
  run?: { route?: string; channel?: string; durationMs?: number };
}

export type ReasonCode =
  | 'category_off'
  | 'remote_initiated_off'
  | 'scheduler_success_off'
  | 'scheduler_failure_off'
  | 'watching_session'
  | 'visible_and_focused'
  | 'system_mode_off'
  | 'kind_in_app_only'
  | 'system_mode_when_away_in_app'
  | 'no_target'
  | 'short_run'
  | 'task_events_to_system_off'
  | 'peer_offline_idle'
  | 'quiet_hours'
  | 'quiet_hours_silent'
  | 'sound_off'
  | 'duplicate'
  | 'merged'
  | 'collapsed';

export interface NotificationDecision {
  inApp: 'toast' | 'none';
  system: boolean;
  sound: boolean;
  badge: boolean;
  attention: boolean;
  push: boolean;
  sessionUnread: boolean;
  reasons: ReasonCode[];
}

/** What the user is looking at. */
export interface NotificationPresence {
  visible: boolean;
  focused: boolean;
  route: string;
  remoteDeviceId?: string;
}
