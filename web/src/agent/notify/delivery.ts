/** Who gets told, and how: the pure decision over an item, the preferences and what the user sees. */
import type { NotificationPrefs } from './notificationPrefs';
import {
  IN_APP_ONLY,
  type NotificationDecision,
  type NotificationInput,
  type NotificationItem,
  type NotificationPresence,
  type ReasonCode,
} from './notificationTypes';

function minutes(hhmm: string): number {
  const [h, m] = hhmm.split(':').map(Number);
  return (h ?? 0) * 60 + (m ?? 0);
}

/** Quiet at local minute `m` of the day; the end minute is not quiet, equal ends are quiet all day. */
export function inQuietHours(quiet: NotificationPrefs['quietHours'], m: number): boolean {
  if (!quiet.enabled) return false;
  const start = minutes(quiet.start);
  const end = minutes(quiet.end);
  if (start === end) return true;
  if (start < end) return m >= start && m < end;
  return m >= start || m < end;
}

export function localMinute(at: number): number {
  const date = new Date(at);
  return date.getHours() * 60 + date.getMinutes();
}

export function isWatchingTarget(presence: NotificationPresence, item: Pick<NotificationItem, 'target'>): boolean {
  if (!presence.visible || !presence.focused) return false;
  const session = item.target?.sessionId;
  if (!session) return true;
  return presence.route === `/chat/${session}` && (item.target?.deviceId ?? '') === (presence.remoteDeviceId ?? '');
}

export type DeliveryRole = 'local' | 'executor' | 'controller';

export interface DecisionFacts {
  prefs: NotificationPrefs;
  presence: NotificationPresence;
  runningTurns: number;
  role: DeliveryRole;
  now: number;
  run?: NotificationInput['run'];
}

const TASK_SYSTEM_KINDS = new Set(['monitor.event', 'background.exit', 'subagent.done']);
const SHORT_RUN_MS = 20_000;

/** A decision that delivers nothing, for the reason given. */
export function noDelivery(reason: ReasonCode, sessionUnread = false): NotificationDecision {
  return {
    inApp: 'none',
    system: false,
    sound: false,
    badge: false,
    attention: false,
    push: false,
    sessionUnread,
    reasons: [reason],
  };
}

function shortRun(item: NotificationItem, run: DecisionFacts['run']): boolean {
  return item.kind === 'turn.done' && run?.channel !== 'local' && (run?.durationMs ?? 0) < SHORT_RUN_MS;
}

export function decideDelivery(item: NotificationItem, facts: DecisionFacts): NotificationDecision {
  const { prefs, presence } = facts;
  const test = item.kind === 'test';
  if (!prefs.categories[item.category] && !test) return noDelivery('category_off');
  if (item.origin.remoteInitiated && !prefs.remoteInitiatedOnExecutor)
    return noDelivery('remote_initiated_off', !!item.target?.sessionId);
  if (item.kind === 'scheduler.done' && !prefs.scheduler.success) return noDelivery('scheduler_success_off');
  if (item.kind === 'scheduler.error' && !prefs.scheduler.failure) return noDelivery('scheduler_failure_off');
  if (isWatchingTarget(presence, item) && !test && item.kind !== 'control.attached')
    return noDelivery(item.target?.sessionId ? 'watching_session' : 'visible_and_focused');

  const reasons: ReasonCode[] = [];
  const inView = presence.visible && presence.focused;
  const quiet = inQuietHours(prefs.quietHours, localMinute(facts.now));
  let system = true;
  const no = (reason: ReasonCode) => {
    system = false;
    reasons.push(reason);
  };
  if (test) {
    if (prefs.systemMode === 'off') no('system_mode_off');
  } else if (IN_APP_ONLY.has(item.kind)) no('kind_in_app_only');
  else if (prefs.systemMode === 'off') no('system_mode_off');
  else if (prefs.systemMode === 'when-away' && inView) no('system_mode_when_away_in_app');
  if (system && !item.target?.sessionId && !item.target?.route) no('no_target');
  if (system && shortRun(item, facts.run)) no('short_run');
  if (system && TASK_SYSTEM_KINDS.has(item.kind) && !prefs.taskEventsToSystem) no('task_events_to_system_off');
  if (system && item.kind === 'peer.offline' && facts.runningTurns <= 0) no('peer_offline_idle');
  if (system && quiet && item.category !== 'attention') no('quiet_hours');

  const sound = system && prefs.sound && !quiet;
  if (system && !sound) reasons.push(quiet ? 'quiet_hours_silent' : 'sound_off');

  let push = false;
  if (facts.role !== 'controller' && prefs.push.enabled && !IN_APP_ONLY.has(item.kind) && !test) {
    push =
      (item.category === 'attention' || item.category === 'result' || item.category === 'task') &&
      !shortRun(item, facts.run) &&
      item.kind !== 'monitor.event' &&
      !(item.kind === 'scheduler.done' && !prefs.scheduler.success);
  }
  return {
    inApp: inView || test ? 'toast' : 'none',
    system,
    sound,
    badge: prefs.badge && item.category !== 'system',
    attention: system && item.category === 'attention',
    push,
    sessionUnread: !!item.target?.sessionId && (item.category === 'attention' || item.category === 'result'),
    reasons,
  };
}
